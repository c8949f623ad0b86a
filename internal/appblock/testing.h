// Test support for program blocks: reading the simulated machine's firewall
// rules and launch entries back, and planting another tool's entry. Used by
// this package's tests and the engine's; never linked into a program.
// Thread safety: confined to the test's thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/appblock/blocks.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"

namespace brisel::appblock::testing {

using Values = std::map<std::string, platform::RegValue>;

// The "key=value" settings of each stored firewall rule whose name starts
// with the prefix, in the order netsh was given them.
inline std::vector<std::vector<std::string>> FirewallArgs(const std::string& prefix) {
  std::vector<std::vector<std::string>> out;
  auto text = ReadFile(platform::SimRoot() + "/firewall/rules.json");
  if (!text) return out;
  auto j = ParseJSON(*text);
  if (!j || !j->contains("rules")) return out;
  for (const Json& r : (*j)["rules"]) {
    if (!HasPrefix(r.value("name", ""), prefix)) continue;
    std::vector<std::string> args;
    for (const auto& [k, v] : r.items()) args.push_back(k + "=" + v.get<std::string>());
    out.push_back(std::move(args));
  }
  return out;
}

inline std::string IfeoPath(const std::string& exe) { return std::string(kIfeoKey) + "\\" + exe; }

inline bool IfeoExists(const std::string& exe) {
  return platform::OpenKey(platform::RegRoot::kLocalMachine, IfeoPath(exe), platform::key_access::kQueryValue)
      .has_value();
}

// Every value of the program's entry; empty when there is no entry.
inline Values IfeoValues(const std::string& exe) {
  Values out;
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, IfeoPath(exe), platform::key_access::kQueryValue);
  if (!key) return out;
  for (const std::string& n : key->ValueNames().value_or(std::vector<std::string>{})) {
    if (auto v = key->QueryValue(n)) out[n] = *v;
  }
  return out;
}

// Creates the entry with these values, as another tool would.
inline void PutIfeo(const std::string& exe, const Values& values) {
  auto key = platform::CreateKey(platform::RegRoot::kLocalMachine, IfeoPath(exe), platform::key_access::kAllAccess);
  if (!key) return;
  for (const auto& [n, v] : values) (void)key->SetValue(n, v);
}

}  // namespace brisel::appblock::testing
