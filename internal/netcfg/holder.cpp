// Telling a live engine's record from a leftover one: the engine that took
// the machine's DNS holds a lock beside the record for as long as it has
// it, and the system lets go of that lock however the engine ends. Neither
// the program's file name (any copy of the engine may be named anything)
// nor the record's process id (reused once that process has ended) tells
// an engine from something else.
#include "internal/base/file.h"
#include "internal/netcfg/snapshot.h"
#include "internal/platform/desktop.h"

namespace brisel::netcfg {

std::string HolderMarkPath(const std::string& snapshot_path) { return snapshot_path + ".held"; }

bool HeldByRunningEngine(const std::string& snapshot_path, const Snapshot& s) {
  if (s.PID == platform::CurrentProcessId()) return false;
  return LockFileHeld(HolderMarkPath(snapshot_path));
}

std::optional<int64_t> MarkHolder(const std::string& snapshot_path) {
  if (!LockFileHeld(HolderMarkPath(snapshot_path))) return std::nullopt;
  auto s = LoadSnapshot(snapshot_path);
  return s ? s->PID : 0;
}

}  // namespace brisel::netcfg
