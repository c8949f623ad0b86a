// path-snapshot.json: reading, trusting and writing the records of the
// blocks in force.
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/pathblock/manager.h"
#include "internal/platform/file_security.h"
#include "internal/platform/token.h"

namespace brisel::pathblock {
namespace {

Json recordJSON(const Record& r) {
  Json j = Json::object();
  j["path"] = r.Path;
  j["audience"] = r.Audience;
  j["sddl"] = r.SDDL;
  j["protected"] = r.Protected;
  j["blocked_at"] = TimeToJSON(r.BlockedAt);
  if (!r.FileID.empty()) j["file_id"] = r.FileID;
  if (!r.UnderWay.empty()) j["under_way"] = r.UnderWay;
  return j;
}

Result<Record> recordFrom(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("a record must be an object, not {}", j.type_name()));
  Record r;
  try {
    r.Path = j.value("path", "");
    r.Audience = j.value("audience", "");
    r.SDDL = j.value("sddl", "");
    r.Protected = j.value("protected", false);
    r.FileID = j.value("file_id", "");
    r.UnderWay = j.value("under_way", "");
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  if (auto it = j.find("blocked_at"); it != j.end() && !it->is_null()) {
    auto t = TimeFromJSON(*it);
    if (!t) return Fail(Wrapf(t.error(), "blocked_at"));
    r.BlockedAt = *t;
  }
  return r;
}

Status removeFile(const std::string& path, std::string_view what) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "{}", what));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(FromErrno(what, errno));
  return Ok();
}

// Whether an administrator (or SYSTEM, or this elevated account) owns the
// file: a standard user's own file is theirs to rewrite whatever its list says.
Result<bool> ownedByAdministrators(const std::string& path) {
  auto sd = platform::GetFileSecurity(path);
  if (!sd) return Fail(sd.error());
  if (!sd->owner) return false;
  for (platform::WellKnown w : {platform::WellKnown::kAdministrators, platform::WellKnown::kLocalSystem,
                                platform::WellKnown::kTrustedInstaller}) {
    if (auto sid = platform::WellKnownSid(w); sid && *sid == *sd->owner) return true;
  }
  auto me = platform::CurrentAccount();
  return me && me->sid == *sd->owner;
}

Result<std::vector<Record>> recordsFrom(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("want an object, not {}", j.type_name()));
  std::vector<Record> out;
  auto it = j.find("records");
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(Error("records: want a list"));
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto r = recordFrom((*it)[i]);
    if (!r) return Fail(Wrapf(r.error(), "records[{}]", i));
    out.push_back(std::move(*r));
  }
  return out;
}

const RecordFile kRecord{
    .noun = "the path-block snapshot", .missing = &ErrNoSnapshot, .changing = "the folder and file blocks"};

}  // namespace

std::string DefaultSnapshotPath(const std::string& beside) {
  return layout::PathIn(DirName(beside), layout::File::kPathSnapshot);
}

Result<std::vector<Record>> Manager::LoadSnapshot() const {
  if (path_.empty()) return Fail(Error(ErrNoSnapshot));
  return LoadRecord(kRecord, path_, recordsFrom);
}

Result<FileLock> Manager::lockSnapshot() const { return LockRecord(kRecord, path_); }

Result<std::vector<Record>> Manager::loadTrusted() const {
  auto records = LoadSnapshot();
  if (!records || !platform::IsElevated()) return records;
  auto report = guard::Inspect(path_);
  if (!report) return Fail(Wrapf(report.error(), "checking who can change the path-block snapshot"));
  auto admin_owned = ownedByAdministrators(path_);
  if (!admin_owned) return Fail(Wrapf(admin_owned.error(), "checking who owns the path-block snapshot"));
  if (report->UsersCanWrite || !*admin_owned) {
    return Fail(Errorf("the path-block snapshot {} can be changed without administrator rights, so its access "
                       "lists are not written back with them: whoever wrote it could open any folder to "
                       "everyone. Check it (brisel-svc -show-paths) and put each folder's access list back by "
                       "hand, or keep the snapshot beside a statistics database only administrators can change "
                       "(-db)",
                       Quote(path_)));
  }
  return records;
}

Status Manager::save(const std::vector<Record>& records) const {
  if (path_.empty()) return Ok();
  if (records.empty()) return removeFile(path_, "removing the empty snapshot");
  Json list = Json::array();
  for (const Record& r : records) list.push_back(recordJSON(r));
  Json doc = Json::object();
  doc["records"] = std::move(list);
  // Written elevated, the snapshot takes the protective list, so that no
  // standard user can plant records for a later elevated restore.
  return SaveRecord(kRecord, path_, doc, guard::ProtectWhenElevated());
}

}  // namespace brisel::pathblock
