// The one gate every settings change passes, made alike by the window's
// save, the commands and the engine's elevated import: a protected change
// needs the partner's code when a partner is in force, or the password; an
// edit does not change the password along with a weakening under a partner.
// The password commands take their own road: the key in force, which under
// a partner is their code. Its refusals are the one vocabulary
// of the gate: ErrNoPassword (a secret is needed and none was given),
// guard::ErrIncorrectPassword (a wrong password or code, or the lock-out),
// ErrPasswordUnderPartner, and the key file's own errors.
// Thread safety: reads the key file under its lock (Unlock); safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::partner {

// Refused under a partner in force when the change weakens protection and
// also changes the password or the partner's key.
inline constexpr ErrorKind ErrPasswordUnderPartner{
    "the settings password cannot be changed while an accountability partner is set; remove the partner first"};

// Which check a change meets. The two roads of the password's own change
// cover a change of the password alone: a record that differs in anything
// else meets kChange.
enum class Road {
  // Any edit: the key in force when it weakens protection, the password
  // when it changes the secrets themselves, and no password change along
  // with a weakening under a partner (the elevated import's rule).
  kChange,
  // The password commands (-set-password, -clear-password): the key in
  // force, asked whenever one is: the partner's code while a partner is
  // in force, else the password. Under a partner their code alone changes
  // or removes the password.
  kKeyInForce,
  // The window's own change of the password: the stored password, when
  // one is stored; the partner plays no part.
  kStoredPassword,
};

// Whether the change from cur to next at now asks for a secret at all: it
// weakens protection that a password or partner guards, or it changes the
// stored password or the partner's key; on the password commands' road,
// whether a password or partner is in force; on the window's, whether a
// password is stored.
bool GateAsks(const config::Config& cur, const config::Config& next, Time now, Road road = Road::kChange);

// Whether the change from cur to next may be saved with `typed` (a password
// or a partner's code) at now. Errors: ErrPasswordUnderPartner (kChange
// only); Unlock's when a partner's code is needed; ErrNoPassword or
// ErrIncorrectPassword when the stored password is changed, removed or a
// weakening change asks for it.
[[nodiscard]] Status Gate(const std::string& key_path, const config::Config& cur, const config::Config& next,
                          std::string_view typed, Time now, Road road = Road::kChange);

}  // namespace brisel::partner
