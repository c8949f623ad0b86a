// Whole numbers read from text that comes from outside the program: a
// client's request, a setting, a flag, a file, the network. One parser
// serves every caller, so each such number is read without exceptions, in
// one strict form, and held to the range its use can take; a text that
// fails gets an error naming what was wrong, never a wrapped or clamped
// value.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace brisel {

// The text is not a number of the form asked for (empty, a sign where none
// may be, spaces, a fraction, an exponent, a letter).
inline constexpr ErrorKind ErrNotNumber{"not a whole number"};
// The text is a number, but outside the range asked for (or past what the
// type holds).
inline constexpr ErrorKind ErrOutOfRange{"number out of range"};

// The integer types a number may be read into (not bool, not a character).
template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                      !std::same_as<T, wchar_t>;

namespace numberdetail {

inline bool allDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool dec = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!dec && !(base == 16 && hex)) return false;
  }
  return true;
}

template <WholeNumber T>
Result<T> parse(std::string_view text, T min, T max, int base) {
  auto notNumber = [&] {
    return Fail(Error(ErrNotNumber, fmt::format("{} is not a whole number{}", Quote(text),
                                                 base == 16 ? " in hexadecimal digits" : "")));
  };
  auto outOfRange = [&] {
    return Fail(Error(ErrOutOfRange, fmt::format("{} is out of range: want {} to {}", Quote(text), min, max)));
  };
  // Only a minus sign, and only for a number: "+5", " 5", "0x5" and "5e0"
  // are refused rather than read some other way.
  const bool negative = !text.empty() && text.front() == '-';
  if (!allDigits(negative ? text.substr(1) : text, base)) return notNumber();
  // A negative number for an unsigned type is out of its range, not a typo.
  if constexpr (std::is_unsigned_v<T>) {
    if (negative) return outOfRange();
  }
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec == std::errc::result_out_of_range) return outOfRange();
  if (ec != std::errc() || end != text.data() + text.size()) return notNumber();
  if (v < min || v > max) return outOfRange();
  return v;
}

}  // namespace numberdetail

// Reads a decimal whole number of type T that lies in [min, max]. The form
// is strict: ASCII digits with an optional leading '-', nothing else (no
// '+', no spaces, no "0x", no exponent, no fraction); leading zeros are
// allowed and do not change the value ("007" is 7). Errors, each naming the
// text: ErrNotNumber ("\"1e3\" is not a whole number", also for an empty
// text) and ErrOutOfRange ("\"99999\" is out of range: want 1 to 65535",
// also for a number past what T holds and a negative one for an unsigned T).
template <WholeNumber T>
[[nodiscard]] Result<T> ParseInt(std::string_view text, T min = std::numeric_limits<T>::min(),
                                 T max = std::numeric_limits<T>::max()) {
  return numberdetail::parse<T>(text, min, max, 10);
}

// As ParseInt, in hexadecimal digits of either case, without a "0x" prefix.
template <WholeNumber T>
[[nodiscard]] Result<T> ParseHex(std::string_view text, T min = std::numeric_limits<T>::min(),
                                 T max = std::numeric_limits<T>::max()) {
  return numberdetail::parse<T>(text, min, max, 16);
}

// A TCP or UDP port as text: 1 to 65535. Errors as ParseInt's.
[[nodiscard]] inline Result<uint16_t> ParsePort(std::string_view text) {
  return ParseInt<uint16_t>(text, 1, 65535);
}

}  // namespace brisel
