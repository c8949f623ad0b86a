// app-snapshot.json: reading, writing and its place beside a given file.
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/appblock/manager.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/platform/token.h"

namespace brisel::appblock {
namespace {

Status readNames(const Json& j, const char* key, std::vector<std::string>* out) {
  if (!j.contains(key) || j[key].is_null()) return Ok();
  if (!j[key].is_array()) return Fail(Errorf("{}: want a list of program names", key));
  for (const Json& n : j[key]) {
    if (!n.is_string()) return Fail(Errorf("{}: want a list of program names", key));
    out->push_back(n.get<std::string>());
  }
  return Ok();
}

}  // namespace

const LaunchPrior* Snapshot::PriorOf(std::string_view exe) const {
  for (const LaunchPrior& p : Prior) {
    if (p.Exe == exe) return &p;
  }
  return nullptr;
}

Json ToJSON(const Snapshot& s) {
  Json j{{"applied_at", TimeToJSON(s.AppliedAt)}};
  if (!s.Network.empty()) j["network"] = s.Network;
  if (!s.Launch.empty()) j["launch"] = s.Launch;
  if (!s.Prior.empty()) {
    Json prior = Json::array();
    for (const LaunchPrior& p : s.Prior) prior.push_back(ToJSON(p));
    j["prior"] = prior;
  }
  return j;
}

Result<Snapshot> SnapshotFromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Error("want a JSON object"));
  Snapshot s;
  if (j.contains("applied_at")) {
    auto t = TimeFromJSON(j["applied_at"]);
    if (!t) return Fail(Wrapf(t.error(), "applied_at"));
    s.AppliedAt = *t;
  }
  if (Status st = readNames(j, "network", &s.Network); !st) return Fail(st.error());
  if (Status st = readNames(j, "launch", &s.Launch); !st) return Fail(st.error());
  if (j.contains("prior") && j["prior"].is_array()) {
    for (const Json& p : j["prior"]) {
      LaunchPrior prior;
      if (Status st = FromJSON(p, &prior); !st) return Fail(Wrapf(st.error(), "prior"));
      s.Prior.push_back(std::move(prior));
    }
  }
  return s;
}

std::string DefaultSnapshotPath(std::string_view any_file) {
  return layout::PathIn(DirName(std::string(any_file)), layout::File::kAppSnapshot);
}

namespace {

// The record keeps no version; any file the path opens is read.
const RecordFile kRecord{.noun = "the app-block snapshot", .missing = &ErrNoSnapshot, .maxBytes = 0};

}  // namespace

Result<Snapshot> Manager::LoadSnapshot() const {
  if (snapshotPath_.empty()) return Fail(Error(ErrNoSnapshot));
  return LoadRecord(kRecord, snapshotPath_, SnapshotFromJSON);
}

std::vector<LaunchPrior> Manager::trustedPriors(const Snapshot& s) const {
  if (s.Prior.empty() || snapshotPath_.empty() || !platform::IsElevated()) return s.Prior;
  auto report = guard::Inspect(snapshotPath_);
  if (report && !report->UsersCanWrite) return s.Prior;
  return {};
}

Result<FileLock> Manager::lockSnapshot() const { return LockRecord(kRecord, snapshotPath_); }

Status Manager::save(const Snapshot& s) const {
  if (snapshotPath_.empty()) return Ok();
  // An elevated run later writes the recorded debuggers back into the
  // registry, so users must not be able to change the record.
  return SaveRecord(kRecord, snapshotPath_, ToJSON(s), guard::ProtectWhenElevated());
}

}  // namespace brisel::appblock
