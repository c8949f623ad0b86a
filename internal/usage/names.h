// The pure parts of the foreground and address-bar probe: a program's file
// name from its path, whether it is a browser, the host in an address-bar
// text and a host as the usage database records it.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace brisel::usage {

// Surrounding white space removed; the text after the last "\" or "/";
// lower case. Empty stays empty.
std::string NormalizeExe(std::string_view path);
// A program's name made from its file name when it has no description: the
// name without its last extension, first letter in upper case ("discord.exe"
// gives "Discord"); a name that is only an extension stays as it is.
std::string prettyExe(std::string_view path);
// Whether the file name of name_or_path is one of the seven known browsers.
bool IsBrowser(std::string_view name_or_path);
// The host of an address-bar text, or empty: a search (text with a blank),
// a single label, or anything but a-z, 0-9, '-' and '.' gives none.
std::string hostOf(std::string_view text);
// The host as recorded: lower case, one trailing dot and a leading "www."
// dropped.
std::string SiteName(std::string_view host);

}  // namespace brisel::usage
