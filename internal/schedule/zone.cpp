#include "internal/schedule/zone.h"

namespace brisel::schedule {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;
// How far either side of a miss the cache looks for the offset to change.
constexpr int kProbeHours = 48;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t OffsetAt(int64_t sec) { return Time::Unix(sec).LocalCivil().offset_seconds; }

LocalMinute FromLocalSeconds(int64_t local) {
  int64_t days = FloorDiv(local, kDay);
  int64_t in_day = local - days * kDay;
  int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  return {static_cast<int>(in_day / 60), weekday};
}

// The first second after `from` (exclusive) up to `to` at which the offset
// is no longer `off`; the offset is known to differ at `to`.
int64_t FirstChange(int64_t from, int64_t to, int64_t off) {
  while (to - from > 1) {
    int64_t mid = from + (to - from) / 2;
    if (OffsetAt(mid) == off) from = mid; else to = mid;
  }
  return to;
}

// The last second from `from` down to `to` (exclusive) whose offset is `off`;
// the offset is known to differ at `to`.
int64_t LastSame(int64_t from, int64_t to, int64_t off) {
  while (from - to > 1) {
    int64_t mid = to + (from - to) / 2;
    if (OffsetAt(mid) == off) from = mid; else to = mid;
  }
  return from;
}

}  // namespace

LocalMinute LocalAt(Time t) {
  CivilTime c = t.LocalCivil();
  return {c.hour * 60 + c.minute, c.weekday};
}

LocalMinute ZoneCache::At(Time t) const {
  uint64_t p = packed_.load(std::memory_order_relaxed);
  if (p != 0) {
    int64_t sec = t.UnixSeconds();
    int64_t from = static_cast<int32_t>(p >> 32);
    int64_t len = static_cast<int64_t>((p >> 12) & 0xFFFFF);
    int64_t off = static_cast<int64_t>(static_cast<int16_t>((p & 0xFFF) << 4) >> 4);
    int64_t rel = FloorDiv(sec, 60) - from;
    if (rel >= 0 && rel < len) return FromLocalSeconds(sec + off * 60);
  }
  return Miss(t);
}

LocalMinute ZoneCache::Miss(Time t) const {
  const int64_t sec = t.UnixSeconds();
  const int64_t off = OffsetAt(sec);
  if (off % 60 != 0) return LocalAt(t);
  int64_t end = sec + kProbeHours * kHour;  // exclusive
  for (int k = 1; k <= kProbeHours; ++k) {
    if (OffsetAt(sec + k * kHour) != off) {
      end = FirstChange(sec + (k - 1) * kHour, sec + k * kHour, off);
      break;
    }
  }
  int64_t start = sec - kProbeHours * kHour;  // inclusive
  for (int k = 1; k <= kProbeHours; ++k) {
    if (OffsetAt(sec - k * kHour) != off) {
      start = LastSame(sec - (k - 1) * kHour, sec - k * kHour, off);
      break;
    }
  }
  // Whole minutes only: the minutes that lie entirely inside [start, end).
  int64_t from_min = FloorDiv(start + 59, 60);
  int64_t end_min = FloorDiv(end, 60);
  int64_t len = end_min - from_min;
  int64_t off_min = off / 60;
  bool fits = from_min >= INT32_MIN && from_min <= INT32_MAX && len > 0 && len < (1 << 20) &&
              off_min >= -2048 && off_min < 2048;
  if (fits) {
    uint64_t p = (static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(from_min))) << 32) |
                 (static_cast<uint64_t>(len) << 12) |
                 (static_cast<uint64_t>(off_min) & 0xFFF);
    if (p != 0) packed_.store(p, std::memory_order_relaxed);
  }
  return FromLocalSeconds(sec + off);
}

}  // namespace brisel::schedule
