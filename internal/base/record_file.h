// A JSON record on disk, kept the way every record of what Brisel changed
// on the machine is kept: read (a missing file is its own error), parsed,
// decoded, its version checked (another version is refused, never guessed
// at); written indented and atomically, with a hook run on the complete
// temporary before it takes the record's place (who may change it); and,
// where the caller says so, a damaged one moved aside. A record's format
// says what it is called in errors, so each keeps its own words.
// Every write and move aside runs under the record's lock (FileLock), and a
// caller that reads, changes and writes a record back holds that lock from
// the read to the write (LockRecord), so the engine and a command changing
// one record at once never lose each other's change.
// Thread safety: the functions are safe for concurrent use, also by several
// threads and processes on one path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/json.h"

namespace brisel {

struct RecordFile {
  // What the record is called in errors: "reading <noun>: <cause>",
  // "parsing <noun> <path>: <cause>", "moving the damaged <noun> aside".
  std::string_view noun;
  // The error when there is no file.
  const ErrorKind* missing = nullptr;
  // The one version read: "<versionNoun> <path> has version N, want V".
  // 0 when the record keeps none (or its decoder checks it).
  int version = 0;
  std::string_view versionNoun = "snapshot";
  // The kinds of a record that cannot be decoded and of one of another
  // version; null leaves those errors without a kind.
  const ErrorKind* undecodable = nullptr;
  const ErrorKind* otherVersion = nullptr;
  // Read as a regular file of at most this many bytes (a planted pipe or
  // device is refused, never read); 0 reads whatever the path opens.
  size_t maxBytes = kMaxSettingsFileBytes;
  // What a failed write says it was doing; an empty writing leaves the
  // write's own error.
  std::string_view makingFolder = "creating the snapshot directory";
  std::string_view writing = "writing the snapshot";
  // What a record's lock held too long says another process is changing;
  // empty names the noun.
  std::string_view changing = {};
  // "<", ">" and "&" inside texts written as Unicode escapes (HTMLSafeJSON),
  // for a record whose texts came from elsewhere and that a page may show.
  bool htmlSafe = false;
  // The text ends with a new line, for a record whose format always had one.
  bool finalNewline = false;
  // Written without white space, for a record whose format always was.
  bool compact = false;
  // Readable and writable by its owner only, for a record that holds a
  // secret or names what the owner visited.
  bool ownerOnly = false;
};

// How long a record's lock is waited for: an engine step must never hang
// on a record another process keeps locked.
inline constexpr Duration kRecordLockWait = Second * 10;

// The record's lock, held while the value lives, its folder made first;
// an empty path (no record kept) locks nothing.
// Errors: the lock's, and "another process has been changing <changing>
// for 10 seconds (<lock file> is held)" of kind ErrLockHeld.
[[nodiscard]] Result<FileLock> LockRecord(const RecordFile& f, const std::string& path);

// The record's JSON, or the errors above.
[[nodiscard]] Result<Json> ReadRecordJSON(const RecordFile& f, const std::string& path);
// "parsing <noun> <path>: <cause>", of the undecodable kind when there is one.
Error RecordUndecodable(const RecordFile& f, const std::string& path, const Error& cause);
// Ok when have is f.version.
[[nodiscard]] Status CheckRecordVersion(const RecordFile& f, const std::string& path, int have);

// Read, decoded, and its Version member checked when T has one and the
// format names a version.
template <class T>
[[nodiscard]] Result<T> LoadRecord(const RecordFile& f, const std::string& path, Result<T> (*decode)(const Json&)) {
  auto j = ReadRecordJSON(f, path);
  if (!j) return Fail(j.error());
  Result<T> v = decode(*j);
  if (!v) return Fail(RecordUndecodable(f, path, v.error()));
  if constexpr (requires { v->Version; }) {
    if (Status st = CheckRecordVersion(f, path, v->Version); !st) return Fail(st.error());
  }
  return v;
}

// j written indented or compact (with a final newline only when the format
// says so) in path's place, its folder
// made first, under the record's lock; protect (may be null) runs on the
// temporary.
[[nodiscard]] Status SaveRecord(const RecordFile& f, const std::string& path, const Json& j,
                                std::function<Status(const std::string&)> protect);

// The record renamed to "<path>.damaged" under its lock; that name.
[[nodiscard]] Result<std::string> MoveRecordAside(const RecordFile& f, const std::string& path);

}  // namespace brisel
