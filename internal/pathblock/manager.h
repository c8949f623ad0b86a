// The folder and file blocks on the machine, kept in line with the
// settings' path rules: each block is recorded in path-snapshot.json (the
// list from before, its protection and the object's identity) before its
// deny entries go on, and a recorded list is put back only on the very
// object it was taken from. An elevated process uses a record only from a
// file that a standard user cannot change.
// Thread safety: Apply and RestoreAll hold a file lock beside the snapshot
// for their duration, so callers in any thread or process run one at a time.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/pathblock/machine.h"

namespace brisel::pathblock {

inline constexpr ErrorKind ErrNoSnapshot{"no path-block snapshot"};
inline constexpr ErrorKind ErrKept{"the path names something else now; record kept"};

inline constexpr const char* kUnderWayBlock = "block";
inline constexpr const char* kUnderWayLift = "lift";

// One block in force, as the snapshot keeps it.
struct Record {
  std::string Path{};      // "path", normal form
  std::string Audience{};  // "audience", "users" or "everyone"
  std::string SDDL{};      // "sddl", the list before the block
  bool Protected = false;  // "protected"
  Time BlockedAt{};        // "blocked_at", RFC 3339 with nanoseconds
  std::string FileID{};    // "file_id", left out when empty
  // "under_way", left out when empty: kUnderWayBlock while the deny entries
  // are being placed, kUnderWayLift while the list is being put back; on
  // disk before the first entry changes, so a block or lift cut short is
  // known for one and settled the next time the blocks are applied.
  std::string UnderWay{};
  bool operator==(const Record&) const = default;
};

// One recorded block as found on the machine.
struct State {
  std::string Path{};
  std::string Audience{};
  bool Denied = false;
  bool Missing = false;
  bool Replaced = false;
  std::string UnderWay{};  // the record's under_way: a block or lift cut short
};

// A rule or record that could not be brought in line, with why.
struct Failure {
  std::string Path;
  Error Err;
};

// path-snapshot.json in the folder of the given file (the statistics
// database, or the -db file).
std::string DefaultSnapshotPath(const std::string& beside);

class Manager {
 public:
  // An empty snapshot path reads and writes no snapshot. The machine is
  // what Check sees; tests pass their own.
  explicit Manager(std::string snapshot_path, pathrules::Machine m = CurrentMachine());

  // Makes the machine carry exactly these blocks. "<snapshot>.lock" is
  // taken first (error "another process has been changing the folder and
  // file blocks for 10 seconds ({:?} is held)"); blocks no longer wanted
  // are restored, new ones recorded, then denied. Each rule and record acts
  // on its own: one that is refused or fails is passed over (a refused
  // rule's record is kept as it is) and named in *failed, the others are
  // brought in line; the error is the one failure's, or "{} of the folder
  // and file blocks could not be brought in line: ..." naming each.
  [[nodiscard]] Status Apply(const std::vector<pathrules::Rule>& rules, std::vector<Failure>* failed = nullptr);
  // One state per record, in record order; no snapshot gives none.
  [[nodiscard]] Result<std::vector<State>> Inspect() const;
  // Restores every record; *settled counts the records settled (restored,
  // or dropped because the path is gone), also on error. Records that fail
  // are kept and the error is "{} path(s) could not be restored".
  [[nodiscard]] Status RestoreAll(int* settled);
  // The records; ErrNoSnapshot when there is no file (or no path), "reading
  // the path-block snapshot: <cause>", "parsing the path-block snapshot
  // {:?}: <cause>".
  [[nodiscard]] Result<std::vector<Record>> LoadSnapshot() const;

  const std::string& SnapshotPath() const { return path_; }

 private:
  // LoadSnapshot, refusing in an elevated process a file a standard user
  // can change (its records would be written back with the restore
  // privilege).
  [[nodiscard]] Result<std::vector<Record>> loadTrusted() const;
  [[nodiscard]] Status save(const std::vector<Record>& records) const;
  // Held by the one process changing the blocks: a command and a running
  // engine may apply the same settings at once, and one must not record as
  // "the list from before" a list the other has just blocked. Bounded, so a
  // lock held by someone else cannot hang the engine. No snapshot path
  // locks nothing.
  [[nodiscard]] Result<FileLock> lockSnapshot() const;
  [[nodiscard]] Result<Record> blockOne(const pathrules::Rule& r, std::vector<Record>* records) const;
  // Restores one record; `all` (holding it at `at`) is saved with the
  // record marked as being lifted before its list changes.
  [[nodiscard]] Status restoreOne(std::vector<Record>& all, std::size_t at) const;
  // Whether the object a record shut may still be shut although its path is
  // gone: an object of the recorded identity lives on elsewhere.
  [[nodiscard]] bool livesOn(const Record& r) const;
  [[nodiscard]] Status checkRecord(const Record& r) const;
  // A wanted record whose object still carries exactly the recorded list
  // (a block interrupted between its record and its deny), or whose block
  // or lift was cut short: denies it now, whole, and clears r's under_way.
  [[nodiscard]] Status finishInterrupted(Record& r) const;

  std::string path_;
  pathrules::Machine m_;
};

}  // namespace brisel::pathblock
