// Where the interface finds the engine's files: where the service keeps
// them when they are there, else where a console run by this person does.
#include "internal/base/file.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::layoutdirs {

Result<std::string> ReaderStorePath(const std::string& chosen_db) {
  if (!chosen_db.empty()) return chosen_db;
  if (auto machine = MachinePath(layout::File::kStatsDatabase); machine && FileExists(*machine)) return machine;
  return UserPath(layout::File::kStatsDatabase);
}

std::string ReaderRecordPath(const std::string& chosen_db, layout::File file) {
  if (!chosen_db.empty()) return Beside(chosen_db, file);
  if (auto user = UserPath(file)) return winsvc::SharedRecordPath(*user);
  return MachinePath(file).value_or("");
}

std::string ReaderListsDir() {
  if (auto machine = winsvc::MachineDataDir()) {
    const std::string dir = JoinPath(*machine, "lists");
    if (FileExists(dir)) return dir;
  }
  auto cache = winsvc::UserListCacheDir();
  return cache ? *cache : "";
}

}  // namespace brisel::layoutdirs
