#include "internal/platform/sim_store.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// A base error (with an errno) as a platform error with the Windows code.
Error AsWinError(const Error& err, std::string_view context) {
  uint32_t code = kErrorInvalidFunction;
  if (const SysError* se = As<SysError>(err)) code = CodeFromErrno(se->errno_value);
  return Wrapf(WinErr(code), "{}: {}", context, err.Message());
}

// How long a change waits for a profile hive another process is changing
// before it counts the hive as in use (Windows answers at once).
constexpr Duration kHiveWait = Second * 5;

// A store named by an absolute path is a hive file in a person's profile
// folder, which that person owns: a lock file beside it could be replaced
// and held by them, stalling every administrator's change to any hive after
// theirs. Its lock lives under the machine root instead, named by the file.
bool InProfile(const std::string& relative) { return !relative.empty() && relative[0] == '/'; }

// The name FileLock takes for a profile hive: its lock is this plus ".lock".
std::string HiveLockedFile(const std::string& hive) {
  Sha256Sum sum = Sha256Of(hive);
  return JoinPath(SimRoot(), "registry/hive-locks/" +
                                 HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 16)));
}

// The store's lock: only the account that made it (or an administrator)
// can open it, so nobody else can hold it and stall the machine. A profile
// hive's wait is bounded: past it the hive is in use (32).
Result<FileLock> AcquireLock(const std::string& relative, const std::string& path) {
  if (InProfile(relative)) {
    auto lock = FileLock::For(HiveLockedFile(path), kHiveWait);
    if (!lock && Is(lock.error(), ErrLockHeld)) {
      return Fail(Wrapf(WinErr(kErrorSharingViolation), "the hive {} is in use", Quote(path)));
    }
    if (!lock) return Fail(AsWinError(lock.error(), "locking a hive"));
    return lock;
  }
  auto lock = FileLock::For(path);
  if (!lock) return Fail(AsWinError(lock.error(), "locking machine state"));
  return lock;
}

}  // namespace

std::string HiveLockPath(const std::string& hive_file) { return FileLock::PathFor(HiveLockedFile(hive_file)); }

std::string SimStore::Path() const {
  if (!relative_.empty() && relative_[0] == '/') return relative_;
  std::string root = SimRoot();
  return root.empty() ? "" : JoinPath(root, relative_);
}

Result<Json> SimStore::Load() const {
  std::string path = Path();
  if (path.empty()) return Fail(Errorf("the simulated machine has no root (set BRISEL_SIM_ROOT)"));
  auto text = ReadFile(path);
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return Json::object();
    return Fail(AsWinError(text.error(), "reading machine state"));
  }
  auto j = ParseJSON(*text);
  if (!j) return Fail(Wrapf(WinErr(kErrorInvalidData), "machine state {} is damaged: {}", Quote(path),
                            j.error().Message()));
  if (!j->is_object()) return Fail(Wrapf(WinErr(kErrorInvalidData), "machine state {} is damaged", Quote(path)));
  return std::move(*j);
}

Status SimStore::Update(const std::function<Status(Json&)>& change) const {
  std::string path = Path();
  if (path.empty()) return Fail(Errorf("the simulated machine has no root (set BRISEL_SIM_ROOT)"));
  // A folder of the machine's state (C:\registry, C:\security, ...) that
  // leads outside the machine is never written, nor is a lock made there.
  if (Status st = CheckInsideMachine(DirName(path)); !st) return st;
  if (InProfile(relative_)) {
    if (Status st = CheckInsideMachine(DirName(HiveLockedFile(path))); !st) return st;
  }
  if (auto st = MakeDirs(DirName(path)); !st) return Fail(AsWinError(st.error(), "creating machine state"));
  auto lock = AcquireLock(relative_, path);
  if (!lock) return Fail(lock.error());
  auto state = Load();
  if (!state) return Fail(state.error());
  if (auto st = change(*state); !st) return st;
  if (auto st = WriteFileAtomic(path, IndentJSON(*state)); !st) {
    return Fail(AsWinError(st.error(), "saving machine state"));
  }
  return Ok();
}

}  // namespace brisel::platform
