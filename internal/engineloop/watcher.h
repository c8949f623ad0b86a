// The settings watcher: polls the settings file, looks at its size and
// modification time first and reads it only when those moved (and only a
// regular file under the settings size limit), decides by its content
// (SHA-256, size, existence) whether it really changed, reloads and
// validates it, and hands the change application one config::Change at a
// time. The engine resets it after writing the file itself, so its own
// writes are not taken for edits. A file that does not load is reported
// once and the settings in force stay.
// Thread safety: Run is one background task; Reset, Reload and dirty may be
// called from other tasks. mu_ is held only while current_, fp_ and
// interval_ are read or written, never while onChange runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

// What the file's status says without reading it: a file whose stamp has
// not moved has not changed, so it is not read again.
struct Stamp {
  uint64_t Dev = 0, Ino = 0;
  int64_t Size = 0;
  int64_t MTimeNs = 0;
  bool Regular = false;
  bool operator==(const Stamp&) const = default;
};

// What the watcher compares: the content (Hash, Size, Exists) and the stamp
// it was taken at. Two fingerprints of files that were read are equal when
// their content is; a file that is not read (no regular file, over the size
// limit) has a zero hash and is told apart by its stamp, so each new such
// file is reported once. A missing file has the zero fingerprint.
struct Fingerprint {
  std::array<uint8_t, 32> Hash{};
  int64_t Size = 0;
  bool Exists = false;
  bool Read = false;  // the content was read and hashed
  Stamp At;
  bool operator==(const Fingerprint& o) const {
    if (Hash != o.Hash || Size != o.Size || Exists != o.Exists || Read != o.Read) return false;
    return Read || !Exists || At == o.At;
  }
};

// The file's fingerprint; reads the file only when it is a regular file
// under the settings size limit (base::kMaxSettingsFileBytes), opened
// without blocking.
Fingerprint FingerprintOf(const std::string& path);

class Watcher {
 public:
  // The one constructor: the settings in force, the fingerprint taken
  // before they were loaded, and the clock a change is judged at (the
  // loops'; null is the real clock). The polling period is 2 seconds.
  Watcher(std::string path, config::Config current, Fingerprint fp, const Clock* clock = nullptr);

  // Polls until ctx ends: every period, when the file is dirty, Reload;
  // a failure is logged ("settings file is invalid; keeping the previous
  // settings"), a change logged ("settings changed") and handed to
  // onChange (may be empty) on this task before the next tick.
  void Run(const Context& ctx, const std::function<void(config::Change)>& onChange);

  // Reloads the file: a change (nullopt when the settings are written
  // alike; a time rewritten only in another zone is a change), or
  // the load error (the new fingerprint is kept, so the same content is
  // reported once). A missing file reads as the defaults.
  [[nodiscard]] Result<std::optional<config::Change>> Reload();
  // Whether the file's fingerprint differs from the one last taken. The
  // file is not read while its stamp stays as it was.
  bool dirty() const;
  // Takes the settings the engine wrote itself and the file's fingerprint now.
  void Reset(const config::Config& c);
  // Takes c as the settings in force and has the next poll read the file
  // again: what the file holds beyond c (another writer's edit the engine's
  // own write kept) is reported then as a change from c.
  void Reread(const config::Config& c);
  // Puts c into the file in place of the content last read, and takes c as
  // the settings the file holds, so a later edit is judged against c. When
  // the file moved since the last read (someone saved meanwhile), it is left
  // alone: that edit is neither overwritten nor taken for the engine's own
  // write, and the next poll reports it. Returns whether it wrote.
  [[nodiscard]] Result<bool> WriteBack(const config::Config& c);
  // The polling period; zero or negative means 2 seconds.
  void SetInterval(Duration d);
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  const Clock& clock_;
  mutable std::mutex mu_;
  config::Config current_;  // under mu_
  mutable Fingerprint fp_;  // under mu_; dirty() renews its stamp
  Duration interval_;       // under mu_
};

}  // namespace brisel::engineloop
