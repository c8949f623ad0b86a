#include "cmd/brisel-svc/commands/installer.h"

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/config/hardmoment.h"
#include "internal/configfile/store.h"
#include "cmd/brisel-svc/gates.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"

namespace brisel::svc {
std::string hardMomentEnds(Time end, Time now) {
  const CivilTime e = end.LocalCivil();
  return fmt::format("until {:02d}:{:02d}{}", e.hour, e.minute, laterDay(end, now));
}

Status runUninstallGate(const RunOpts& o) {
  const Gate g = serviceGate(o);
  if (!g.Note.empty()) writeOut(g.Note + "\n");
  config::Protection p = config::Enforced(g.Cfg, Time::Now()).Protection;
  if (p.PasswordHash.empty() && !p.Partner.Set()) {
    writeOut("No settings password is in force, so uninstalling does not ask for one.\n");
    return Ok();
  }
  std::string path = machineSettingsPath().value_or("");
  if (p.Partner.Set()) {
    writeOut(fmt::format("An accountability partner is set, so uninstalling asks for the code from {}'s phone.\n\n"
                         "If the partner cannot be reached, an administrator can remove the\n\"partner\" line from "
                         "the file below; a running Brisel holds that back\nfor a week, and after it uninstalling "
                         "works without the code.\n\n    {}\n",
                         TrimSpace(p.Partner.Name), path));
    return Fail(FindingsError(5, "an accountability partner is set, so uninstalling asks for their code"));
  }
  writeOut(fmt::format("A settings password is set, so uninstalling asks for it.\n\nIf the password has been "
                       "forgotten, an administrator can still\nuninstall by removing the \"password_hash\" line "
                       "from:\n  {}\n\nThat file is readable only by administrators and the system, so this\nis a "
                       "way out for the person who owns the machine, not a way around\nthe gate for the person it "
                       "is meant to stop.\n",
                       path));
  return Fail(FindingsError(5, "a settings password is set, so uninstalling asks for it"));
}

Status runCheckPasswordFile(const RunOpts& o) {
  auto typed = consumePasswordFile(o.passwordFile);
  if (!typed) return Fail(typed.error());
  const Gate g = serviceGate(o);
  Time now = Time::Now();
  config::Protection p = config::Enforced(g.Cfg, now).Protection;
  if (p.PasswordHash.empty() && !p.Partner.Set()) return Fail(Error(partner::ErrNoPassword));
  auto path = machineSettingsPath();
  if (!path) return Fail(path.error());
  if (Status st = partner::Unlock(partner::KeyPath(*path), *typed, now, p); !st) return st;
  writeOut("Password accepted.\n");
  return Ok();
}

Status runSetPasswordFile(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto typed = consumePasswordFile(o.setPasswordFile);
  if (!typed) return Fail(typed.error());
  if (typed->empty()) {
    writeOut("No password given, so none was set.\n");
    return Ok();
  }
  if (codePoints(*typed) < 8) return Fail(Errorf("a password needs at least {} characters", 8));
  config::Config c = loaded->Cfg;
  if (!c.Protection.PasswordHash.empty()) {
    writeOut("A password is already set, so it was left alone.\nChange it in the Brisel window, under Protection.\n");
    return Fail(FindingsError(6, "a password is already set"));
  }
  auto hash = guard::NewHash(*typed);
  if (!hash) return Fail(hash.error());
  c.Protection.PasswordHash = hash->Text();
  if (Status st = saveChange(loaded->Path, o, loaded->Cfg, c); !st) return st;
  writeOut("Password set. Uninstalling Brisel now asks for it.\n");
  return Ok();
}

Status runPartnerName(const RunOpts& o) {
  const Gate g = serviceGate(o);
  config::Protection p = config::Enforced(g.Cfg, Time::Now()).Protection;
  if (!p.Partner.Set()) return Ok();
  writeOut(std::string(TrimSpace(p.Partner.Name)));
  return Fail(FindingsError(5, "an accountability partner is set"));
}

Status runHardMoment(const RunOpts& o) {
  const Gate g = serviceGate(o);
  Time now = Time::Now();
  if (!config::HardMomentOn(g.Cfg.Protection, now)) return Ok();
  writeOut(hardMomentEnds(g.Cfg.Protection.HardMomentUntil, now));
  return Fail(FindingsError(8, "a hard moment is in force"));
}

}  // namespace brisel::svc
