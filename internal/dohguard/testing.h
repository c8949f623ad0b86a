// Test support only: setting, reading and deleting values below
// HKEY_LOCAL_MACHINE of the simulated machine, as an administrator or
// another program would by hand.
// Thread safety: as the registry: safe for concurrent use.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/registry.h"

namespace brisel::dohguard::testing {

// The browsers' policy keys the tests read and write.
inline const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome";
inline const std::string kChromeList = kChrome + "\\ExtensionInstallForcelist";
inline const std::string kFirefoxDoH = "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";

// Creates the key (and its parents) when needed and sets the value.
inline Status Put(const std::string& key, const std::string& name, const platform::RegValue& v) {
  auto k = platform::CreateKey(platform::RegRoot::kLocalMachine, key, platform::key_access::kAllAccess);
  if (!k) return Fail(k.error());
  return k->SetValue(name, v);
}

// The value, or nullopt when it or its key is missing.
inline std::optional<platform::RegValue> Get(const std::string& key, const std::string& name) {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, key, platform::key_access::kRead);
  if (!k) return std::nullopt;
  auto v = k->QueryValue(name);
  if (!v) return std::nullopt;
  return *v;
}

inline Status Delete(const std::string& key, const std::string& name) {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, key, platform::key_access::kAllAccess);
  if (!k) return Fail(k.error());
  return k->DeleteValue(name);
}

inline bool Exists(const std::string& key) {
  return platform::OpenKey(platform::RegRoot::kLocalMachine, key, platform::key_access::kRead).has_value();
}

}  // namespace brisel::dohguard::testing
