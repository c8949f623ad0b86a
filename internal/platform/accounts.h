// The machine's accounts as the proxy routing sees them: the name behind an
// account SID (LookupAccountSid) and the expansion of "%VAR%" references in
// registry texts such as a profile folder (ExpandEnvironmentStrings). The
// profile list itself is ordinary registry data under HKLM (kProfileListKey).
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// HKLM's list of the profiles of this machine, one sub-key per account SID
// with the text value "ProfileImagePath" (the profile folder).
inline constexpr std::string_view kProfileListKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";

// The account behind a SID as "domain\user" ("BRISEL-SIM\bob",
// "NT AUTHORITY\SYSTEM"). 1332 (none mapped) for an unknown SID.
[[nodiscard]] Result<std::string> LookupAccountSid(const Sid& sid);

// Replaces every "%NAME%" whose variable is set (Getenv) by its value; a
// reference to an unset variable and a lone "%" stay as they are, as on
// Windows. Errors carry a WinError (the simulation has none to give).
[[nodiscard]] Result<std::string> ExpandEnvironmentStrings(std::string_view text);

}  // namespace brisel::platform
