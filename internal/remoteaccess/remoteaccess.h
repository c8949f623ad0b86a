// The remote-support programs that scammers use to take over a machine:
// their display names, program file names and service domains. When the
// owner blocks remote access, the domains of every tool not explicitly
// allowed become blocklist 310 of the DNS filter, and the engine can block
// the programs themselves.
// Thread safety: an immutable table and pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisel::remoteaccess {

// One remote-support program.
struct Tool {
  std::string ID;                    // identifier used in remote_access.allow
  std::string Name;                  // display name
  std::vector<std::string> Exes;     // program file names
  std::vector<std::string> Domains;  // the service's domains (each blocks its subtree)
};

// The sixteen tools, in their fixed order (twenty domains in all).
const std::vector<Tool>& Tools();

// The list-310 rule text: for each tool whose ID is not among allowed
// (exact comparison), in table order, one "||<domain>^\n" per domain; and the
// number of domains written.
std::pair<std::string, int> Rules(const std::vector<std::string>& allowed);

}  // namespace brisel::remoteaccess
