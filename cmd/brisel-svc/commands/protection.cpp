#include "cmd/brisel-svc/commands/protection.h"

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/protect.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/guard/reclaim.h"
#include "internal/platform/file_security.h"
#include "internal/platform/token.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {
namespace {

constexpr char kDefaultServiceSDDL[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// One layer line: the status, then the text with its continuation lines
// indented under the first.
std::string layer(bool in_place, std::string_view text) {
  std::string body(text);
  std::string out = fmt::format("  [{}] ", in_place ? "in place   " : "not in place");
  for (size_t at = 0; (at = body.find('\n', at)) != std::string::npos; at += 22) body.insert(at + 1, 21, ' ');
  return out + body + "\n";
}

std::string layersText(bool files, bool password, bool delay, bool uninstall) {
  return "\nThe three layers, and what each honestly does:\n" +
         layer(files,
               "File permissions — stops a standard user editing settings at all, and stops one\ncreating files the "
               "service trusts. This is the layer that actually\nprotects a machine where the other account is not "
               "an admin.") +
         layer(password, "Password — friction on the tools that change settings. An admin can still edit\nthe file by "
                         "hand.") +
         layer(delay, "Unblock delay — the service refuses to apply a weakening change until the delay\nelapses. The "
                      "only measure an admin cannot simply step around.") +
         layer(uninstall,
               "Uninstall protection — denies stopping and deleting the service to admins and\ninteractive users, so "
               "`sc stop Brisel` fails. An admin can take\nthe permissions back; it costs a deliberate detour, not a "
               "click.");
}

// Restricts the folder (its list passed on to what it holds) and the
// settings file to the protective list where ordinary users may still
// write them: the reclaim before has done so unless it failed there, and a
// list it left narrower stays so. Never through a link the reclaim could
// not delete, which would change whatever it leads to.
Status protectFolderAndFile(const std::string& dir, const std::string& file, bool exists) {
  auto d = platform::StatFile(dir, false);
  if (d && d->link) return Fail(Errorf("{} is a link, not a directory; refusing to use it", Quote(dir)));
  auto dr = guard::Inspect(dir);
  if (!dr) return Fail(dr.error());
  if (dr->UsersCanWrite) {
    if (Status st = guard::ProtectDir(dir); !st) return st;
  }
  if (!exists) return Ok();
  auto f = platform::StatFile(file, false);
  if (f && (f->link || f->links > 1)) {
    return Fail(Errorf("protecting {}: it is a link or has another name, so the change would reach a file elsewhere",
                       Quote(file)));
  }
  auto fr = guard::Inspect(file);
  if (!fr) return Fail(fr.error());
  if (!fr->UsersCanWrite) return Ok();
  return guard::Protect(file);
}

}  // namespace

Status runSetPassword(const RunOpts& o, bool clear) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config c = loaded->Cfg;
  if (clear && c.Protection.PasswordHash.empty()) {
    writeOut("No password is set.\n");
    return Ok();
  }
  // The key in force is asked before a new password is typed: the
  // partner's code while a partner is in force, else the password. Any
  // other hash stands in for the new one, which the gate weighs alike.
  constexpr partner::Road kRoad = partner::Road::kKeyInForce;
  config::Config like = c;
  like.Protection.PasswordHash = clear ? std::string() : c.Protection.PasswordHash + "-";
  if (Status st = askKeyFirst(c, like, o, kRoad); !st) return st;
  if (clear) {
    c.Protection.PasswordHash.clear();
  } else {
    // The new password is always typed: -password answers the gate only.
    auto first = readSecret("New settings password: ");
    if (!first) return Fail(first.error());
    auto again = readSecret("Repeat it: ");
    if (!again) return Fail(again.error());
    if (*first != *again) return Fail(Errorf("the two passwords do not match"));
    auto hash = guard::NewHash(*first);
    if (!hash) return Fail(hash.error());
    c.Protection.PasswordHash = hash->Text();
  }
  // Through the settings transaction: a removal under the unblock delay
  // waits as the pending change, the file untouched.
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, c, false, kRoad);
  if (!a.Result) return a.Result;
  if (clear) {
    (void)reportChange(a, "Password cleared.");
    return Ok();
  }
  writeOut(fmt::format("Password set, stored as an argon2id hash in {}\n\nThis is friction, not a guarantee: an "
                       "administrator can edit the\nsettings file by hand. What makes it stick is the file "
                       "permissions\nand the unblock delay — see -show-protection.\n",
                       loaded->Path));
  return Ok();
}

Status runShowProtection(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  Time now = Time::Now();
  const config::Config& c = loaded->Cfg;
  config::Config in_force = config::Enforced(c, now);
  auto file = guard::Inspect(loaded->Path);
  if (!file) return Fail(file.error());
  auto dir = guard::Inspect(DirName(loaded->Path));
  TableWriter t;
  auto row = [&](std::string label, std::string value) { t.Row(std::vector<std::string>{label, value}); };
  row("settings file", loaded->Path);
  row("exists", boolText(file->Exists));
  row("password set", boolText(!c.Protection.PasswordHash.empty()));
  row("password in force", boolText(!in_force.Protection.PasswordHash.empty()));
  row("unblock delay", c.Protection.UnblockDelay.String());
  row("unblock delay in force", in_force.Protection.UnblockDelay.String());
  row("any user can edit it", boolText(file->UsersCanWrite));
  row("permissions inherited", boolText(file->Inherited));
  if (dir) {
    row("data directory", dir->Path);
    row("any user can create files in it", boolText(dir->UsersCanWrite));
  } else {
    row("data directory", fmt::format("{} (unreadable: {})", DirName(loaded->Path), dir.error().Message()));
  }
  row("this process elevated", boolText(platform::IsElevated()));
  auto locked = winsvc::IsStopLocked();
  row("uninstall protection", locked ? boolText(*locked) : fmt::format("unknown ({})", locked.error().Message()));
  bool files = file->Exists && !file->UsersCanWrite && dir && !dir->UsersCanWrite && !(file->Inherited && dir->Inherited);
  writeOut(t.String() +
           layersText(files, !in_force.Protection.PasswordHash.empty(),
                      in_force.Protection.UnblockDelay > Duration(0), locked && *locked) +
           "\nNone of this stops a determined administrator. Without a kernel\ndriver and an EV certificate, someone "
           "with admin rights always wins.\n\nTo turn uninstall protection off, from an administrator prompt:\n"
           "  brisel-svc -unlock-service\n");
  printForgottenPassword(loaded->Path);
  if (file->Exists && file->UsersCanWrite) writeOut("\nTo restrict the file, run elevated: brisel-svc -protect-settings\n");
  if (auto p = config::LoadPending(config::PendingPath(loaded->Path))) writeOut("\n" + p->Describe(now));
  return Ok();
}

Status runProtectSettings(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  std::string dir = DirName(loaded->Path);
  if (Status st = MakeDirs(dir, 0755); !st) return Fail(Wrapf(st.error(), "creating the data directory {}", Quote(dir)));
  // Every entry of the machine data folder (elsewhere, the folder and the
  // engine's own files in it) is taken back, and only by taking rights
  // away: a private file must not become readable. Links are deleted. An
  // entry that cannot be put right is reported and the rest still is.
  guard::Reclaimed r = engineloop::reclaimDataDir(loaded->Path);
  for (const std::string& line : r.Changes) writeOut("Put right: " + line + "\n");
  if (!r.Err) {
    for (const Error& e : r.Errs) writeOut("Warning: " + e.Message() + "\n");
    if (!platform::IsElevated()) {
      return Fail(Errorf("{} (this process is not elevated, which is usually the reason)", r.Err.error().Message()));
    }
  }
  bool exists = FileExists(loaded->Path);
  if (Status st = protectFolderAndFile(dir, loaded->Path, exists); !st) return st;
  auto d = guard::Inspect(dir);
  if (!d) return Fail(d.error());
  auto f = guard::Inspect(loaded->Path);
  if (!f) return Fail(f.error());
  // "Restricted" is said only of what ended restricted.
  auto done = [](bool usersCanWrite) { return usersCanWrite ? "Could not restrict" : "Restricted"; };
  writeOut(fmt::format("{} {}\n  any user can create files in it: {}\n", done(d->UsersCanWrite), dir,
                       boolText(d->UsersCanWrite)));
  if (exists) {
    writeOut(fmt::format("{} {}\n  any user can edit it:  {}\n  permissions inherited: {}\n", done(f->UsersCanWrite),
                         loaded->Path, boolText(f->UsersCanWrite), boolText(f->Inherited)));
  } else {
    writeOut(fmt::format("\n{} does not exist yet; it will inherit these permissions when the service writes it.\n",
                         loaded->Path));
  }
  return Ok();
}

Status runShowPending(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto p = config::LoadPending(config::PendingPath(loaded->Path));
  if (!p) {
    if (Is(p.error(), config::ErrNoPending)) {
      writeOut("No settings change is waiting.\n");
      return Ok();
    }
    return Fail(p.error());
  }
  writeOut(p->Describe(Time::Now()));
  return Ok();
}

Status runHasPassword(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  if (!loaded->Cfg.Protection.PasswordHash.empty()) return Fail(FindingsError(5, "a settings password is stored"));
  return Ok();
}

Status runLockService(const RunOpts& o) {
  if (!platform::IsElevated()) return Fail(Errorf("changing the service's permissions requires administrator rights"));
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config c = loaded->Cfg;
  c.Protection.LockService = true;
  // The service first: the settings never claim a protection it lacks.
  if (Status st = winsvc::LockStop(); !st) return st;
  if (Status st = saveChange(loaded->Path, o, loaded->Cfg, c); !st) return st;
  writeOut(fmt::format("Uninstall protection is on. `sc stop {}` will now fail.\n\nTo turn it off again, from an "
                       "administrator prompt:\n  brisel-svc -unlock-service\n",
                       winsvc::kServiceName));
  printForgottenPassword(loaded->Path);
  return Ok();
}

Status runUnlockService(const RunOpts& o) {
  if (!platform::IsElevated()) return Fail(Errorf("changing the service's permissions requires administrator rights"));
  if (Status st = requireServicePassword(o); !st) return st;
  if (Status st = winsvc::UnlockStop(); !st) {
    writeOut(fmt::format("Could not remove the lock cleanly: {}\n\nLast resort, which discards any other permission "
                         "changes:\n  sc sdset {} \"{}\"\n",
                         st.error().Message(), winsvc::kServiceName, kDefaultServiceSDDL));
    return st;
  }
  if (auto locked = winsvc::IsStopLocked(); locked && *locked) {
    return Fail(Errorf("the lock is still in place after removing it; reset the permissions with: sc sdset {} {}",
                       winsvc::kServiceName, Quote(kDefaultServiceSDDL)));
  }
  writeOut(fmt::format("Uninstall protection is off. `sc stop {}` works again.\n\nThe settings file may still ask for "
                       "it, in which case a running\nservice will put it back. Turn it off on the Protection screen "
                       "too.\n",
                       winsvc::kServiceName));
  return Ok();
}

}  // namespace brisel::svc
