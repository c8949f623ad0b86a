// One hive's proxy values: where they are, reading them, routing them to the
// filter and putting them back.
#include "internal/base/text.h"
#include "internal/platform/accounts.h"
#include "internal/platform/registry.h"
#include "internal/platform/winerror.h"
#include "internal/platform/wininet.h"
#include "internal/webproxy/route_internal.h"

namespace brisel::webproxy {
namespace {

using platform::OpenKey;
using platform::RegKey;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
namespace key_access = platform::key_access;

constexpr std::string_view kInetSettings = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
constexpr std::string_view kPolicyKey = R"(SOFTWARE\Policies\Microsoft\Windows\CurrentVersion\Internet Settings)";
constexpr std::string_view kBlobValue = "DefaultConnectionSettings";
constexpr std::string_view kMachineName = "every account (the machine-wide setting)";

bool NotFound(const Error& e) { return platform::IsWinError(e, platform::kErrorFileNotFound); }

RegRoot RootOf(std::string_view sid) { return sid == kMachineSID ? RegRoot::kLocalMachine : RegRoot::kUsers; }

std::string SettingsPath(std::string_view sid, std::string_view below = "") {
  std::string path = sid == kMachineSID ? std::string(kInetSettings) : fmt::format("{}\\{}", sid, kInetSettings);
  if (!below.empty()) path += fmt::format("\\{}", below);
  return path;
}

Result<RegKey> openHiveSettings(std::string_view sid, uint32_t access) {
  return OpenKey(RootOf(sid), SettingsPath(sid), access);
}

// The key for routing: created when the hive has none yet, as Windows'
// own proxy page creates it the first time a person changes a setting (an
// account that never has, such as a fresh one, lacks it). Only a loaded
// hive takes it: nothing can be made directly below HKEY_USERS.
Result<RegKey> createHiveSettings(std::string_view sid) {
  return platform::CreateKey(RootOf(sid), SettingsPath(sid), key_access::kSetValue);
}

// The blob; nullopt when the key or value is missing or not REG_BINARY.
Result<std::optional<std::string>> readConnection(std::string_view sid) {
  auto key = OpenKey(RootOf(sid), SettingsPath(sid, "Connections"), key_access::kQueryValue);
  if (!key && NotFound(key.error())) return std::nullopt;
  if (!key) return Fail(Wrapf(key.error(), "opening the connection settings"));
  auto v = key->QueryValue(kBlobValue);
  if (!v && NotFound(v.error())) return std::nullopt;
  if (!v) return Fail(Wrapf(v.error(), "reading {}", kBlobValue));
  if (v->type != RegType::kBinary) return std::nullopt;
  return v->bytes;
}

Status writeConnection(std::string_view sid, const std::string& blob) {
  auto key = platform::CreateKey(RootOf(sid), SettingsPath(sid, "Connections"), key_access::kSetValue);
  if (!key) return Fail(Wrapf(key.error(), "opening the connection settings"));
  if (auto st = key->SetValue(kBlobValue, RegValue::Binary(blob)); !st) {
    return Fail(Wrapf(st.error(), "writing {}", kBlobValue));
  }
  return Ok();
}

Status clearConnection(std::string_view sid) {
  auto key = OpenKey(RootOf(sid), SettingsPath(sid, "Connections"), key_access::kSetValue);
  if (!key && NotFound(key.error())) return Ok();
  if (!key) return Fail(Wrapf(key.error(), "opening the connection settings"));
  if (auto st = key->DeleteValue(kBlobValue); !st && !NotFound(st.error())) {
    return Fail(Wrapf(st.error(), "removing {}", kBlobValue));
  }
  return Ok();
}

// Deletes a value; a missing one is fine.
Status deleteValue(RegKey& key, std::string_view name) {
  auto st = key.DeleteValue(name);
  if (!st && !NotFound(st.error())) return st;
  return Ok();
}

// Writes the text back as REG_SZ when it was there, else deletes it.
Status restoreText(RegKey& key, std::string_view name, bool had, const std::string& text) {
  auto st = had ? key.SetValue(name, RegValue::Sz(text)) : deleteValue(key, name);
  if (!st) return Fail(Wrapf(st.error(), "restoring {}", name));
  return Ok();
}

std::optional<std::string> readText(const RegKey& key, std::string_view name) {
  auto v = key.QueryValue(name);
  if (!v || (v->type != RegType::kSz && v->type != RegType::kExpandSz)) return std::nullopt;
  return v->text;
}

}  // namespace

bool perMachine() {
  auto key = OpenKey(RegRoot::kLocalMachine, kPolicyKey, key_access::kQueryValue);
  if (!key) return false;
  auto v = key->GetDword("ProxySettingsPerUser");
  return v && *v == 0;
}

UserHive machineHive() { return {std::string(kMachineSID), std::string(kMachineName)}; }

Result<std::vector<UserHive>> userHives() {
  if (perMachine()) return std::vector<UserHive>{machineHive()};
  auto users = OpenKey(RegRoot::kUsers, "", key_access::kEnumerateSubKeys);
  if (!users) return Fail(Wrapf(users.error(), "reading the loaded user profiles"));
  auto names = users->SubKeyNames();
  if (!names) return Fail(Wrapf(names.error(), "listing the loaded user profiles"));
  std::vector<UserHive> out;
  for (const std::string& name : *names) {
    if (!HasPrefix(name, "S-1-5-21-") || HasSuffix(name, "_Classes")) continue;
    std::string display = name;
    if (auto sid = platform::Sid::Parse(name); sid) {
      if (auto looked = platform::LookupAccountSid(*sid); looked) display = *looked;
    }
    out.push_back({name, display});
  }
  if (out.empty()) return Fail(Error(ErrNoAccounts));
  return out;
}

AccountRoute readAccount(const UserHive& hive) {
  AccountRoute a;
  a.SID = hive.SID;
  a.Name = hive.Name;
  auto key = openHiveSettings(hive.SID, key_access::kQueryValue);
  if (!key) return a;
  if (auto v = key->QueryValue("ProxyEnable"); v && (v->type == RegType::kDword || v->type == RegType::kQword)) {
    a.Enable = v->number;
    a.HadEnable = true;
  }
  struct Text {
    std::string_view name;
    std::string* field;
    bool* had;
  };
  for (const Text& t : {Text{"ProxyServer", &a.Server, &a.HadServer}, Text{"ProxyOverride", &a.Override, &a.HadOverride},
                        Text{"AutoConfigURL", &a.AutoURL, &a.HadAutoURL}}) {
    if (auto text = readText(*key, t.name)) {
      *t.field = *text;
      *t.had = true;
    }
  }
  if (auto blob = readConnection(hive.SID); blob && *blob) {
    a.Connection = **blob;
    a.HadConnection = true;
  }
  return a;
}

bool hasRouteMark(std::string_view sid) {
  auto key = openHiveSettings(sid, key_access::kQueryValue);
  return key && key->QueryValue(kRouteMarkValue).has_value();
}

bool pointsAt(const AccountRoute& a, std::string_view addr) {
  if (a.HadConnection && BlobRoutesThrough(a.Connection, addr)) return true;
  return a.HadServer && a.HadEnable && a.Server == addr && a.Enable == 1;
}

Status routeAccount(std::string_view addr, const AccountRoute& base) {
  auto key = createHiveSettings(base.SID);
  if (!key) return Fail(Wrapf(key.error(), "opening the proxy settings for {}", base.Name));
  // The mark goes first, so that even a hive routed part-way is known as ours.
  if (auto st = key->SetValue(kRouteMarkValue, RegValue::Sz(std::string(addr))); !st) {
    return Fail(Wrapf(st.error(), "marking the proxy settings for {}", base.Name));
  }
  if (auto st = key->SetValue("ProxyServer", RegValue::Sz(std::string(addr))); !st) {
    return Fail(Wrapf(st.error(), "setting the proxy address for {}", base.Name));
  }
  if (auto st = key->SetValue("ProxyOverride", RegValue::Sz(std::string(kBypassLocal))); !st) {
    return Fail(Wrapf(st.error(), "setting the bypass list for {}", base.Name));
  }
  if (base.HadAutoURL) {
    if (auto st = deleteValue(*key, "AutoConfigURL"); !st) {
      return Fail(Wrapf(st.error(), "clearing the automatic configuration for {}", base.Name));
    }
  }
  if (auto st = key->SetValue("ProxyEnable", RegValue::Dword(1)); !st) {
    return Fail(Wrapf(st.error(), "enabling the proxy for {}", base.Name));
  }
  if (auto st = writeConnection(base.SID, ProxyBlob(base.Connection, addr, kBypassLocal)); !st) {
    return Fail(Wrapf(st.error(), "routing {}", base.Name));
  }
  return Ok();
}

Status unrouteAccount(const AccountRoute& e) {
  auto key = openHiveSettings(e.SID, key_access::kSetValue);
  if (!key && !NotFound(key.error())) return Fail(key.error());
  if (!key) {
    if (e.SID == kMachineSID) return Ok();
    if (!OpenKey(RegRoot::kUsers, e.SID, key_access::kQueryValue)) return Fail(Error(ErrSignedOut));
    return Ok();  // loaded, but never routed: nothing to put back
  }
  auto blob = e.HadConnection ? writeConnection(e.SID, e.Connection) : clearConnection(e.SID);
  if (!blob) {
    return Fail(Error::Wrap(e.HadConnection ? "restoring the connection settings" : "clearing the connection settings",
                            blob.error()));
  }
  auto enable = e.HadEnable ? key->SetValue("ProxyEnable", RegValue::Dword(static_cast<uint32_t>(e.Enable)))
                            : deleteValue(*key, "ProxyEnable");
  if (!enable) return Fail(Wrapf(enable.error(), "restoring the proxy switch"));
  if (auto st = restoreText(*key, "ProxyServer", e.HadServer, e.Server); !st) return st;
  if (auto st = restoreText(*key, "ProxyOverride", e.HadOverride, e.Override); !st) return st;
  if (auto st = restoreText(*key, "AutoConfigURL", e.HadAutoURL, e.AutoURL); !st) return st;
  return restoreText(*key, kRouteMarkValue, false, "");
}

void notifyWinINet() {
  (void)platform::InternetSetOption(platform::kInternetOptionSettingsChanged);
  (void)platform::InternetSetOption(platform::kInternetOptionRefresh);
}

}  // namespace brisel::webproxy
