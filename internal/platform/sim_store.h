// One JSON file of simulated machine state under the machine root (the
// security descriptors, the script, later the registry and services...).
// A change reads, modifies and replaces the file atomically while holding
// "<name>.lock" exclusively, so two processes never interleave a write;
// a read takes the file as it is (it is only ever replaced whole). A hive
// file in a profile folder (named by an absolute path) is locked under the
// machine root instead, "registry/hive-locks/<hash of its path>.lock", where its
// account can neither replace nor hold the lock; a change that waits 5 s
// for it fails with 32 (the hive is in use).
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::platform {

class SimStore {
 public:
  // A store at <machine root>/<relative>, e.g. "security/descriptors.json".
  // The root is read when the store is used, not when it is made. An
  // absolute native path names a file anywhere (an offline registry hive).
  explicit SimStore(std::string relative) : relative_(std::move(relative)) {}

  // The file's path under the current machine root.
  std::string Path() const;

  // The current state; an empty object when the file does not exist yet.
  [[nodiscard]] Result<Json> Load() const;

  // Calls `change` on the current state under the lock; when it succeeds
  // the result replaces the file atomically. A failing change leaves the
  // file as it was and its error is returned.
  [[nodiscard]] Status Update(const std::function<Status(Json&)>& change) const;

 private:
  std::string relative_;
};

}  // namespace brisel::platform
