// The record of every extension policy change the manager made,
// "extension-snapshot.json": the list slots it holds, the prior state of
// every single value it changed and the keys it created, so that a restore
// can undo all of it, also after a crash or from another process. Format
// (two-space JSON, keys in this order, no newline at the end): version (1),
// applied_at, lists [{key, name, value}], values [{key, name, prior,
// had_value}], keys_created, found [{key, name, value}]; empty members are
// left out.
// Thread safety: values only; the file is replaced atomically, so readers in
// other processes see the old or the new record whole.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/extrules/extrules.h"

namespace brisel::extguard {

inline constexpr ErrorKind ErrNoSnapshot{"no extension-policy snapshot"};

// One list slot this program holds.
struct ListEntry {
  std::string Key{};    // the list key below HKEY_LOCAL_MACHINE
  std::string Name{};   // the slot name
  std::string Value{};  // the entry text
  bool operator==(const ListEntry&) const = default;
};

// One value as it was before this program first changed it.
struct ValueEntry {
  std::string Key{};
  std::string Name{};
  std::string Prior{};    // left out when empty
  bool HadValue = false;  // false: the value was absent, a restore deletes it
  bool operator==(const ValueEntry&) const = default;
};

struct Snapshot {
  int Version = 1;
  Time AppliedAt{};
  std::vector<ListEntry> Lists{};
  std::vector<ValueEntry> Values{};
  std::vector<std::string> KeysCreated{};  // parents before children
  // Entries of the catalogue that someone else put in a list (an
  // administrator's own force-install), as the last apply saw them: they are
  // never released, whatever this program's rules say. One taken away is
  // forgotten at the next apply.
  std::vector<ListEntry> Found{};

  bool Empty() const { return Lists.empty() && Values.empty() && KeysCreated.empty(); }
  // Whether the entry text in the list key is recorded as someone else's
  // (key and text compared without case, blanks trimmed).
  bool found(const std::string& key, const std::string& text) const;
  // Whether this program recorded holding the entry text in the list key.
  bool holds(const std::string& key, const std::string& text) const;
  // Writes the record atomically; an empty path writes nothing. Errors:
  // "creating the snapshot directory: <cause>", "writing the snapshot: <cause>".
  [[nodiscard]] Status Save(const std::string& path) const;
  // "extension policy snapshot: nothing recorded", or "extension policy
  // snapshot applied <time>" and one "\n  ..." line per item.
  std::string Describe() const;
  // Whether a recorded entry of the browser's list names the store id.
  bool enforcing(const extrules::BrowserKey& browser, const std::string& store_id) const;
  // Appends the prior unless one is recorded for key and name already.
  void recordValue(const std::string& key, const std::string& name, const std::string& prior, bool had);
  bool operator==(const Snapshot&) const = default;
};

// "extension-snapshot.json" in the folder of the given file.
std::string DefaultSnapshotPath(const std::string& beside);
// Errors: ErrNoSnapshot (no path, no file), "reading the extension-policy
// snapshot: <cause>", "parsing the extension-policy snapshot {:?}: <cause>",
// "snapshot {:?} has version {}, want 1". On error the record is empty.
[[nodiscard]] Result<Snapshot> LoadSnapshot(const std::string& path);
// The record's lock, held while the value lives, by whoever reads the
// record, changes extension policy and writes the record back, so a command and
// the engine doing that at once never lose each other's change. Waits 10
// seconds, then "another process has been changing the extension-policy snapshot for 10
// seconds (<path>.lock is held)".
[[nodiscard]] Result<FileLock> LockSnapshot(const std::string& path);
// A missing file (or no path) is success. Error: "removing the snapshot: <cause>".
[[nodiscard]] Status RemoveSnapshot(const std::string& path);
// The first list, then each entry of the second it does not hold (key and
// value compared without case, slot names exactly).
std::vector<ListEntry> mergeLists(const std::vector<ListEntry>& a, const std::vector<ListEntry>& b);

}  // namespace brisel::extguard
