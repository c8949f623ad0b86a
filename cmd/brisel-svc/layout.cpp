#include "cmd/brisel-svc/layout.h"

#include "cmd/brisel-svc/settings.h"
#include "internal/layout/layout.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/platform/token.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

// What this run was told and who runs it, for the shared folder rules.
layoutdirs::Run run(const RunOpts& o) {
  return {.db = o.dbPath,
          .cacheDir = o.cacheDir,
          .dohSnapshot = o.dohSnapshot,
          .service = runningAsService(),
          .elevated = platform::IsElevated()};
}

}  // namespace

Result<std::string> userListCacheDir() { return winsvc::UserListCacheDir(); }
Result<std::string> storePath(const RunOpts& o) { return layoutdirs::StorePath(run(o)); }
Result<std::string> cacheDir(const RunOpts& o) { return layoutdirs::CacheDir(run(o)); }
Result<std::string> defaultSnapshotPath(const RunOpts& o) { return layoutdirs::DNSSnapshotPath(run(o)); }
Result<std::string> dohSnapshotPath(const RunOpts& o) { return layoutdirs::DoHSnapshotPath(run(o)); }
Result<std::string> extSnapshotPath(const RunOpts& o) { return layoutdirs::ExtSnapshotPath(run(o)); }

Result<std::string> appSnapshotPath(const RunOpts& o) {
  return layoutdirs::SharedRecord(run(o), layout::File::kAppSnapshot);
}

Result<std::string> pathSnapshotPath(const RunOpts& o) {
  return layoutdirs::SharedRecord(run(o), layout::File::kPathSnapshot);
}

Result<std::string> webFilterDir(const RunOpts& o) { return layoutdirs::WebFilterDir(run(o)); }

std::string routePath(const std::string& web_filter_dir) {
  return layout::PathIn(web_filter_dir, layout::File::kWebFilterRoute);
}

std::string pageWarningsPath(const std::string& web_filter_dir) {
  return layout::PathIn(web_filter_dir, layout::File::kPageWarnings);
}

Result<std::string> serviceLogPath() { return layoutdirs::MachinePath(layout::File::kServiceLog); }
Result<std::string> crashLogPath() { return layoutdirs::MachinePath(layout::File::kCrashLog); }

std::string LastGoodPath(const std::string& settings_path) {
  return layoutdirs::Beside(settings_path, layout::File::kLastGoodSettings);
}

}  // namespace brisel::svc
