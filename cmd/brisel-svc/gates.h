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
#include "internal/configfile/edit.h"
#include "internal/partner/gate.h"

namespace brisel::svc {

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

// The command's edit from old_cfg (the record it loaded) to new_cfg
// through the settings transaction (config::Edit): merged with the file as
// stored now, judged by the one gate (its secret read by gateSecret only
// when the gate asks for one), and written, or recorded as the pending
// change when it waits. Errors in Result: the secret's, the gate's (an
// empty answer as "nothing was typed; ..."), validation's, the write's.
// not_yet_in_force: the file has never been in force (see
// config::EditRequest::NotYetInForce). road: the check the gate makes (the
// password commands ask the key in force).
config::EditAnswer editChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                              const config::Config& new_cfg, bool not_yet_in_force = false,
                              partner::Road road = partner::Road::kChange);
// What became of a command's change, said in this one place for every
// command: done (when not empty) on its own line when the change was made;
// when it waits as the pending change, that it waits, since when and until
// when, or that the same change was waiting already. Answers whether the
// change was made now.
bool reportChange(const config::EditAnswer& a, std::string_view done);
// The ways a change takes protection away, one "  - " line each after a
// heading, for the commands that make many changes at once.
void printWeakens(const config::EditAnswer& a);
// For the commands that ask for the key in force before they go on (the
// password's, the pause's): the secret the gate of the edit from old_cfg to
// like_new (a record changed as the edit will change it) will want, read
// now and kept for editChange; when the gate wants none, requirePassword.
[[nodiscard]] Status askKeyFirst(const config::Config& old_cfg, const config::Config& like_new, const RunOpts& o,
                                 partner::Road road = partner::Road::kChange);
// editChange's result.
[[nodiscard]] Status saveChange(const std::string& path, const RunOpts& o, const config::Config& old_cfg,
                                const config::Config& new_cfg);

// Loads the command's settings, applies change to a copy, prints already
// when nothing changed, else makes it through editChange, prints done and
// the hold notice when the change waits as the pending change.
[[nodiscard]] Status editSettings(const RunOpts& o, const std::function<Status(config::Config*)>& change,
                                  std::string_view done, std::string_view already);

// The four lines on a forgotten password, naming the settings file.
void printForgottenPassword(const std::string& settings_path);

}  // namespace brisel::svc
