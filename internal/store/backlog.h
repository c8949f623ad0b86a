// The writer's backlog: events taken off the queue that cannot be written
// yet (the tallies or the windows are being built, another program holds
// the database's lock), kept in order in a compact form until they can,
// up to a bound in bytes; past it an event is refused, for the caller to
// count as not recorded. The queue holds a few seconds of a person's
// lookups; this holds minutes of them without waiting on the disk.
// Private to the store.
// Thread safety: confined to one thread (the store's writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "internal/decision/decision.h"

namespace brisel::store {

class Backlog {
 public:
  explicit Backlog(size_t maxBytes) : max_(maxBytes) {}

  // Keeps e after everything kept; false (and nothing kept) when that would
  // pass the bound.
  bool Push(const decision::Event& e);
  // Moves the oldest event kept into out, reusing out's buffers; false when
  // none is kept.
  bool Pop(decision::Event& out);
  bool Empty() const { return count_ == 0; }
  uint64_t Size() const { return count_; }
  size_t Bytes() const { return bytes_; }

 private:
  // Events are packed into chunks of about this many bytes; a chunk goes
  // once read, so the memory shrinks as the backlog is written.
  static constexpr size_t kChunk = 256 * 1024;

  const size_t max_;
  std::deque<std::string> chunks_;
  size_t read_ = 0;  // read offset into chunks_.front()
  size_t bytes_ = 0;
  uint64_t count_ = 0;
};

}  // namespace brisel::store
