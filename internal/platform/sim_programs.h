// The system tools of the simulated machine, answered in-process with the
// arguments, exit codes and output text of the real programs: netstat (the
// real sockets of this machine), tasklist (its real processes) and netsh
// (the simulated firewall and adapters). Internal to the platform layer.
// Thread safety: safe for concurrent use (state lives in SimStores).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::platform::sim {

// A simulated program: writes its output (CRLF line ends, as on Windows)
// and returns its exit code.
using Program = int (*)(const std::vector<std::string>& args, std::string* out);

// The simulated program for a lower-case image name ("netsh.exe"), or null.
Program FindProgram(std::string_view image);

int Netstat(const std::vector<std::string>& args, std::string* out);
int Tasklist(const std::vector<std::string>& args, std::string* out);
int Netsh(const std::vector<std::string>& args, std::string* out);
// netsh's "interface ipv4|ipv6 set|add dnsservers"; -1 when the arguments
// are no such command.
int NetshInterface(const std::vector<std::string>& args, std::string* out);

}  // namespace brisel::platform::sim
