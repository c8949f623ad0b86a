#include "internal/dnsproxy/cache_shard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "internal/dnsproxy/probing.h"

namespace brisel::dnsproxy {

namespace {

constexpr uint16_t kDead = 0x8000;

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// A record's fields, read in place.
struct RecordView {
  uint8_t* p;
  size_t Len() const { return Load16(p); }
  size_t Step() const { return (Len() + 3) & ~size_t{3}; }
  size_t KeyLen() const { return Load16(p + 2) & ~kDead; }
  bool Dead() const { return Load16(p + 2) & kDead; }
  void Kill() { Store16(p + 2, static_cast<uint16_t>(Load16(p + 2) | kDead)); }
  uint32_t TTL() const {
    uint32_t v;
    std::memcpy(&v, p + 4, sizeof v);
    return v;
  }
  int64_t Stored() const {
    int64_t v;
    std::memcpy(&v, p + 8, sizeof v);
    return v;
  }
  uint8_t* Key() const { return p + kCacheRecordHead; }
  uint8_t* AnswerHead() const { return Key() + KeyLen(); }
  uint8_t* Body() const { return AnswerHead() + kCacheAnswerHead; }
  size_t BodyLen() const { return Len() - kCacheRecordHead - KeyLen() - kCacheAnswerHead; }
};

}  // namespace

// A quarter of the budget at most goes to the index: one slot for every
// 32 bytes of budget keeps it under half full at typical answer sizes.
void Cache::Shard::Init(int64_t budget) {
  if (budget > kMaxShardBytes) budget = kMaxShardBytes;
  max_slots_ = 8;
  while (static_cast<int64_t>(max_slots_ * 2 * 32) <= budget) max_slots_ *= 2;
  const int64_t arena = budget - static_cast<int64_t>(max_slots_ * sizeof(Slot));
  // Whole pieces once there is more than one, so a record that does not fit
  // in the rest of a piece always fits at the start of the next.
  const size_t bytes = arena > 0 ? static_cast<size_t>(arena) : 0;
  arena_size_ = bytes > kPiece ? bytes & ~(kPiece - 1) : bytes & ~size_t{3};
  slots_ = std::min<size_t>(max_slots_, 64);
  index_ = std::make_unique<Slot[]>(slots_);
}

int64_t Cache::Shard::Allocated() const {
  int64_t n = static_cast<int64_t>(slots_ * sizeof(Slot));
  for (size_t i = 0; i < pieces_.size(); i++) n += static_cast<int64_t>(std::min(kPiece, arena_size_ - i * kPiece));
  return n;
}

size_t Cache::Shard::RecordSize(size_t key_len, size_t body_len) const {
  const size_t len = kHead + key_len + kAnswerHead + body_len;
  if (len > 0xFFF0 || ((len + 3) & ~size_t{3}) > std::min(kPiece, arena_size_)) return 0;
  return len;
}

size_t Cache::Shard::PieceEnd(size_t off) const {
  return std::min(((off >> kPieceShift) + 1) << kPieceShift, arena_size_);
}

size_t Cache::Shard::Landing(size_t step) const {
  if (used_ == 0) return 0;
  if (PieceEnd(head_) - head_ >= step) return head_;
  return PieceEnd(head_) == arena_size_ ? 0 : PieceEnd(head_);
}

bool Cache::Shard::GrowIndex() {
  if (slots_ >= max_slots_) return false;
  const size_t n = slots_ * 2;
  std::unique_ptr<Slot[]> grown(new (std::nothrow) Slot[n]());
  if (!grown) {
    max_slots_ = slots_;  // the system has no more for it: work within this one
    return false;
  }
  for (size_t i = 0; i < slots_; i++) {
    if (index_[i].at == 0) continue;
    size_t j = index_[i].tag & (n - 1);
    while (grown[j].at != 0) j = (j + 1) & (n - 1);
    grown[j] = index_[i];
  }
  index_ = std::move(grown);
  slots_ = n;
  return true;
}

bool Cache::Shard::TakePiece(size_t i) {
  while (pieces_.size() <= i) {
    const size_t k = pieces_.size();
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[std::min(kPiece, arena_size_ - k * kPiece)]);
    try {
      if (piece) pieces_.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
    }
    if (pieces_.size() > k) continue;
    // The arena ends where the system stopped giving. The ring never
    // wrapped while a piece was still to come, so nothing lies past here.
    arena_size_ = k * kPiece;
    if (head_ >= arena_size_) head_ = 0;
    if (used_ == 0) head_ = tail_ = 0;
    return false;
  }
  return true;
}

bool Cache::Shard::Backed(size_t step) {
  const size_t at = used_ == 0 ? 0 : head_;
  return TakePiece(at >> kPieceShift) && TakePiece(Landing(step) >> kPieceShift);
}

size_t Cache::Shard::SlotOf(uint32_t tag, const std::string& key) {
  size_t i = tag & Mask();
  for (; index_[i].at != 0; i = (i + 1) & Mask()) {
    if (index_[i].tag != tag) continue;
    const RecordView r{Rec(index_[i].at - 1)};
    if (r.KeyLen() == key.size() && std::memcmp(r.Key(), key.data(), key.size()) == 0) return i;
  }
  return i;
}

void Cache::Shard::EraseSlot(size_t i) {
  RecordView r{Rec(index_[i].at - 1)};
  r.Kill();
  live_bytes_ -= static_cast<int64_t>(r.Step());
  count_--;
  EraseShifting(
      i, Mask(), [&](size_t j) { return index_[j].at != 0; }, [&](size_t j) { return index_[j].tag & Mask(); },
      [&](size_t from, size_t to) { index_[to] = index_[from]; }, [&](size_t j) { index_[j] = Slot{}; });
}

// Drops the oldest record (or the unused end of its piece before it).
void Cache::Shard::EvictTail() {
  RecordView r{Rec(tail_)};
  if (r.Len() == 0) {
    const size_t end = PieceEnd(tail_);
    used_ -= end - tail_;
    tail_ = end == arena_size_ ? 0 : end;
  } else {
    if (!r.Dead()) {
      const std::string_view key(reinterpret_cast<const char*>(r.Key()), r.KeyLen());
      const auto tag = static_cast<uint32_t>(std::hash<std::string_view>{}(key));
      size_t i = tag & Mask();
      while (index_[i].at != tail_ + 1) i = (i + 1) & Mask();
      EraseSlot(i);
    }
    used_ -= r.Step();
    tail_ += r.Step();
    if (tail_ == arena_size_) tail_ = 0;
  }
  if (used_ == 0) head_ = tail_ = 0;
}

// Whether step bytes can be written where they land: the free bytes run
// from the head round to the tail, and a record that does not fit in the
// rest of the head's piece leaves that rest unused.
bool Cache::Shard::Room(size_t step) const {
  if (used_ == 0) return step <= PieceEnd(0);
  const size_t at = Landing(step);
  const size_t skip = at == head_ ? 0 : PieceEnd(head_) - head_;
  return arena_size_ - used_ >= skip + step;
}

size_t Cache::Shard::Place(size_t step) {
  if (used_ == 0) head_ = tail_ = 0;
  if (const size_t at = Landing(step); at != head_) {
    Store16(Rec(head_), 0);  // the rest of the piece is unused
    used_ += PieceEnd(head_) - head_;
    head_ = at;
  }
  const size_t off = head_;
  head_ += step;
  used_ += step;
  if (head_ == arena_size_) head_ = 0;
  return off;
}

bool Cache::Shard::Find(uint32_t tag, const std::string& key, int64_t now_ms, Packet* out, int64_t* held_s) {
  if (count_ == 0) return false;
  const size_t i = SlotOf(tag, key);
  if (index_[i].at == 0) return false;
  const RecordView r{Rec(index_[i].at - 1)};
  if (r.Stored() + int64_t{r.TTL()} * 1000 <= now_ms) {
    EraseSlot(i);
    return false;
  }
  const size_t question = r.KeyLen() - 1;  // the key less its DO/CD byte
  out->resize(kHeaderSize + question + r.BodyLen());
  uint8_t* o = out->data();
  o[0] = o[1] = 0;
  std::memcpy(o + 2, r.AnswerHead(), kAnswerHead);
  std::memcpy(o + kHeaderSize, r.Key(), question);
  std::memcpy(o + kHeaderSize + question, r.Body(), r.BodyLen());
  *held_s = (now_ms - r.Stored()) / 1000;
  return true;
}

void Cache::Shard::Store(uint32_t tag, const std::string& key, const uint8_t* head, std::span<const uint8_t> body,
                         uint32_t ttl, int64_t now_ms) {
  const size_t len = RecordSize(key.size(), body.size());
  if (len == 0) return;
  const size_t step = (len + 3) & ~size_t{3};
  if (count_ > 0) {
    if (const size_t i = SlotOf(tag, key); index_[i].at != 0) EraseSlot(i);
  }
  if (count_ + 1 > slots_ * 3 / 4) GrowIndex();
  do {
    while (used_ > 0 && (!Room(step) || count_ + 1 > slots_ * 3 / 4)) EvictTail();
    if (!Room(step)) return;  // nothing of the arena could be had
  } while (!Backed(step));
  const size_t off = Place(step);
  uint8_t* p = Rec(off);
  Store16(p, static_cast<uint16_t>(len));
  Store16(p + 2, static_cast<uint16_t>(key.size()));
  std::memcpy(p + 4, &ttl, sizeof ttl);
  std::memcpy(p + 8, &now_ms, sizeof now_ms);
  const RecordView r{p};
  std::memcpy(r.Key(), key.data(), key.size());
  std::memcpy(r.AnswerHead(), head, kAnswerHead);
  if (!body.empty()) std::memcpy(r.Body(), body.data(), body.size());
  size_t i = tag & Mask();
  while (index_[i].at != 0) i = (i + 1) & Mask();
  index_[i] = Slot{tag, static_cast<uint32_t>(off + 1)};
  count_++;
  live_bytes_ += static_cast<int64_t>(step);
}

}  // namespace brisel::dnsproxy
