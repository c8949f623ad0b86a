// Duration: a signed 64-bit count of nanoseconds with the text form that the
// settings file uses ("1h2m3.5s", "250ms", "0s"). Parsing accepts the units
// ns, us, µs (U+00B5 or U+03BC), ms, s, m and h, with fractions and a sign.
// Thread safety: a plain value.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t ns) : ns_(ns) {}
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit by design
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr std::chrono::nanoseconds Std() const { return std::chrono::nanoseconds(ns_); }
  constexpr double Seconds() const { return static_cast<double>(ns_) / 1e9; }
  constexpr bool IsZero() const { return ns_ == 0; }

  // The text form: "0s", "1.5s", "3m0s", "168h0m0s", "250ms", "1.5µs", "-2s".
  std::string String() const;
  // Parses a duration text. Errors: "invalid duration {:?}", "missing unit in
  // duration {:?}", "unknown unit {:?} in duration {:?}", overflow.
  [[nodiscard]] static Result<Duration> Parse(std::string_view text);

  // Rounds to the nearest multiple of m (halves away from zero); a result
  // beyond the 64-bit range gives the largest (or smallest) Duration.
  Duration Round(Duration m) const;
  Duration Truncate(Duration m) const;

  constexpr auto operator<=>(const Duration&) const = default;
  // Arithmetic saturates at the 64-bit limits (about 292 years either way)
  // instead of wrapping, so a time centuries ahead reads as "very long", not
  // as a negative span.
  constexpr Duration operator+(Duration o) const { return Duration(SatAdd(ns_, o.ns_)); }
  constexpr Duration operator-(Duration o) const { return Duration(SatSub(ns_, o.ns_)); }
  constexpr Duration operator-() const { return Duration(SatSub(0, ns_)); }
  constexpr Duration operator*(int64_t k) const { return Duration(SatMul(ns_, k)); }
  constexpr Duration operator/(int64_t k) const {
    return k == -1 ? -*this : Duration(ns_ / k);
  }
  constexpr int64_t operator/(Duration o) const {
    return o.ns_ == -1 ? SatSub(0, ns_) : ns_ / o.ns_;
  }
  constexpr Duration& operator+=(Duration o) { return *this = *this + o; }
  constexpr Duration& operator-=(Duration o) { return *this = *this - o; }

  static constexpr int64_t kMaxNanos = INT64_MAX;
  static constexpr int64_t kMinNanos = INT64_MIN;

 private:
  static constexpr int64_t SatAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxNanos : kMinNanos;
    return r;
  }
  static constexpr int64_t SatSub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxNanos : kMinNanos;
    return r;
  }
  static constexpr int64_t SatMul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMinNanos : kMaxNanos;
    return r;
  }

  int64_t ns_ = 0;
};

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000 * 1000};
inline constexpr Duration Second{1000LL * 1000 * 1000};
inline constexpr Duration Minute{60 * Second.Nanoseconds()};
inline constexpr Duration Hour{60 * Minute.Nanoseconds()};

}  // namespace brisel

template <>
struct fmt::formatter<brisel::Duration> : fmt::formatter<std::string_view> {
  auto format(const brisel::Duration& d, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(d.String(), ctx);
  }
};
