// The baseline file hosts-baseline.json: written whole and renamed into
// place, read back with its version checked.
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/layout/layout.h"

namespace brisel::hostsguard {
namespace {

// A baseline may hold every entry of the largest hosts file read, each a
// few lines of JSON.
constexpr size_t kMaxBaselineBytes = kMaxHostsBytes * 4;

Json toJSON(const Snapshot& s) {
  Json entries = nullptr;
  for (const Entry& e : s.Entries) {
    Json j{{"addr", e.Addr}, {"host", e.Host}};
    if (e.Line != 0) j["line"] = e.Line;
    entries.push_back(std::move(j));
  }
  return Json{{"taken_at", TimeToJSON(s.TakenAt)}, {"entries", std::move(entries)}, {"version", s.Version}};
}

Result<Snapshot> fromJSON(const Json& j);

const RecordFile kBaseline{.noun = "the baseline",
                           .missing = &ErrNoBaseline,
                           .version = 1,
                           .versionNoun = "baseline",
                           .maxBytes = kMaxBaselineBytes,
                           .makingFolder = "creating the baseline directory",
                           .writing = ""};

Result<Snapshot> fromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("not a JSON object"));
  Snapshot s;
  if (j.contains("taken_at")) {
    auto t = TimeFromJSON(j["taken_at"]);
    if (!t) return Fail(t.error());
    s.TakenAt = *t;
  }
  const Json entries = j.value("entries", Json());
  if (!entries.is_null() && !entries.is_array()) return Fail(Errorf("entries is not a list"));
  for (const Json& e : entries.is_array() ? entries : Json::array()) {
    if (!e.is_object() || !e.value("addr", Json()).is_string() || !e.value("host", Json()).is_string() ||
        !e.value("line", Json(0)).is_number_integer()) {
      return Fail(Errorf("an entry is not {{addr, host, line}}"));
    }
    s.Entries.push_back(Entry{e["addr"].get<std::string>(), e["host"].get<std::string>(), e.value("line", int64_t{0})});
  }
  const Json version = j.value("version", Json(0));
  if (!version.is_number_integer()) return Fail(Errorf("version is not a number"));
  s.Version = version.get<int>();
  return s;
}

}  // namespace

std::string SnapshotPath(const std::string& settings_path) {
  return layout::PathIn(DirName(settings_path), layout::File::kHostsBaseline);
}

// Whoever can rewrite the baseline can hide a redirect in it, so an
// elevated engine keeps standard users out of it.
Status Snapshot::Save(const std::string& path) const {
  return SaveRecord(kBaseline, path, toJSON(*this), guard::ProtectWhenElevated());
}

Result<Snapshot> LoadSnapshot(const std::string& path) { return LoadRecord(kBaseline, path, fromJSON); }

}  // namespace brisel::hostsguard
