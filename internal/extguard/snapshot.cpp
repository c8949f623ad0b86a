#include "internal/extguard/snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"

namespace brisel::extguard {
namespace {

Json toJSON(const Snapshot& s) {
  Json j{{"version", s.Version}, {"applied_at", s.AppliedAt.RFC3339()}};
  if (!s.Lists.empty()) {
    Json& lists = j["lists"] = Json::array();
    for (const ListEntry& e : s.Lists) lists.push_back(Json{{"key", e.Key}, {"name", e.Name}, {"value", e.Value}});
  }
  if (!s.Values.empty()) {
    Json& values = j["values"] = Json::array();
    for (const ValueEntry& v : s.Values) {
      Json jv{{"key", v.Key}, {"name", v.Name}};
      if (!v.Prior.empty()) jv["prior"] = v.Prior;
      jv["had_value"] = v.HadValue;
      values.push_back(std::move(jv));
    }
  }
  if (!s.KeysCreated.empty()) j["keys_created"] = s.KeysCreated;
  if (!s.Found.empty()) {
    Json& found = j["found"] = Json::array();
    for (const ListEntry& e : s.Found) found.push_back(Json{{"key", e.Key}, {"name", e.Name}, {"value", e.Value}});
  }
  return j;
}

// Keys outside the format are ignored; a member of the wrong type makes the
// whole record unreadable (the library throws).
Result<Snapshot> fromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("not a JSON object"));
  Snapshot s;
  try {
    s.Version = j.value("version", 0);
    if (j.contains("applied_at")) {
      auto t = Time::ParseRFC3339(j["applied_at"].get<std::string>());
      if (!t) return Fail(t.error());
      s.AppliedAt = *t;
    }
    for (const Json& e : j.value("lists", Json::array())) {
      s.Lists.push_back(ListEntry{e.value("key", ""), e.value("name", ""), e.value("value", "")});
    }
    for (const Json& v : j.value("values", Json::array())) {
      s.Values.push_back(
          ValueEntry{v.value("key", ""), v.value("name", ""), v.value("prior", ""), v.value("had_value", false)});
    }
    s.KeysCreated = j.value("keys_created", std::vector<std::string>{});
    for (const Json& e : j.value("found", Json::array())) {
      s.Found.push_back(ListEntry{e.value("key", ""), e.value("name", ""), e.value("value", "")});
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("{}", e.what()));
  }
  return s;
}

const RecordFile kRecord{.noun = "the extension-policy snapshot", .missing = &ErrNoSnapshot, .version = 1};

std::string line(const std::string& key, const std::string& name) { return "\n  " + key + "\\" + name; }

}  // namespace

Status Snapshot::Save(const std::string& path) const {
  if (path.empty()) return Ok();
  // An elevated process writes recorded priors back into machine policy, so
  // standard users must not be able to change the record.
  return SaveRecord(kRecord, path, toJSON(*this), guard::ProtectWhenElevated());
}

std::string Snapshot::Describe() const {
  if (Empty()) return "extension policy snapshot: nothing recorded";
  std::string out = "extension policy snapshot applied " + AppliedAt.RFC3339Seconds();
  for (const ListEntry& e : Lists) out += line(e.Key, e.Name) + " = " + e.Value;
  for (const ValueEntry& v : Values) {
    out += line(v.Key, v.Name) + (v.HadValue ? " was " + Quote(v.Prior) : std::string(" was not set"));
  }
  for (const std::string& k : KeysCreated) out += "\n  " + k + " created by Brisel";
  for (const ListEntry& e : Found) out += line(e.Key, e.Name) + " = " + e.Value + " was there before Brisel";
  return out;
}

bool Snapshot::enforcing(const extrules::BrowserKey& browser, const std::string& store_id) const {
  if (store_id.empty()) return false;
  const std::string list =
      browser.Key + (browser.Family == extrules::kFirefox ? "\\Extensions\\Locked" : "\\ExtensionInstallForcelist");
  const std::string id = ToLower(store_id);
  for (const ListEntry& e : Lists) {
    if (EqualFold(e.Key, list) && ToLower(e.Value).find(id) != std::string::npos) return true;
  }
  return false;
}

void Snapshot::recordValue(const std::string& key, const std::string& name, const std::string& prior, bool had) {
  for (const ValueEntry& v : Values) {
    if (EqualFold(v.Key, key) && EqualFold(v.Name, name)) return;
  }
  Values.push_back(ValueEntry{key, name, prior, had});
}

std::vector<ListEntry> mergeLists(const std::vector<ListEntry>& a, const std::vector<ListEntry>& b) {
  std::vector<ListEntry> out = a;
  for (const ListEntry& e : b) {
    bool held = false;
    for (const ListEntry& o : out) {
      if (EqualFold(o.Key, e.Key) && o.Name == e.Name && EqualFold(o.Value, e.Value)) held = true;
    }
    if (!held) out.push_back(e);
  }
  return out;
}

std::string DefaultSnapshotPath(const std::string& beside) {
  return layout::PathIn(DirName(beside), layout::File::kExtSnapshot);
}

Result<Snapshot> LoadSnapshot(const std::string& path) {
  if (path.empty()) return Fail(Error(ErrNoSnapshot));
  return LoadRecord(kRecord, path, fromJSON);
}

Result<FileLock> LockSnapshot(const std::string& path) { return LockRecord(kRecord, path); }

Status RemoveSnapshot(const std::string& path) {
  if (path.empty()) return Ok();
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "removing the snapshot"));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(FromErrno("removing the snapshot", errno));
  return Ok();
}

namespace {

bool inList(const std::vector<ListEntry>& list, const std::string& key, const std::string& text) {
  return std::ranges::any_of(list, [&](const ListEntry& e) {
    return EqualFold(TrimSpace(e.Key), TrimSpace(key)) && EqualFold(TrimSpace(e.Value), TrimSpace(text));
  });
}

}  // namespace

bool Snapshot::found(const std::string& key, const std::string& text) const { return inList(Found, key, text); }

bool Snapshot::holds(const std::string& key, const std::string& text) const { return inList(Lists, key, text); }

}  // namespace brisel::extguard
