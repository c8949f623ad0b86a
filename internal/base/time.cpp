#include "internal/base/time.h"

#include <cstdio>
#include <ctime>

#include "internal/base/text.h"

namespace brisel {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Local time functions work for instants that time_t and struct tm can hold;
// the zero time and other very early instants are shown in UTC.
constexpr int64_t kEarliestLocal = -2208988800LL;  // 1900-01-01T00:00:00Z

std::string FormatOffset(int off) {
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

std::string FormatRFC(const CivilTime& c, bool nanos) {
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                              c.hour, c.minute, c.second);
  if (nanos && c.nanosecond > 0) {
    std::string frac = fmt::format("{:09}", c.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  s += FormatOffset(c.offset_seconds);
  return s;
}

bool ReadDigits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  sec += FloorDiv(nsec, 1000000000LL);
  nsec -= FloorDiv(nsec, 1000000000LL) * 1000000000LL;
  return Time(sec, static_cast<int32_t>(nsec));
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Unix(0, ns);
}

std::chrono::system_clock::time_point Time::System() const {
  using D = std::chrono::system_clock::duration;
  // The clock's range ends before this type's (in 2262 for a clock of
  // nanoseconds): an instant past it is the clock's last.
  constexpr int64_t kMaxSec = std::chrono::duration_cast<std::chrono::seconds>(D::max()).count() - 1;
  if (sec_ > kMaxSec) return std::chrono::system_clock::time_point::max();
  if (sec_ < -kMaxSec) return std::chrono::system_clock::time_point::min();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<D>(std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

Time Time::Local(int year, int month, int day, int hour, int minute, int second,
                 int nanosecond) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return Unix(static_cast<int64_t>(t), nanosecond);
}

Time Time::UTC(int year, int month, int day, int hour, int minute, int second, int nanosecond) {
  // Normalise the month so that DaysFromCivil gets 1..12.
  int64_t y = year + FloorDiv(month - 1, 12);
  int m = static_cast<int>((month - 1) - FloorDiv(month - 1, 12) * 12) + 1;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), 1) + (day - 1);
  int64_t sec = days * 86400 + hour * 3600LL + minute * 60LL + second;
  return Unix(sec, nanosecond);
}

Time Time::Add(Duration d) const {
  const int64_t ns = d.Nanoseconds();
  const Time t = Unix(sec_ + ns / 1000000000LL, nsec_ + ns % 1000000000LL);
  if (t.sec_ > kLastSec) return Time(kLastSec, 999999999, zone_);
  if (t.sec_ < kFirstSec) return Time(kFirstSec, 0, zone_);
  return Time(t.sec_, t.nsec_, zone_);
}

int64_t Time::UnixNano() const {
  int64_t ns = 0;
  if (__builtin_mul_overflow(sec_, int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, int64_t{nsec_}, &ns)) {
    return sec_ < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

Duration Time::Sub(Time o) const {
  __int128 a = static_cast<__int128>(sec_) * 1000000000 + nsec_;
  __int128 b = static_cast<__int128>(o.sec_) * 1000000000 + o.nsec_;
  __int128 d = a - b;
  constexpr __int128 kMax = INT64_MAX, kMin = INT64_MIN;
  if (d > kMax) d = kMax;
  if (d < kMin) d = kMin;
  return Duration(static_cast<int64_t>(d));
}

Time Time::Truncate(Duration d) const {
  if (d.Nanoseconds() <= 0) return *this;
  __int128 since = (static_cast<__int128>(sec_) - kZeroSec) * 1000000000 + nsec_;
  since -= since % d.Nanoseconds();
  int64_t sec = static_cast<int64_t>(since / 1000000000) + kZeroSec;
  return Time(sec, static_cast<int32_t>(since % 1000000000), zone_);
}

int Time::Offset() const { return zone_ == kLocalZone ? LocalCivil().offset_seconds : zone_; }

CivilTime Time::Civil() const {
  if (zone_ == kLocalZone) return LocalCivil();
  CivilTime c = Time(sec_ + zone_, nsec_).UTCCivil();
  c.offset_seconds = zone_;
  return c;
}

CivilTime Time::UTCCivil() const {
  CivilTime c;
  int64_t days = FloorDiv(sec_, 86400);
  int64_t rem = sec_ - days * 86400;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yearday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  c.offset_seconds = 0;
  return c;
}

CivilTime Time::LocalCivil() const {
  if (sec_ < kEarliestLocal) return UTCCivil();
  time_t t = static_cast<time_t>(sec_);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return UTCCivil();
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanosecond = nsec_;
  c.weekday = tm.tm_wday;
  c.yearday = tm.tm_yday + 1;
  c.offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return c;
}

namespace {

// The local day of an instant as one comparable number, yyyymmdd.
int64_t localDayKey(int64_t sec) {
  CivilTime c = Time::Unix(sec).LocalCivil();
  return c.year * 10000LL + c.month * 100 + c.day;
}

// The first instant of a local day. mktime cannot say which of two equal
// wall times it means: where clocks go back at midnight, midnight happens
// twice, and which one it picks depends on what it was asked before. Local
// days follow the instants in order, so the first instant of the day is
// found by halving a window around it, asking only the zone's offsets.
// Where midnight repeats this is the earlier one; where it is skipped, the
// moment the clocks jump.
Time firstInstantOfDay(int year, int month, int day) {
  const int64_t want = year * 10000LL + month * 100 + day;
  const int64_t guess = Time::UTC(year, month, day).UnixSeconds();
  // Zone offsets stay within a day either way, so the day starts inside.
  int64_t lo = guess - 2 * 86400, hi = guess + 2 * 86400;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (localDayKey(mid) < want ? lo : hi) = mid;
  }
  return Time::Unix(hi);
}

}  // namespace

Time Time::StartOfDay() const {
  CivilTime c = LocalCivil();
  if (sec_ < kEarliestLocal) return UTC(c.year, c.month, c.day);
  return firstInstantOfDay(c.year, c.month, c.day);
}

std::string Time::Day() const {
  CivilTime c = LocalCivil();
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string Time::RFC3339() const {
  if (IsZero()) return "0001-01-01T00:00:00Z";
  return FormatRFC(Civil(), true);
}

std::string Time::RFC3339Seconds() const {
  if (IsZero()) return "0001-01-01T00:00:00Z";
  return FormatRFC(Civil(), false);
}

std::string Time::RFC3339Millis() const {
  CivilTime c = Civil();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, c.nanosecond / 1000000, FormatOffset(c.offset_seconds));
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(Errorf("parsing time {}: {}", Quote(s), why));
  };
  int y, mo, d, h, mi, se;
  if (!ReadDigits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !ReadDigits(s, 5, 2, &mo) ||
      s[7] != '-' || !ReadDigits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !ReadDigits(s, 11, 2, &h) || s[13] != ':' || !ReadDigits(s, 14, 2, &mi) ||
      s[16] != ':' || !ReadDigits(s, 17, 2, &se)) {
    return bad("not an RFC 3339 time");
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || se > 59) {
    return bad("field out of range");
  }
  size_t p = 19;
  int64_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    p++;
    size_t start = p;
    int64_t scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      nanos += (s[p] - '0') * scale;
      scale /= 10;
      p++;
    }
    if (p == start || p - start > 9) return bad("bad fraction of a second");
  }
  int offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    p++;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!ReadDigits(s, p + 1, 2, &oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !ReadDigits(s, p + 4, 2, &om) || oh > 23 || om > 59) {
      return bad("bad zone offset");
    }
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return bad("missing zone");
  }
  if (p != s.size()) return bad("extra text after the time");
  int64_t sec = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                h * 3600LL + mi * 60LL + se - offset;
  return Unix(sec, nanos).InOffset(offset);
}

Result<Time> Time::ParseDay(std::string_view day) {
  int y, m, d;
  if (day.size() != 10 || !ReadDigits(day, 0, 4, &y) || day[4] != '-' ||
      !ReadDigits(day, 5, 2, &m) || day[7] != '-' || !ReadDigits(day, 8, 2, &d) || m < 1 ||
      m > 12 || d < 1 || d > DaysIn(y, m)) {
    return Fail(Errorf("parsing day {}: want YYYY-MM-DD", Quote(day)));
  }
  if (UTC(y, m, d).UnixSeconds() < kEarliestLocal) return UTC(y, m, d);
  return firstInstantOfDay(y, m, d);
}

namespace {
class RealClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};
}  // namespace

const Clock& Clock::Real() {
  static const RealClock clock;
  return clock;
}

}  // namespace brisel
