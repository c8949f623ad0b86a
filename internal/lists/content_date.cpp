#include "internal/lists/content_date.h"

#include <array>
#include <cstdint>

#include "internal/base/text.h"

namespace brisel::lists {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"sunday",   "monday", "tuesday", "wednesday",
                                                   "thursday", "friday", "saturday"};

// The calendar fields a layout reads.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Reads between min and max digits from v.
bool number(std::string_view& v, size_t min, size_t max, int& out) {
  size_t n = 0;
  int x = 0;
  while (n < max && n < v.size() && isDigit(v[n])) x = x * 10 + (v[n++] - '0');
  if (n < min) return false;
  v.remove_prefix(n);
  out = x;
  return true;
}

// Reads a name from a table by prefix, without regard to ASCII case: the
// three-letter abbreviation, or the whole name when full is set.
bool name(std::string_view& v, bool full, const auto& table, int& out) {
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string_view want = full ? table[i] : table[i].substr(0, 3);
    if (v.size() >= want.size() && EqualFold(v.substr(0, want.size()), want)) {
      v.remove_prefix(want.size());
      out = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// A zone abbreviation: "GMT" with an optional signed hour offset, three
// upper-case letters, four ending in "T" (or "WITA"), "ChST", "MeST", or five
// ending in "T".
bool zoneName(std::string_view& v, int64_t& offset) {
  if (v.size() < 3) return false;
  if (v.substr(0, 3) == "GMT") {
    v.remove_prefix(3);
    offset = 0;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
      const int sign = v[0] == '-' ? -1 : 1;
      std::string_view rest = v.substr(1);
      int h = 0;
      if (number(rest, 1, 2, h) && h <= 23) {
        offset = sign * h * 3600;
        v = rest;
      }
    }
    return true;
  }
  if (v.size() >= 4 && (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST")) {
    v.remove_prefix(4);
    return true;
  }
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && isUpper(v[upper])) ++upper;
  size_t take = 0;
  if (upper == 3) take = 3;
  if (upper == 4 && (v[3] == 'T' || v.substr(0, 4) == "WITA")) take = 4;
  if (upper == 5 && v[4] == 'T') take = 5;
  if (take == 0) return false;
  v.remove_prefix(take);
  offset = 0;
  return true;
}

// "-0700" or "+0100".
bool numericZone(std::string_view& v, int64_t& offset) {
  if (v.size() < 5 || (v[0] != '+' && v[0] != '-')) return false;
  std::string_view digits = v.substr(1, 4);
  int hh = 0, mm = 0;
  std::string_view h = digits.substr(0, 2), m = digits.substr(2, 2);
  if (!number(h, 2, 2, hh) || !number(m, 2, 2, mm) || mm > 59) return false;
  offset = (v[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  v.remove_prefix(5);
  return true;
}

// Seconds with an optional fraction that the layout does not name.
bool seconds(std::string_view& v, Fields& f) {
  if (!number(v, 2, 2, f.second)) return false;
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && isDigit(v[1])) {
    v.remove_prefix(1);
    int64_t scale = 100000000;
    while (!v.empty() && isDigit(v[0])) {
      f.nanos += static_cast<int>((v[0] - '0') * scale);
      scale /= 10;
      v.remove_prefix(1);
    }
  }
  return true;
}

// One element of a layout applied to v. A layout spells each field as it
// reads in the sample moment Monday 2 January 2006 15:04:05, zone MST
// (-0700): "2006" or "06" the year, "01" or "Jan" the month, "02", "_2" (space
// padded) or "2" the day, "15" the hour, "04" the minute, "05" the seconds
// (with any fraction), "Mon" or "Monday" the weekday (read, not checked);
// anything else must match literally.
bool element(std::string_view& layout, std::string_view& v, Fields& f) {
  auto take = [&](std::string_view tok) {
    if (layout.substr(0, tok.size()) != tok) return false;
    layout.remove_prefix(tok.size());
    return true;
  };
  int ignored = 0;
  if (take("2006")) return number(v, 4, 4, f.year);
  if (take("Monday")) return name(v, true, kDays, ignored);
  if (take("Mon")) return name(v, false, kDays, ignored);
  if (take("MST")) return zoneName(v, f.offset);
  if (take("Jan")) {
    if (!name(v, false, kMonths, f.month)) return false;
    f.month += 1;
    return true;
  }
  if (take("01")) return number(v, 2, 2, f.month);
  if (take("02")) return number(v, 2, 2, f.day);
  if (take("04")) return number(v, 2, 2, f.minute);
  if (take("05")) return seconds(v, f);
  if (take("06")) {
    if (!number(v, 2, 2, f.year)) return false;
    f.year += f.year >= 69 ? 1900 : 2000;
    return true;
  }
  if (take("15")) return number(v, 1, 2, f.hour);
  if (take("_2")) {
    if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
    return number(v, 1, 2, f.day);
  }
  if (take("-0700")) return numericZone(v, f.offset);
  if (take("2")) return number(v, 1, 2, f.day);
  // Anything else must be matched literally.
  if (v.empty() || v[0] != layout[0]) return false;
  layout.remove_prefix(1);
  v.remove_prefix(1);
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int year) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : days[static_cast<size_t>(month - 1)];
}

// Reads value whole against layout; the instant, or nothing.
std::optional<Time> parseLayout(std::string_view layout, std::string_view value) {
  Fields f;
  while (!layout.empty()) {
    if (!element(layout, value, f)) return std::nullopt;
  }
  if (!value.empty()) return std::nullopt;
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysIn(f.month, f.year) ||
      f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  const Time t = Time::UTC(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos);
  return t - Duration(f.offset * Second.Nanoseconds());
}

bool plausible(Time t, Time now) {
  return t.UTCCivil().year >= 2000 && !t.After(now + Hour * 24);
}

// The keys of header lines that carry the list's date.
bool dateKey(std::string_view key) {
  const std::string k = ToLower(TrimSpace(key));
  return k == "last modified" || k == "last-modified" || k == "last updated" || k == "updated" ||
         k == "timestamp";
}

}  // namespace

std::optional<Time> parseListDate(std::string_view value, Time now) {
  if (auto t = Time::ParseRFC3339(value); t && plausible(*t, now)) return *t;
  static constexpr std::array<std::string_view, 10> layouts = {
      "02 Jan 2006 15:04 MST",
      "2 Jan 2006 15:04 MST",
      "02 Jan 2006 15:04:05 MST",
      "2006-01-02 15:04 MST",
      "2006-01-02 15:04:05 MST",
      "2006-01-02T15:04:05",
      "Mon, 02 Jan 2006 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 -0700",
      "Mon Jan _2 15:04:05 MST 2006",
      "2006-01-02",
  };
  for (std::string_view layout : layouts) {
    if (auto t = parseLayout(layout, value); t && plausible(*t, now)) return t;
  }
  return std::nullopt;
}

std::optional<Time> parseHTTPDate(std::string_view value) {
  static constexpr std::array<std::string_view, 3> layouts = {
      "Mon, 02 Jan 2006 15:04:05 GMT",
      "Monday, 02-Jan-06 15:04:05 MST",
      "Mon Jan _2 15:04:05 2006",
  };
  for (std::string_view layout : layouts) {
    if (auto t = parseLayout(layout, value)) return t;
  }
  return std::nullopt;
}

std::optional<Time> contentDate(std::string_view text, std::string_view lastModified, Time now) {
  for (int line = 0; line < 60 && !text.empty(); ++line) {
    const size_t nl = text.find('\n');
    std::string_view l = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (l.empty() || (l[0] != '!' && l[0] != '#')) continue;
    while (!l.empty() && (l[0] == '!' || l[0] == '#' || l[0] == ' ' || l[0] == '\t')) {
      l.remove_prefix(1);
    }
    const size_t colon = l.find(':');
    if (colon == std::string_view::npos || !dateKey(l.substr(0, colon))) continue;
    if (auto t = parseListDate(TrimSpace(l.substr(colon + 1)), now)) return t;
  }
  if (auto t = parseHTTPDate(lastModified); t && plausible(*t, now)) return t;
  return std::nullopt;
}

}  // namespace brisel::lists
