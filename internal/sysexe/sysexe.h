// The full path of a Windows system tool, so that the system never starts a
// program of the same name that happens to lie earlier on the search path:
// Path("netsh") is the system directory joined with "netsh.exe".
// Thread safety: a pure function; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace brisel::sysexe {

// The system directory (as Windows reports it) joined with name + ".exe",
// for example C:\Windows\System32\netsh.exe. When the system directory
// cannot be had (the call fails or answers an empty text) the name comes
// back unchanged, without ".exe", and the launcher's own search decides.
std::string Path(std::string_view name);

}  // namespace brisel::sysexe
