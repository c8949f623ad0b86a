// One shard of the response cache (see cache.h): a byte arena used as a
// ring of records, the oldest at the tail giving way to new ones at the
// head, and a linear-probing index of 8-byte slots (a 32-bit hash tag and
// the record's offset plus one; 0 is an empty slot). The index holds at
// most three quarters of its slots.
// The budget only bounds the shard: the arena is taken in 64 KiB pieces
// as the head first reaches them, and the index starts small and doubles
// as entries come, so a budget far past what the machine has costs only
// what the answers stored take. A piece or a larger index the system
// refuses ends the growth there: the shard then works within what it has.
// Once full, storing and finding allocate nothing.
// A record, 4-byte aligned and never across two pieces: its length (2
// bytes; 0 marks the rest of its piece as unused), the key's length with a
// dead bit (2), the TTL in seconds (4), when it was stored in ms (8), the
// key, the answer header less its ID (10) and the answer's records after
// the question.
// Thread safety: the caller holds mu for every other call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/dnsproxy/cache.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

inline constexpr size_t kCacheRecordHead = 16;  // a record's fixed fields
inline constexpr size_t kCacheAnswerHead = 10;  // the answer header less its ID

class Cache::Shard {
 public:
  static constexpr size_t kHead = kCacheRecordHead;
  static constexpr size_t kAnswerHead = kCacheAnswerHead;

  mutable std::mutex mu;

  // Splits budget bytes between the arena and the index (at most
  // kMaxShardBytes); allocates only a small first index.
  void Init(int64_t budget);
  // The record's length for a key and an answer body, 0 if it cannot fit.
  size_t RecordSize(size_t key_len, size_t body_len) const;
  // Copies the live answer for key into out (header with ID 0, the
  // question from the key, the records) and the seconds it has been held.
  // An expired one is removed. False on a miss.
  bool Find(uint32_t tag, const std::string& key, int64_t now_ms, Packet* out, int64_t* held_s);
  // Stores an answer (its header bytes 2-11 and body), replacing any for
  // the same key and pushing out the oldest records until it fits.
  void Store(uint32_t tag, const std::string& key, const uint8_t* head, std::span<const uint8_t> body,
             uint32_t ttl, int64_t now_ms);

  size_t Count() const { return count_; }
  int64_t LiveBytes() const { return live_bytes_ + static_cast<int64_t>(count_ * sizeof(Slot)); }
  // The bytes taken from the system now: the arena's pieces and the index.
  int64_t Allocated() const;

  static constexpr int64_t kMaxShardBytes = kMaxBytes / kShards;
  // The arena's pieces: one record always fits in one.
  static constexpr size_t kPieceShift = 16, kPiece = size_t{1} << kPieceShift;

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t at = 0;  // the record's offset plus one; 0: empty
  };
  size_t Mask() const { return slots_ - 1; }
  uint8_t* Rec(size_t off) { return pieces_[off >> kPieceShift].get() + (off & (kPiece - 1)); }
  // The end of the piece holding off (the arena's end for the last one).
  size_t PieceEnd(size_t off) const;
  // Where a record of step bytes goes: the head, or the next piece's start
  // (0 after the last) when the rest of the head's piece is too short.
  size_t Landing(size_t step) const;
  size_t SlotOf(uint32_t tag, const std::string& key);
  void EraseSlot(size_t i);
  void EvictTail();
  bool Room(size_t step) const;
  size_t Place(size_t step);
  // Doubles the index up to its budget; false when it may not or cannot.
  bool GrowIndex();
  // Takes the pieces the head's and the landing's positions lie in from
  // the system. A piece refused ends the arena before it; false then, so
  // the caller looks for room again.
  bool Backed(size_t step);
  bool TakePiece(size_t i);

  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
  std::unique_ptr<Slot[]> index_;
  size_t arena_size_ = 0, slots_ = 0, max_slots_ = 0;
  size_t head_ = 0, tail_ = 0, used_ = 0;  // ring positions and bytes between
  size_t count_ = 0;
  int64_t live_bytes_ = 0;
};

}  // namespace brisel::dnsproxy
