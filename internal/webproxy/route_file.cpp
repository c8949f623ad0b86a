// The record file web-filter-route.json: the JSON of a RouteSnapshot, keys
// in field order, two-space indent, kept as a base::RecordFile.
#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/html_json.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/webproxy/route.h"

namespace brisel::webproxy {
namespace {

Json AccountJSON(const AccountRoute& a) {
  Json j = Json::object();
  j["sid"] = a.SID;
  if (!a.Name.empty()) j["name"] = a.Name;
  j["enable"] = a.Enable;
  j["server"] = a.Server;
  j["override"] = a.Override;
  j["auto_config_url"] = a.AutoURL;
  if (!a.Connection.empty()) j["connection"] = Base64Encode(a.Connection);
  j["had_connection"] = a.HadConnection;
  j["had_enable"] = a.HadEnable;
  j["had_server"] = a.HadServer;
  j["had_override"] = a.HadOverride;
  j["had_auto_config_url"] = a.HadAutoURL;
  return j;
}

// Reads the key when present; a value of the wrong type is an error.
template <class T>
void Take(const Json& j, const char* key, T* out) {
  if (auto it = j.find(key); it != j.end()) *out = it->get<T>();
}

Result<AccountRoute> AccountOf(const Json& j) {
  AccountRoute a;
  Take(j, "sid", &a.SID);
  Take(j, "name", &a.Name);
  Take(j, "enable", &a.Enable);
  Take(j, "server", &a.Server);
  Take(j, "override", &a.Override);
  Take(j, "auto_config_url", &a.AutoURL);
  std::string blob;
  Take(j, "connection", &blob);
  if (!Base64Decode(blob, &a.Connection)) return Fail(Error("\"connection\" is not base64"));
  Take(j, "had_connection", &a.HadConnection);
  Take(j, "had_enable", &a.HadEnable);
  Take(j, "had_server", &a.HadServer);
  Take(j, "had_override", &a.HadOverride);
  Take(j, "had_auto_config_url", &a.HadAutoURL);
  return a;
}

Json RouteJSON(const RouteSnapshot& s) {
  Json j = Json::object();
  j["version"] = s.Version;
  j["taken_at"] = TimeToJSON(s.TakenAt);
  j["addr"] = s.Addr;
  j["accounts"] = Json::array();
  for (const AccountRoute& a : s.Accounts) j["accounts"].push_back(AccountJSON(a));
  if (!s.Exempted.empty()) j["loopback_exempted"] = s.Exempted;
  return j;
}

Result<RouteSnapshot> RouteOf(const Json& j) {
  if (!j.is_object()) return Fail(Error("the record is not a JSON object"));
  RouteSnapshot s;
  try {
    s.Version = j.value("version", kRouteVersion);
    if (auto it = j.find("taken_at"); it != j.end()) {
      auto t = TimeFromJSON(*it);
      if (!t) return Fail(t.error());
      s.TakenAt = *t;
    }
    Take(j, "addr", &s.Addr);
    for (const Json& a : j.value("accounts", Json::array())) {
      auto account = AccountOf(a);
      if (!account) return Fail(account.error());
      s.Accounts.push_back(std::move(*account));
    }
    Take(j, "loopback_exempted", &s.Exempted);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  return s;
}

const RecordFile kRecord{.noun = "the proxy route record",
                         .missing = &ErrNoRouteSnapshot,
                         .version = kRouteVersion,
                         .versionNoun = "proxy route record",
                         .undecodable = &ErrRouteUndecodable,
                         .otherVersion = &ErrRouteVersion,
                         .maxBytes = size_t{4} << 20,
                         .writing = "writing the proxy route record",
                         .htmlSafe = true};

}  // namespace

std::string EncodeRoute(const RouteSnapshot& s) { return HTMLSafeJSON(RouteJSON(s)); }

Result<RouteSnapshot> DecodeRoute(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  return RouteOf(*j);
}

// An elevated stop writes what the record holds into every account's hive,
// so standard users must not be able to change it.
Status SaveRoute(const std::string& path, const RouteSnapshot& snapshot) {
  return SaveRecord(kRecord, path, RouteJSON(snapshot), guard::ProtectWhenElevated());
}

Result<RouteSnapshot> LoadRoute(const std::string& path) { return LoadRecord(kRecord, path, RouteOf); }

Result<FileLock> LockRoute(const std::string& path) { return LockRecord(kRecord, path); }

Result<std::string> MoveRouteAside(const std::string& path) { return MoveRecordAside(kRecord, path); }

Status RemoveRoute(const std::string& path) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return st;
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrapf(FromErrno("remove", errno), "removing {}", Quote(path)));
  }
  return Ok();
}

}  // namespace brisel::webproxy
