// The gates every command that can loosen protection passes before it
// writes anything: the settings in force, how long a running engine holds a
// change back, reading a secret from the terminal, the password-or-partner-
// code gate, saving a change that asks only when it weakens protection, and
// the shared pattern of the settings-editing commands. A refused gate
// returns its error; the entry point turns it into the exit code.
// Thread safety: each command runs alone on the main thread (readSecret
// shares one buffered reader of standard input; the gate keeps per-thread
// state for withSettingsLock).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::svc {

// How long a running engine holds the edit from old_cfg to new_cfg back:
// the settings model's Hold from the delay in force.
Duration holdFor(const config::Config& old_cfg, const config::Config& new_cfg);

// Prints the prompt on standard output and reads one line: with echo off
// at a console, else from the shared buffered reader (consecutive calls
// read consecutive lines). Error: "reading the password: <cause>".
[[nodiscard]] Result<std::string> readSecret(std::string_view prompt);

// The password or partner gate against the settings in force of c, with
// the partner key at key_path: passes silently when neither is in force;
// otherwise the -password value or an answer at the prompt. Errors:
// partner::ErrNoPassword ("nothing was typed; ..."), guard::ErrIncorrectPassword (a wrong code or the
// lock-out too), the partner key's own.
[[nodiscard]] Status requireKey(const std::string& key_path, const config::Config& c, const RunOpts& o);
// Runs a command's edit of its settings file under the settings lock
// (FileLock), so edits by several processes at once each see
// the one before. A secret the gate needs is read with the lock released,
// and the edit runs again with it: an edit must say nothing before its gate.
[[nodiscard]] Status withSettingsLock(const RunOpts& o, const std::function<Status()>& edit);
// requireKey with the partner key beside the command's settings file.
[[nodiscard]] Status requirePassword(const config::Config& c, const RunOpts& o);

// Asks the gate of old_cfg when the edit weakens protection, then saves.
[[nodiscard]] Status saveChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                                const config::Config& new_cfg);

// Loads the command's settings, applies change to a copy, prints already
// when nothing changed, else saves through saveChange, prints done and the
// hold notice when a running engine holds the change back.
[[nodiscard]] Status editSettings(const RunOpts& o, const std::function<Status(config::Config*)>& change,
                                  std::string_view done, std::string_view already);

// The four lines on a forgotten password, naming the settings file.
void printForgottenPassword(const std::string& settings_path);

}  // namespace brisel::svc
