// A log file that only grows by appending and rotates by size, keeping a
// fixed number of older generations ("brisel.log", "brisel.log.1", ...), and
// a file that receives the report of a crash. The structured logger writes
// each formatted entry through Writer::Write.
// Thread safety: a Writer is safe for concurrent use (one mutex serialises
// Write, rotation and Close). CrashTo touches no state of any Writer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel::logfile {

// Writing to a Writer after Close.
inline constexpr ErrorKind ErrClosed{"file already closed"};

inline constexpr int64_t kDefaultMaxBytes = 4 * 1024 * 1024;
inline constexpr int kDefaultKeep = 2;
// A crash file larger than this is emptied before it is used again.
inline constexpr int64_t kCrashFileLimit = 1024 * 1024;

class Writer {
 public:
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends the entry, rotating first when it would carry a non-empty file
  // past the size limit. A rotation that fails writes the line
  // "logfile: could not rotate: <err>" and the entry into whatever file is
  // open. When the file could not be opened again (during a rotation, or
  // before), each Write tries to open it again first. Returns the bytes
  // written; errors: ErrClosed after Close, the open or write failure.
  [[nodiscard]] Result<size_t> Write(std::string_view entry);
  // Closes the file; no error when it is already closed.
  [[nodiscard]] Status Close();
  const std::string& Path() const { return path_; }

 private:
  friend Result<std::unique_ptr<Writer>> Open(const std::string&, int64_t, int);
  Writer(std::string path, int64_t max_bytes, int keep);
  Status openFile();
  Status rotate();
  std::string generation(int n) const;

  const std::string path_;
  const int64_t maxBytes_;
  const int keep_;
  std::mutex mu_;
  UniqueFd fd_;           // guarded by mu_
  bool closed_ = false;   // guarded by mu_: Close was called
  int64_t size_ = 0;      // guarded by mu_
};

// Creates the file's folder ("creating log directory: <cause>") and opens the
// file for appending ("opening log file {:?}: <cause>"). The file is opened as
// itself, at every reopen too: a symbolic link under its name is never
// followed, and a file with a second name or one that is not a plain file is
// refused, so a link planted in the folder cannot have the log written to a
// file elsewhere. max_bytes <= 0 means 4 MiB; keep <= 0 means 2 older
// generations.
[[nodiscard]] Result<std::unique_ptr<Writer>> Open(const std::string& path, int64_t max_bytes = 0,
                                                   int keep = 0);

// Sends the report of any fatal signal or unhandled exception that ends the
// process to this file as well as to standard error. The file is emptied first
// when it is larger than 1 MiB, else appended to; it is opened as itself, as
// Open's file is (never through a link). Errors: "creating the crash
// file's directory: <cause>", "opening the crash file: <cause>", "sending
// crashes to {}: <cause>".
[[nodiscard]] Status CrashTo(const std::string& path);

}  // namespace brisel::logfile
