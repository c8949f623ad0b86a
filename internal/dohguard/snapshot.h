// The record of what the browser policy values held before this system
// wrote them, "doh-snapshot.json", so that every change can be undone value
// by value, also by another process or after a restart. Format (two-space
// JSON, keys in this order): applied_at, browsers [{name, key, values
// [{name, prior, kind, had_value, type, prior_list}], key_created,
// parents_created}] (null when none; type, prior_list and parents_created
// left out when empty),
// version (1), pid (left out when 0); docs/formats.md has the details.
// Thread safety: no state; the file is replaced atomically, so readers in
// other processes see the old or the new record whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/dohtable/dohtable.h"

namespace brisel::dohguard {

inline constexpr ErrorKind ErrNoSnapshot{"no browser policy snapshot on disk"};
// The file is there but this build cannot read its content (not JSON, the
// wrong shape, another version).
inline constexpr ErrorKind ErrUndecodableSnapshot{"browser policy snapshot cannot be decoded"};
// A record of another format version, perhaps from a newer build: it is
// left as it is (never moved aside), so its earlier values are not lost.
inline constexpr ErrorKind ErrSnapshotVersion{"browser policy snapshot has another version"};

// One value as it was before the first write.
struct ValueSnapshot {
  std::string Name{};
  std::string Prior{};  // the earlier data, numbers in decimal, bytes in hex
  dohtable::Kind Kind = dohtable::Kind::String;
  // The value existed; false when it was absent (undoing it deletes it). A
  // record without Type says this only of data other than the wanted data.
  bool HadValue = false;
  // The registry type the value had ("REG_EXPAND_SZ", "REG_QWORD"...), so
  // whatever an administrator set is given back exactly, the wanted data
  // included. Empty in records written before types were kept: those give
  // back Prior by Kind, and a Prior equal to what this system writes there
  // is taken for its own and deleted.
  std::string Type{};
  // The entries of a REG_MULTI_SZ value.
  std::vector<std::string> PriorList{};
  bool operator==(const ValueSnapshot&) const = default;
};

// One policy key.
struct BrowserSnapshot {
  std::string Name{};  // display name from the policy table
  std::string Key{};   // below HKEY_LOCAL_MACHINE; matched to the table exactly
  std::vector<ValueSnapshot> Values{};  // in the order written
  bool KeyCreated = false;              // the key did not exist before
  // The folders above the key created with it, shortest first: removed
  // with it once empty, so no empty key of Brisel's is left behind.
  std::vector<std::string> ParentsCreated{};
  bool operator==(const BrowserSnapshot&) const = default;
};

struct Snapshot {
  Time AppliedAt{};
  std::vector<BrowserSnapshot> Browsers{};
  int Version = 0;  // 1 in a loaded or new snapshot; 0 stands for "none"
  int64_t PID = 0;

  // The number of recorded values over all records.
  int Applied() const;
  // Writes the file atomically (flushed before the rename). Errors:
  // "creating snapshot directory: <cause>", "writing {:?}: <cause>".
  [[nodiscard]] Status Save(const std::string& path) const;
  // "policy snapshot applied <time>", then per record "\n  <name>" (with
  // " (key created by Brisel)") and per value "\n    <name> was {:?}" (a
  // list in brackets; " (<type>)" after a type the table would not write)
  // or "\n    <name> was not set".
  std::string Describe() const;
  bool operator==(const Snapshot&) const = default;
};

// Applied now, version 1, this process's id, no records.
Snapshot newSnapshot();

// Errors: ErrNoSnapshot (missing file), "reading snapshot: <cause>", and of
// kind ErrUndecodableSnapshot "parsing snapshot {:?}: <cause>", and of kind
// ErrSnapshotVersion "snapshot {:?} has version {}, want 1". On error the snapshot is empty.
[[nodiscard]] Result<Snapshot> LoadSnapshot(const std::string& path);
// The record's lock, held while the value lives, by whoever reads the
// record, changes policy values and writes the record back, so a command and
// the engine doing that at once never lose each other's change. Waits 10
// seconds, then "another process has been changing the browser policy for 10
// seconds (<path>.lock is held)".
[[nodiscard]] Result<FileLock> LockSnapshot(const std::string& path);
// A missing file is success. Error: "removing snapshot: <cause>".
[[nodiscard]] Status RemoveSnapshot(const std::string& path);
// Renames an undecodable snapshot to "<path>.damaged" (replacing an older
// one) and returns that path, so a person can still read it. Error:
// "moving the damaged snapshot aside: <cause>".
[[nodiscard]] Result<std::string> MoveAsideDamaged(const std::string& path);
// "Brisel\doh-snapshot.json" in the user's roaming folder. Error:
// "locating config dir: <cause>".
[[nodiscard]] Result<std::string> DefaultSnapshotPath();

}  // namespace brisel::dohguard
