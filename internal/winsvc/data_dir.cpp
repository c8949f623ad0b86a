#include "internal/winsvc/data_dir.h"

#include "internal/base/file.h"
#include "internal/platform/folders.h"

namespace brisel::winsvc {

Result<std::string> MachineDataDir() {
  auto program_data = platform::KnownFolderPath(platform::KnownFolder::kProgramData);
  if (!program_data) return Fail(Wrapf(program_data.error(), "locating ProgramData"));
  return JoinPath(*program_data, "Brisel");
}

Result<std::string> UserListCacheDir() {
  auto base = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData);
  if (!base) return Fail(Wrapf(base.error(), "locating cache dir"));
  return JoinPath(JoinPath(*base, "Brisel"), "lists");
}

std::string SharedRecordPath(const std::string& userPath) {
  auto dir = MachineDataDir();
  if (!dir) return userPath;
  const std::string machine = JoinPath(*dir, BaseName(userPath));
  if (!FileExists(machine) && FileExists(userPath)) return userPath;
  return machine;
}

}  // namespace brisel::winsvc
