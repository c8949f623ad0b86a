// The program-block manager and the application of a wanted set, shared by
// the engine's program blocks and the commands that change them.
#include "cmd/brisel-svc/parts/apps.h"

#include <unistd.h>

#include <climits>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/enforced.h"
#include "internal/limits/limits.h"
#include "internal/platform/folders.h"

namespace brisel::svc {

std::string launchNotifier() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  const std::string dir = DirName(std::string(buf, static_cast<size_t>(n)));
  // brisel.exe on Windows; this build names its interface program brisel.
  for (const char* name : {"brisel.exe", "brisel"}) {
    const std::string native = JoinPath(dir, name);
    if (::access(native.c_str(), F_OK) != 0) continue;
    const std::string path = platform::ToWindowsPath(native);
    if (apprules::UnsafeArgumentText(path)) return "";
    return fmt::format("\"{}\" -blocked-launch", path);
  }
  return "";
}

Result<appblock::Manager> appManager(const RunOpts& o) {
  auto path = appSnapshotPath(o);
  if (!path) return Fail(path.error());
  return appblock::Manager(launchNotifier(), *path);
}

Status applyWanted(const Context& ctx, const RunOpts& o, const appblock::Wanted& w,
                   std::vector<appblock::Skipped>* skipped) {
  auto m = appManager(o);
  if (!m) return Fail(m.error());
  if (w.Empty()) {
    int n = 0;
    Status st = m->RestoreAll(ctx, &n);
    if (n > 0) log::Info("no application or browser blocks remain; blocks removed", {{"count", n}});
    return st;
  }
  return m->Apply(ctx, w.Owned, w.ConfirmRecoveryTools, w.Built, skipped);
}

namespace {

appblock::Wanted wantedBy(const std::string& settings_path, const config::Config& enforced, Time now) {
  // limits.json lies beside the settings file; an unreadable one counts
  // nothing as used up, as the engine's first count would.
  const limits::Ledger today = limits::ReadOrEmpty(DirName(settings_path), nullptr);
  return appblock::WantedAt(enforced, now, appblock::UsedUp(today, enforced, now));
}

}  // namespace

appblock::Wanted wantedNow(const std::string& settings_path, const config::Config& saved, Time now) {
  return wantedBy(settings_path, config::Enforced(saved, now), now);
}

std::set<std::string> launchBlocksBesidesTheLock(const std::string& settings_path, const config::Config& saved,
                                                 Time now) {
  config::Config enforced = config::Enforced(saved, now);
  enforced.Lock.Enabled = false;
  const appblock::Wanted w = wantedBy(settings_path, enforced, now);
  std::set<std::string> out;
  for (const auto* rules : {&w.Owned, &w.Built}) {
    for (const apprules::Rule& r : *rules) {
      if (r.Has(apprules::kLaunch)) out.insert(apprules::ruleName(r));
    }
  }
  return out;
}

}  // namespace brisel::svc
