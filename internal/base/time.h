// Time: an instant with nanosecond precision whose zero value is the
// start of year 1 (UTC), the "unset" time the settings file writes as
// 0001-01-01T00:00:00Z, and the zone it is written in. A time read from
// text keeps the offset it was read with, so a file's "+05:00" is written
// back as "+05:00"; every other time is in the machine's local zone.
// Comparisons (==, <, Before, After) weigh the instant alone; SameAs also
// weighs the offset written. Calendar work (days, weekdays, local midnight)
// uses the C library's local zone (TZ), so tests can pin the zone; a day is
// the local date "YYYY-MM-DD".
// Thread safety: a plain value; the local-time functions are reentrant.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel {

// A broken-down local (or UTC) calendar time.
struct CivilTime {
  int year = 1;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 1;       // 0 = Sunday .. 6 = Saturday
  int yearday = 1;       // 1..366
  int offset_seconds = 0;  // east of UTC
};

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  static Time Now();
  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // The instant of a local wall-clock time; fields out of range are
  // normalised as by mktime (day 32 is the next month's first). A wall time
  // that a DST change skips resolves as mktime does with tm_isdst = -1.
  static Time Local(int year, int month, int day, int hour = 0, int minute = 0,
                    int second = 0, int nanosecond = 0);
  static Time UTC(int year, int month, int day, int hour = 0, int minute = 0,
                  int second = 0, int nanosecond = 0);

  // Parses RFC 3339 ("2026-12-14T09:30:00+01:00", fractional seconds and
  // "Z" allowed); the time keeps the offset read. Error: "parsing time
  // {:?}: ...".
  [[nodiscard]] static Result<Time> ParseRFC3339(std::string_view text);
  // Parses a local day "YYYY-MM-DD" to its first instant (as StartOfDay).
  [[nodiscard]] static Result<Time> ParseDay(std::string_view day);

  constexpr bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  constexpr int64_t UnixSeconds() const { return sec_; }
  // Nanoseconds since 1970, held at the 64-bit limits past them (after
  // 2262 and before 1677).
  int64_t UnixNano() const;
  constexpr int32_t Nanos() const { return nsec_; }
  std::chrono::system_clock::time_point System() const;

  // Held within the years RFC 3339 can write, 0000 to 9999, never
  // wrapped: a pause of the longest duration from now is 292 years on.
  Time Add(Duration d) const;
  Duration Sub(Time other) const;
  bool Before(Time o) const { return *this < o; }
  bool After(Time o) const { return *this > o; }
  // Drops the fraction below multiples of d since the zero time.
  Time Truncate(Duration d) const;

  // The same instant held in the machine's local zone.
  Time InLocal() const { return Time(sec_, nsec_); }
  // The same instant held at a fixed offset (seconds east of UTC).
  Time InOffset(int seconds) const { return Time(sec_, nsec_, seconds); }
  // The offset written with this time, seconds east of UTC.
  int Offset() const;
  // The same instant written with the same offset: what a file holds.
  bool SameAs(Time o) const { return *this == o && Offset() == o.Offset(); }

  // Calendar fields in the local zone (the zero time and other instants
  // before 1900 are given in UTC).
  CivilTime LocalCivil() const;
  CivilTime UTCCivil() const;
  // Calendar fields in the zone the time is held in.
  CivilTime Civil() const;
  // The first instant of this instant's local day: local midnight, the
  // earlier one where clocks go back at midnight, and the moment of the
  // jump where they skip it.
  Time StartOfDay() const;
  // The local day "YYYY-MM-DD".
  std::string Day() const;
  // RFC 3339 with nanoseconds (trailing zeros dropped) in the zone the
  // time is held in, "Z" at offset zero; the zero time gives
  // 0001-01-01T00:00:00Z.
  std::string RFC3339() const;
  // The same, whole seconds only.
  std::string RFC3339Seconds() const;
  // The same with exactly three digits of milliseconds, for log lines.
  std::string RFC3339Millis() const;

  // The instant alone: equal instants held in other zones are equal.
  constexpr bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  constexpr std::weak_ordering operator<=>(const Time& o) const {
    if (sec_ != o.sec_) return sec_ <=> o.sec_;
    return nsec_ <=> o.nsec_;
  }
  Time operator+(Duration d) const { return Add(d); }
  Time operator-(Duration d) const { return Add(-d); }
  Duration operator-(Time o) const { return Sub(o); }

  // Seconds from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kZeroSec = -62135596800LL;
  // The first second of year 0000 and the last of year 9999: where Add
  // holds its results.
  static constexpr int64_t kFirstSec = kZeroSec - 366LL * 86400;
  static constexpr int64_t kLastSec = 253402300799LL;

 private:
  // The zone of a time not read from text: the machine's, whatever its
  // offset at the instant. Resolved only when the time is written, so
  // taking the time stays as cheap as reading the clock.
  static constexpr int32_t kLocalZone = INT32_MIN;

  constexpr Time(int64_t sec, int32_t nsec, int32_t zone = kLocalZone) : sec_(sec), nsec_(nsec), zone_(zone) {}
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t zone_ = kLocalZone;  // kLocalZone, or a fixed offset in seconds east of UTC
};

// A clock that code deciding by time can be given; tests pass a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // The process-wide real clock.
  static const Clock& Real();
};

}  // namespace brisel

template <>
struct fmt::formatter<brisel::Time> : fmt::formatter<std::string_view> {
  auto format(const brisel::Time& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.RFC3339(), ctx);
  }
};
