// The line surgery behind Revert, laid open for its tests.
// Thread safety: pure functions.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisel::hostsguard::internal {

// The content cut after every "\n"; each line keeps its ending and the last
// may have none. Joining the lines gives the content back.
std::vector<std::string_view> splitKeepEnding(std::string_view content);

// One line (with its ending) without the names whose key ("<addr> <name>",
// the name normalised as Parse does) is in keys: the new line and how many
// names went. Nothing removed: the line unchanged, byte for byte; every
// name removed: the empty text; else "<addr> <kept names>" with the comment
// glued on (from its "#") and the line's own ending.
std::pair<std::string, int> stripHosts(std::string_view line, const std::set<std::string, std::less<>>& keys);

// A hosts name as entries hold it: one trailing dot removed, lower case.
std::string normalise(std::string_view name);
// Whether the text is an IP address (IPv6 possibly with a zone).
bool isAddr(std::string_view text);

}  // namespace brisel::hostsguard::internal
