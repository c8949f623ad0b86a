#include "cmd/brisel-svc/gates.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/config/pending.h"
#include "internal/config/store.h"
#include "internal/config/weaken.h"
#include "internal/partner/partner.h"

namespace brisel::svc {
namespace {

// One line from standard input with echo off; the terminal is put back
// whatever happens.
Result<std::string> readHidden() {
  termios old{};
  bool quiet = tcgetattr(STDIN_FILENO, &old) == 0;
  if (quiet) {
    termios t = old;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  writeOut("\n");
  if (!ok) return Fail(Errorf("reading the password: end of input"));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Duration holdFor(const config::Config& old_cfg, const config::Config& new_cfg) {
  Time now = Time::Now();
  config::Config in_force = enforcedSettings(old_cfg, now);
  return config::Hold(in_force, new_cfg, in_force.Protection.UnblockDelay, now);
}

Result<std::string> readSecret(std::string_view prompt) {
  writeOut(std::string(prompt));
  if (isatty(STDIN_FILENO)) return readHidden();
  // std::cin is the one buffered reader of the process, so two secrets
  // read in a row come from consecutive lines.
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return Fail(Errorf("reading the password: end of input"));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

Status requireKey(const std::string& key_path, const config::Config& c, const RunOpts& o) {
  Time now = Time::Now();
  config::Protection p = enforcedSettings(c, now).Protection;
  if (p.PasswordHash.empty() && !p.Partner.Set()) return Ok();
  std::string secret = o.password;
  if (secret.empty()) {
    auto typed = readSecret(partner::Prompt(p));
    if (!typed) return Fail(typed.error());
    secret = std::move(*typed);
  }
  return partner::Unlock(key_path, secret, Time::Now(), p);
}

Status requirePassword(const config::Config& c, const RunOpts& o) {
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  return requireKey(partner::KeyPath(*path), c, o);
}

Status saveChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                  const config::Config& new_cfg) {
  if (!config::Weakens(old_cfg, new_cfg).empty()) {
    if (Status st = requirePassword(old_cfg, o); !st) return st;
  }
  return config::Save(path, new_cfg);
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
  if (Status st = saveChange(loaded->Path, o, loaded->Cfg, next); !st) return st;
  if (!done.empty()) writeOut(std::string(done) + "\n");
  if (!config::Weakens(loaded->Cfg, next).empty()) {
    if (Duration hold = holdFor(loaded->Cfg, next); hold > Duration(0)) {
      writeOut(fmt::format("\nIt takes protection away, so a running engine holds it back for {}.\n"
                           "-show-pending says when it lands.\n",
                           hold.String()));
    }
  }
  return Ok();
}

void printForgottenPassword(const std::string& settings_path) {
  writeOut(fmt::format("\nThat asks for the settings password when one is set. Forgotten it?\n"
                       "Remove the \"password_hash\" line from\n  {}\nand run it again once the unblock delay, if "
                       "one is set, has passed.\n",
                       settings_path));
}

}  // namespace brisel::svc
