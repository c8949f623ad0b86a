// Uninstall protection: two deny entries at the head of the service's
// access list forbid Administrators (BA) and interactive users (IU) to
// stop, pause, reconfigure or delete the service "Brisel"; starting it,
// querying it and changing the access list itself stay allowed, which is
// how an administrator lifts the protection again. The descriptor is the
// only record of the state.
// Thread safety: no state; two writers race as whole access lists.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"

namespace brisel::winsvc {

// The current pair and the older one (without change of configuration).
inline constexpr char kStopLock[] = "(D;;DCWPDTSD;;;BA)(D;;DCWPDTSD;;;IU)";
inline constexpr char kOlderStopLock[] = "(D;;WPDTSD;;;BA)(D;;WPDTSD;;;IU)";

// Whether either pair is in the descriptor text.
bool HasStopLock(const std::string& sddl);
// The text with the current pair at the head of the access list (after its
// flags), the older pair gone; nullopt when it holds the current pair
// already (nothing to write). Error: "the service's permissions have no
// DACL: {:?}".
[[nodiscard]] Result<std::optional<std::string>> LockedText(const std::string& sddl);
// The text without either pair; nullopt when neither is there.
std::optional<std::string> UnlockedText(const std::string& sddl);

// Reads the service's access list. Errors: "reading the service's
// permissions (is it installed?): <cause>".
[[nodiscard]] Result<bool> IsStopLocked();
// Turns the protection on / off, writing only when something changes.
// Errors: the read error, "parsing the service permissions {:?}: <cause>",
// "applying the service's permissions (are you elevated?): <cause>".
[[nodiscard]] Status LockStop();
[[nodiscard]] Status UnlockStop();

}  // namespace brisel::winsvc
