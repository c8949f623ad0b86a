// The known folders and the rules every program shares: this person's
// folder, the settings file, files of the machine folder and beside others.
#include "internal/base/file.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/platform/folders.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::layoutdirs {

Result<std::string> UserDir() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return dir;
}

Result<std::string> UserPath(layout::File file) {
  auto dir = UserDir();
  if (!dir) return Fail(dir.error());
  return layout::PathIn(*dir, file);
}

Result<std::string> MachinePath(layout::File file) {
  auto dir = winsvc::MachineDataDir();
  if (!dir) return Fail(dir.error());
  return layout::PathIn(*dir, file);
}

std::string Beside(const std::string& path, layout::File file) { return layout::PathIn(DirName(path), file); }

Result<std::string> SettingsPath(bool service_here, bool elevated) {
  auto machine = MachinePath(layout::File::kSettings);
  if (!machine) return Fail(machine.error());
  if (service_here || elevated || FileExists(*machine)) return machine;
  return UserPath(layout::File::kSettings);
}

}  // namespace brisel::layoutdirs
