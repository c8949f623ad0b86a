// The accountability partner reference kept in the settings: a display name
// and the identifier of the partner's key record (the key itself lives in a
// file of its own beside the settings). A partner is set when Key is not
// empty; two records have the same partner when their keys are equal.
// Thread safety: plain values and pure functions.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::config {

struct Config;

// "protection.partner", left out of the file when every field is empty.
struct Partner {
  std::string Name;  // "name", always: shown trimmed; 1..40 code points
  std::string Key;   // "key", always: 16 hex digits; empty = no partner
  Time Added;        // "added", not when zero

  // Key is not empty.
  bool Set() const { return !Key.empty(); }
  // No key: valid. Otherwise, in order: "protection.partner.key: want 16 hex
  // characters", "protection.partner.name: the partner needs a name",
  // "protection.partner.name: at most 40 characters".
  [[nodiscard]] Status Validate() const;

  bool operator==(const Partner&) const = default;
};

// The weakening reasons of a partner edit: none, or one reason when old has
// a partner and the new key differs ("the accountability partner {}
// replaced by {}" or "... {} removed, so changes that take protection away
// no longer need a code from their phone").
std::vector<std::string> weakerPartner(const Config& old_cfg, const Config& new_cfg);

}  // namespace brisel::config
