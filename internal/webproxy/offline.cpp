// Putting a signed-out account's proxy settings back into its profile's hive
// file: mounted for a moment under "Brisel-offline-<SID>" with the backup
// and restore privileges switched on.
#include <thread>

#include "internal/base/file.h"
#include "internal/platform/accounts.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/webproxy/route_internal.h"

namespace brisel::webproxy {
namespace {

using platform::IsWinError;

constexpr int kUnloadAttempts = 10;
constexpr auto kUnloadPause = std::chrono::milliseconds(50);

}  // namespace

Result<std::string> profileHive(std::string_view sid) {
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, fmt::format("{}\\{}", platform::kProfileListKey, sid),
                               platform::key_access::kQueryValue);
  if (!key && IsWinError(key.error(), platform::kErrorFileNotFound)) return Fail(Error(ErrNoProfile));
  if (!key) return Fail(Wrapf(key.error(), "finding the profile of {}", sid));
  auto folder = key->GetString("ProfileImagePath");
  if (!folder) return Fail(Wrapf(folder.error(), "reading the profile folder of {}", sid));
  auto expanded = platform::ExpandEnvironmentStrings(*folder);
  if (!expanded) return Fail(expanded.error());
  std::string hive = *expanded + "\\NTUSER.DAT";
  if (auto native = platform::ToNativePath(hive); native && !FileExists(*native)) return Fail(Error(ErrNoProfile));
  return hive;  // any other trouble with the file is the load's to report
}

Status regLoad(std::string_view name, std::string_view file) { return platform::LoadHive(name, file); }

Status regUnload(std::string_view name) {
  Status last = Ok();
  for (int attempt = 0; attempt < kUnloadAttempts; attempt++) {
    if (attempt > 0) std::this_thread::sleep_for(kUnloadPause);
    last = platform::UnloadHive(name);
    if (last) return last;
    if (IsWinError(last.error(), platform::kErrorFileNotFound) ||
        IsWinError(last.error(), platform::kErrorInvalidParameter)) {
      return last;
    }
  }
  return last;
}

std::function<void()> enablePrivileges(const std::vector<std::string>& names) {
  // Each privilege this call switched on (it was off before); one that was
  // already on stays on afterwards, as whoever switched it on expects.
  std::vector<platform::Privilege> switched;
  for (const std::string& name : names) {
    auto p = platform::LookupPrivilege(name);
    if (!p) continue;
    auto before = platform::SetPrivilege(*p, true);
    if (before && !*before) switched.push_back(*p);
  }
  return [switched] {
    for (platform::Privilege p : switched) (void)platform::SetPrivilege(p, false);
  };
}

Status unrouteOffline(const AccountRoute& entry) {
  auto hive = profileHive(entry.SID);
  if (!hive) return Fail(hive.error());
  auto release = enablePrivileges({"SeBackupPrivilege", "SeRestorePrivilege"});
  const std::string mount = std::string(kOfflinePrefix) + entry.SID;
  (void)regUnload(mount);  // a mount an interrupted earlier attempt left behind
  if (auto st = regLoad(mount, *hive); !st) {
    release();
    return Fail(Wrapf(st.error(), "opening {}'s saved profile", entry.Name));
  }
  AccountRoute offline = entry;
  offline.SID = mount;
  Status restored = unrouteAccount(offline);
  Status unloaded = regUnload(mount);
  release();
  if (!restored) return restored;
  if (!unloaded) return Fail(Wrapf(unloaded.error(), "closing {}'s saved profile", entry.Name));
  return Ok();
}

}  // namespace brisel::webproxy
