// Where a run of the engine keeps its files: beside -db when given, the
// machine data folder for the service, this person's folders otherwise.
#include "internal/base/file.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::layoutdirs {
namespace {

// The machine data folder's file of path's name when this run is no
// service and that file exists; else path.
std::string preferMachineFile(const Run& r, const std::string& path) {
  if (r.service) return path;
  auto dir = winsvc::MachineDataDir();
  if (!dir) return path;
  const std::string machine = JoinPath(*dir, BaseName(path));
  return machine != path && FileExists(machine) ? machine : path;
}

}  // namespace

Result<std::string> StorePath(const Run& r) {
  if (!r.db.empty()) return r.db;
  if (r.service) return MachinePath(layout::File::kStatsDatabase);
  return UserPath(layout::File::kStatsDatabase);
}

Result<std::string> CacheDir(const Run& r) {
  if (!r.cacheDir.empty()) return r.cacheDir;
  if (r.service) {
    auto dir = winsvc::MachineDataDir();
    if (!dir) return Fail(dir.error());
    return JoinPath(*dir, "lists");
  }
  return winsvc::UserListCacheDir();
}

Result<std::string> DNSSnapshotPath(const Run& r) {
  constexpr layout::File kFile = layout::File::kDNSSnapshot;
  if (!r.db.empty()) return Beside(r.db, kFile);
  auto machine = MachinePath(kFile);
  if (!machine) {
    auto user = UserPath(kFile);
    if (!user) return Fail(Wrapf(machine.error(), "{}", user.error().Message()));
    return user;
  }
  if (!FileExists(*machine)) {
    if (auto user = UserPath(kFile); user && FileExists(*user)) return user;
  }
  return machine;
}

Result<std::string> DoHSnapshotPath(const Run& r) {
  constexpr layout::File kFile = layout::File::kDoHSnapshot;
  if (!r.dohSnapshot.empty()) return r.dohSnapshot;
  if (!r.db.empty()) return Beside(r.db, kFile);
  auto machine = MachinePath(kFile);
  if (!machine) {
    if (r.service) return Fail(machine.error());
    return UserPath(kFile);
  }
  if (!r.service && !r.elevated && !FileExists(*machine)) return UserPath(kFile);
  return machine;
}

Result<std::string> ExtSnapshotPath(const Run& r) {
  constexpr layout::File kFile = layout::File::kExtSnapshot;
  if (!r.db.empty()) return Beside(r.db, kFile);
  auto db = StorePath(r);
  if (!db) return Fail(db.error());
  return preferMachineFile(r, Beside(*db, kFile));
}

Result<std::string> SharedRecord(const Run& r, layout::File file) {
  if (!r.db.empty()) return Beside(r.db, file);
  auto db = StorePath(r);
  if (!db) return Fail(db.error());
  return winsvc::SharedRecordPath(Beside(*db, file));
}

Result<std::string> WebFilterDir(const Run& r) {
  if (!r.db.empty()) return DirName(r.db);
  return winsvc::MachineDataDir();
}

}  // namespace brisel::layoutdirs
