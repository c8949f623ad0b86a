#include "cmd/brisel-svc/gates.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file_lock.h"
#include "internal/base/log.h"
#include "internal/config/enforced.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/configfile/edit.h"
#include "internal/config/weaken.h"
#include "internal/base/text.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/partner/partner.h"

namespace brisel::svc {
namespace {

// One line from standard input with echo off; the terminal is put back
// whatever happens. The prompt comes only once echo is off: a person (or a
// script) answering the moment it appears would otherwise be echoed, or
// have the answer thrown away with what was typed ahead.
Result<std::string> readHidden(std::string_view prompt) {
  termios old{};
  bool quiet = tcgetattr(STDIN_FILENO, &old) == 0;
  if (quiet) {
    termios t = old;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
  }
  writeOut(std::string(prompt));
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  writeOut("\n");
  if (!ok) return Fail(Errorf("reading the password: end of input"));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// While a command edits the settings under their lock, the gate asks for no
// secret there (a person at the prompt would hold every other writer back):
// it fails with the prompt as kSecretNeeded, and withSettingsLock reads the
// answer with the lock released and runs the edit again with it.
thread_local bool underLock = false;
thread_local std::optional<std::string> typedSecret;
constexpr ErrorKind kSecretNeeded{"a secret is needed"};

// The secret of the gate: the -password value, else what was typed earlier,
// else an answer at the prompt.
Result<std::string> gateSecret(const config::Protection& p, const RunOpts& o) {
  if (!o.password.empty()) return o.password;
  if (typedSecret) return *typedSecret;
  if (underLock) return Fail(Error(kSecretNeeded, partner::Prompt(p)));
  return readSecret(partner::Prompt(p));
}

// The refusal of an empty answer: nothing was typed although the gate needs
// a password or a code. Of kind ErrNoPassword, which callers test for.
Error nothingTyped(const config::Protection& p) {
  if (p.Partner.Set()) {
    return Error(ErrNoPasswordSet, fmt::format("nothing was typed; this change needs a code from {}'s phone",
                                               TrimSpace(p.Partner.Name)));
  }
  return Error(ErrNoPasswordSet, "nothing was typed; this change needs the settings password");
}

// The protection whose secret the gate asks for the edit from old_cfg to
// new_cfg: under a partner, the password alone when the edit changes it
// and takes nothing else away, since their code is not asked then. The
// password commands ask the key in force as it is.
config::Protection askedOf(const config::Config& old_cfg, const config::Config& new_cfg, Time now,
                           partner::Road road) {
  config::Protection p = config::Enforced(old_cfg, now).Protection;
  if (road == partner::Road::kKeyInForce) return p;
  if (p.Partner.Set() && !config::NeedsKey(old_cfg, new_cfg, now)) p.Partner = {};
  return p;
}

}  // namespace

Result<std::string> readSecret(std::string_view prompt) {
  if (isatty(STDIN_FILENO)) return readHidden(prompt);
  writeOut(std::string(prompt));
  // std::cin is the one buffered reader of the process, so two secrets
  // read in a row come from consecutive lines.
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return Fail(Errorf("reading the password: end of input"));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

Status requireKey(const std::string& key_path, const config::Config& c, const RunOpts& o) {
  Time now = Time::Now();
  config::Protection p = config::Enforced(c, now).Protection;
  if (p.PasswordHash.empty() && !p.Partner.Set()) return Ok();
  auto secret = gateSecret(p, o);
  if (!secret) return Fail(secret.error());
  Status st = partner::Unlock(key_path, *secret, Time::Now(), p);
  if (!st && Is(st.error(), ErrNoPasswordSet)) return Fail(nothingTyped(p));
  return st;
}

Status withSettingsLock(const RunOpts& o, const std::function<Status()>& edit) {
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  for (;;) {
    Status st = Ok();
    {
      auto lock = FileLock::For(*path);
      if (!lock) return Fail(lock.error());
      underLock = true;
      st = edit();
      underLock = false;
    }
    if (st || !Is(st.error(), kSecretNeeded)) return st;
    auto typed = readSecret(st.error().Message());
    if (!typed) return Fail(typed.error());
    typedSecret = std::move(*typed);
  }
}

Status requirePassword(const config::Config& c, const RunOpts& o) {
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  return requireKey(partner::KeyPath(*path), c, o);
}

config::EditAnswer editChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                              const config::Config& new_cfg, bool not_yet_in_force, partner::Road road) {
  // The one transaction of every writer: the edit laid over the file as
  // stored now, the one gate, and a change that waits recorded as the
  // pending change rather than written. A secret is asked only when the
  // gate wants one.
  config::EditRequest r;
  r.Base = old_cfg;
  r.Edited = new_cfg;
  r.Now = Time::Now();
  r.KeepSecrets = false;
  r.NotYetInForce = not_yet_in_force;
  r.Road = road;
  const config::Protection p = askedOf(old_cfg, new_cfg, r.Now, road);
  if (partner::GateAsks(old_cfg, new_cfg, r.Now, road)) {
    auto secret = gateSecret(p, o);
    if (!secret) {
      config::EditAnswer refused;
      refused.Result = Fail(secret.error());
      return refused;
    }
    r.Secret = *secret;
  }
  config::EditAnswer a = config::Edit(path, r);
  if (!a.Result && Is(a.Result.error(), ErrNoPasswordSet)) a.Result = Fail(nothingTyped(p));
  if (!a.Result && Is(a.Result.error(), config::ErrSavedUnprotected)) {
    // Saved; only its access list could not be put back.
    log::Warn("the settings file was saved, but its access list could not be put back, so it may not be protected",
              {{"path", path}, {"err", a.Result.error()}});
    a.Result = Ok();
  }
  return a;
}

Status askKeyFirst(const config::Config& old_cfg, const config::Config& like_new, const RunOpts& o,
                   partner::Road road) {
  const Time now = Time::Now();
  if (!partner::GateAsks(old_cfg, like_new, now, road)) return requirePassword(old_cfg, o);
  const config::Protection p = askedOf(old_cfg, like_new, now, road);
  auto secret = gateSecret(p, o);
  if (!secret) return Fail(secret.error());
  // Kept for editChange's gate, which reads it instead of asking again.
  if (o.password.empty()) typedSecret = *secret;
  if (road == partner::Road::kKeyInForce) {
    // The key in force is checked at once, so nothing more is asked of a
    // person who typed it wrong; the gate takes a partner's code accepted
    // here again, within the code's grace.
    auto path = settingsPath(o);
    if (!path) return Fail(path.error());
    Status st = partner::Unlock(partner::KeyPath(*path), *secret, now, p);
    if (!st && Is(st.error(), ErrNoPasswordSet)) return Fail(nothingTyped(p));
    return st;
  }
  // A password is checked at once, so nothing more is asked of a person
  // who typed it wrong; a partner's code is checked once only, by the gate.
  if (p.Partner.Set() || old_cfg.Protection.PasswordHash.empty()) return Ok();
  if (secret->empty()) return Fail(nothingTyped(p));
  return guard::Hash(old_cfg.Protection.PasswordHash).Verify(*secret);
}

Status saveChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                  const config::Config& new_cfg) {
  return editChange(path, o, old_cfg, new_cfg).Result;
}

Status editSettings(const RunOpts& o, const std::function<Status(config::Config*)>& change, std::string_view done,
                    std::string_view already) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config next = loaded->Cfg;
  if (Status st = change(&next); !st) return st;
  auto before = config::Encode(loaded->Cfg);
  auto after = config::Encode(next);
  if (before && after && *before == *after) {
    writeOut(std::string(already) + "\n");
    return Ok();
  }
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  reportChange(a, done);
  return Ok();
}

bool reportChange(const config::EditAnswer& a, std::string_view done) {
  if (a.Outcome != config::EditOutcome::kHeld) {
    if (!done.empty()) writeOut(std::string(done) + "\n");
    return true;
  }
  // A held change is not made: saying it was would be false, and saying it
  // again for a second request would suggest it was made twice.
  const Time now = Time::Now();
  const std::string first = a.AlreadyWaiting ? "That change is already waiting."
                                             : "That takes protection away, so it waits.";
  const std::string since = momentWords(a.WaitingSince, now);
  if (!(now < a.WaitingUntil)) {
    writeOut(fmt::format("{} Held since {}, it is due and lands when the running engine next looks.\n"
                         "-show-pending shows what is waiting.\n",
                         first, since));
    return false;
  }
  // Whole seconds: the wait is a difference of times.
  writeOut(fmt::format("{} Held since {}, it lands {} (in {}).\n-show-pending shows what is waiting.\n", first,
                       since, momentWords(a.WaitingUntil, now), (a.WaitingUntil - now).Round(Second).String()));
  return false;
}

void printWeakens(const config::EditAnswer& a) {
  if (a.Weakens.empty()) return;
  std::string out = "\nIt takes protection away in these ways:\n";
  for (const std::string& r : a.Weakens) out += "  - " + r + "\n";
  writeOut(out);
}

void printForgottenPassword(const std::string& settings_path) {
  writeOut(fmt::format("\nThat asks for the settings password when one is set. Forgotten it?\n"
                       "Remove the \"password_hash\" line from\n  {}\nand run it again once the unblock delay, if "
                       "one is set, has passed.\n",
                       settings_path));
}

}  // namespace brisel::svc
