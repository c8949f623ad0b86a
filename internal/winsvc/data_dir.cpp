#include "internal/winsvc/data_dir.h"

#include "internal/base/file.h"
#include "internal/platform/folders.h"

namespace brisel::winsvc {

Result<std::string> MachineDataDir() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kProgramData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating ProgramData"));
  return dir;
}

Result<std::string> UserListCacheDir() {
  auto base = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData, "Brisel");
  if (!base) return Fail(Wrapf(base.error(), "locating cache dir"));
  return JoinPath(*base, "lists");
}

std::string SharedRecordPath(const std::string& userPath) {
  auto dir = MachineDataDir();
  if (!dir) return userPath;
  const std::string machine = JoinPath(*dir, BaseName(userPath));
  if (!FileExists(machine) && FileExists(userPath)) return userPath;
  return machine;
}

}  // namespace brisel::winsvc
