// The notices-sent record: notices-sent.txt in the per-user Brisel folder,
// one key per line, only ever appended, so a once-only notice (a new
// version, an urgent message, a time limit's warning) is shown once even
// across restarts. The keys shown are kept in memory as well, so a record
// that cannot be written does not bring the same notice back every look
// while this process lives.
// Thread safety: safe for concurrent use; appends from several processes
// interleave whole lines, and a reader that misses a just-written key only
// shows a notice once more.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::ui {

// The record's path: the local application data folder, Brisel,
// notices-sent.txt. Error: "locating the local application data directory:
// <cause>".
[[nodiscard]] Result<std::string> NoticeFile();

class NoticesSent {
 public:
  // path: where the record lives, or why it could not be located.
  explicit NoticesSent(Result<std::string> path);

  // Whether the key was shown: in this process, or in the record. Where the
  // record cannot be located, every key counts as shown, since nothing
  // could be recorded.
  bool Sent(std::string_view key);
  // Records a key shown; a write failure is logged and the key is still
  // remembered by this process.
  void Mark(std::string_view key);

 private:
  bool located_;
  std::string path_;
  std::mutex mu_;  // guards shown_
  std::set<std::string, std::less<>> shown_;
};

}  // namespace brisel::ui
