#include "internal/dohguard/snapshot.h"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"

namespace brisel::dohguard {
namespace {

Json toJSON(const Snapshot& s) {
  Json browsers = nullptr;
  for (const BrowserSnapshot& b : s.Browsers) {
    Json values = Json::array();
    for (const ValueSnapshot& v : b.Values) {
      Json jv{{"name", v.Name}};
      if (!v.Prior.empty()) jv["prior"] = v.Prior;
      jv["kind"] = static_cast<int>(v.Kind);
      jv["had_value"] = v.HadValue;
      if (!v.Type.empty()) jv["type"] = v.Type;
      if (!v.PriorList.empty()) jv["prior_list"] = v.PriorList;
      values.push_back(std::move(jv));
    }
    Json jb{{"name", b.Name}, {"key", b.Key}, {"values", values}, {"key_created", b.KeyCreated}};
    if (!b.ParentsCreated.empty()) jb["parents_created"] = b.ParentsCreated;
    browsers.push_back(std::move(jb));
  }
  Json j{{"applied_at", TimeToJSON(s.AppliedAt)}, {"browsers", browsers}, {"version", s.Version}};
  if (s.PID != 0) j["pid"] = s.PID;
  return j;
}

// Keys outside the format are ignored and missing ones stay empty; a key
// of the wrong type makes the whole file unreadable (the library throws).
Result<Snapshot> fromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("not a JSON object"));
  Snapshot s;
  try {
    if (j.contains("applied_at")) {
      auto t = TimeFromJSON(j["applied_at"]);
      if (!t) return Fail(t.error());
      s.AppliedAt = *t;
    }
    const Json browsers = j.value("browsers", Json());
    if (!browsers.is_null() && !browsers.is_array()) return Fail(Errorf("browsers is not a list"));
    for (const Json& b : browsers.is_array() ? browsers : Json::array()) {
      BrowserSnapshot rec{b.value("name", ""), b.value("key", ""), {}, b.value("key_created", false),
                          b.value("parents_created", std::vector<std::string>{})};
      for (const Json& v : b.value("values", Json::array())) {
        rec.Values.push_back(ValueSnapshot{v.value("name", ""), v.value("prior", ""),
                                           static_cast<dohtable::Kind>(v.value("kind", 0)),
                                           v.value("had_value", false), v.value("type", ""),
                                           v.value("prior_list", std::vector<std::string>{})});
      }
      s.Browsers.push_back(std::move(rec));
    }
    s.Version = j.value("version", 0);
    s.PID = j.value("pid", int64_t{0});
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("{}", e.what()));
  }
  return s;
}

const RecordFile kRecord{.noun = "snapshot",
                         .missing = &ErrNoSnapshot,
                         .version = 1,
                         .undecodable = &ErrUndecodableSnapshot,
                         .otherVersion = &ErrSnapshotVersion,
                         .makingFolder = "creating snapshot directory",
                         .writing = "",
                         .changing = "the browser policy"};

}  // namespace

int Snapshot::Applied() const {
  int n = 0;
  for (const BrowserSnapshot& b : Browsers) n += static_cast<int>(b.Values.size());
  return n;
}

Snapshot newSnapshot() { return Snapshot{Time::Now(), {}, 1, static_cast<int64_t>(getpid())}; }

// An elevated process later writes the recorded data back into machine
// policy keys, so standard users must not be able to change the record.
Status Snapshot::Save(const std::string& path) const {
  return SaveRecord(kRecord, path, toJSON(*this), guard::ProtectWhenElevated());
}

namespace {

// What a value held, for people: its data quoted, and its type when the
// policy table would not write that type ("%A%" (REG_EXPAND_SZ)).
std::string priorText(const ValueSnapshot& v) {
  std::string data;
  if (v.Type == "REG_MULTI_SZ") {
    std::vector<std::string> quoted;
    for (const std::string& e : v.PriorList) quoted.push_back(Quote(e));
    data = "[" + JoinStrings(quoted, " ") + "]";
  } else {
    data = Quote(v.Prior);
  }
  const bool usual = v.Type.empty() || v.Type == (v.Kind == dohtable::Kind::DWord ? "REG_DWORD" : "REG_SZ");
  return usual ? data : data + " (" + v.Type + ")";
}

}  // namespace

std::string Snapshot::Describe() const {
  std::string out = "policy snapshot applied " + AppliedAt.RFC3339Seconds();
  for (const BrowserSnapshot& b : Browsers) {
    out += "\n  " + b.Name + (b.KeyCreated ? " (key created by Brisel)" : "");
    for (const ValueSnapshot& v : b.Values) {
      out += "\n    " + v.Name + (v.HadValue ? " was " + priorText(v) : " was not set");
    }
  }
  return out;
}

Result<Snapshot> LoadSnapshot(const std::string& path) { return LoadRecord(kRecord, path, fromJSON); }

Result<FileLock> LockSnapshot(const std::string& path) { return LockRecord(kRecord, path); }

Status RemoveSnapshot(const std::string& path) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "removing snapshot"));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(FromErrno("removing snapshot", errno));
  return Ok();
}

Result<std::string> MoveAsideDamaged(const std::string& path) { return MoveRecordAside(kRecord, path); }

Result<std::string> DefaultSnapshotPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return layout::PathIn(*dir, layout::File::kDoHSnapshot);
}

}  // namespace brisel::dohguard
