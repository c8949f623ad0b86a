// The settings password as the protection screen and the password dialog
// see it: whether one is set and in force, and how long removing it would
// wait; and the record a change of it would save. A change is guarded by
// the stored password, with or without a partner (partner::Gate on its
// kStoredPassword road); the elevated road meets the engine's import,
// which by its own rule refuses removing the password under a partner.
// The changing operations are members of API (password.cpp).
// Thread safety: plain records.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/json.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

// A plain refusal, not a request for the password: there is nothing to remove.
inline constexpr ErrorKind ErrNoPasswordSet{"no password is set"};

struct PasswordState {
  bool Set = false;         // "set": a hash is stored
  bool InForce = false;     // "inForce": one is in the settings in force
  int64_t MinLength = 8;    // "minLength"
  std::string ClearWaits;   // "clearWaits": removal's wait in rough words, or empty
  bool operator==(const PasswordState&) const = default;
};
void to_json(Json& j, const PasswordState& p);

}  // namespace brisel::uiapi
