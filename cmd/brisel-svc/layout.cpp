#include "cmd/brisel-svc/layout.h"

#include "cmd/brisel-svc/settings.h"
#include "internal/appblock/manager.h"
#include "internal/base/file.h"
#include "internal/dohguard/snapshot.h"
#include "internal/extguard/snapshot.h"
#include "internal/layout/layout.h"
#include "internal/netcfg/snapshot.h"
#include "internal/pathblock/manager.h"
#include "internal/platform/folders.h"
#include "internal/platform/service_dispatcher.h"
#include "internal/platform/token.h"
#include "internal/store/store.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

constexpr std::string_view kDnsSnapshotFile = layout::kDNSSnapshotName;
constexpr std::string_view kDoHSnapshotFile = layout::kDoHSnapshotName;
constexpr std::string_view kExtSnapshotFile = layout::kExtSnapshotName;
constexpr std::string_view kPageWarningsFile = layout::kPageWarningsName;
constexpr std::string_view kLogFile = layout::kServiceLogName;
constexpr std::string_view kCrashLogFile = layout::kCrashLogName;
constexpr std::string_view kLastGoodFile = layout::kLastGoodSettingsName;

Result<std::string> inMachineDataDir(std::string_view name) {
  auto dir = winsvc::MachineDataDir();
  if (!dir) return Fail(dir.error());
  return JoinPath(*dir, name);
}

}  // namespace

Result<std::string> userListCacheDir() { return winsvc::UserListCacheDir(); }

Result<std::string> storePath(const RunOpts& o) {
  if (!o.dbPath.empty()) return o.dbPath;
  if (runningAsService()) {
    auto dir = winsvc::MachineDataDir();
    if (!dir) return Fail(dir.error());
    return layout::PathIn(*dir, layout::File::kStatsDatabase);
  }
  return store::DefaultPath();
}

Result<std::string> cacheDir(const RunOpts& o) {
  if (!o.cacheDir.empty()) return o.cacheDir;
  if (runningAsService()) {
    auto dir = winsvc::MachineDataDir();
    if (!dir) return Fail(dir.error());
    return JoinPath(*dir, "lists");
  }
  return userListCacheDir();
}

Result<std::string> defaultSnapshotPath(const RunOpts& o) {
  if (!o.dbPath.empty()) return JoinPath(DirName(o.dbPath), kDnsSnapshotFile);
  auto dir = winsvc::MachineDataDir();
  if (!dir) {
    auto user = netcfg::DefaultSnapshotPath();
    if (!user) return Fail(Wrapf(dir.error(), "{}", user.error().Message()));
    return user;
  }
  const std::string machine = JoinPath(*dir, kDnsSnapshotFile);
  if (!FileExists(machine)) {
    if (auto user = netcfg::DefaultSnapshotPath(); user && FileExists(*user)) return user;
  }
  return machine;
}

Result<std::string> dohSnapshotPath(const RunOpts& o) {
  if (!o.dohSnapshot.empty()) return o.dohSnapshot;
  if (!o.dbPath.empty()) return JoinPath(DirName(o.dbPath), kDoHSnapshotFile);
  auto dir = winsvc::MachineDataDir();
  if (!dir) {
    if (platform::IsServiceProcess()) return Fail(dir.error());
    return dohguard::DefaultSnapshotPath();
  }
  const std::string machine = JoinPath(*dir, kDoHSnapshotFile);
  if (!platform::IsServiceProcess() && !platform::IsElevated() && !FileExists(machine)) {
    return dohguard::DefaultSnapshotPath();
  }
  return machine;
}

std::string preferMachineSnapshot(const std::string& path) {
  if (platform::IsServiceProcess()) return path;
  auto dir = winsvc::MachineDataDir();
  if (!dir) return path;
  const std::string machine = JoinPath(*dir, kExtSnapshotFile);
  return machine != path && FileExists(machine) ? machine : path;
}

Result<std::string> extSnapshotPath(const RunOpts& o) {
  if (!o.dbPath.empty()) return extguard::DefaultSnapshotPath(o.dbPath);
  auto db = storePath(o);
  if (!db) return Fail(db.error());
  return preferMachineSnapshot(extguard::DefaultSnapshotPath(*db));
}

Result<std::string> appSnapshotPath(const RunOpts& o) {
  if (!o.dbPath.empty()) return appblock::DefaultSnapshotPath(o.dbPath);
  auto db = storePath(o);
  if (!db) return Fail(db.error());
  return winsvc::SharedRecordPath(appblock::DefaultSnapshotPath(*db));
}

Result<std::string> pathSnapshotPath(const RunOpts& o) {
  auto db = storePath(o);
  if (!db) return Fail(db.error());
  if (!o.dbPath.empty()) return pathblock::DefaultSnapshotPath(*db);
  return winsvc::SharedRecordPath(pathblock::DefaultSnapshotPath(*db));
}

Result<std::string> webFilterDir(const RunOpts& o) {
  if (!o.dbPath.empty()) return DirName(o.dbPath);
  return winsvc::MachineDataDir();
}

std::string routePath(const std::string& web_filter_dir) {
  return layout::PathIn(web_filter_dir, layout::File::kWebFilterRoute);
}

std::string pageWarningsPath(const std::string& web_filter_dir) { return JoinPath(web_filter_dir, kPageWarningsFile); }

Result<std::string> serviceLogPath() { return inMachineDataDir(kLogFile); }
Result<std::string> crashLogPath() { return inMachineDataDir(kCrashLogFile); }

std::string LastGoodPath(const std::string& settings_path) { return JoinPath(DirName(settings_path), kLastGoodFile); }

}  // namespace brisel::svc
