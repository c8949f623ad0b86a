// The calendar periods of the usage screen: a day, week, month or year
// counted back from the present in local time, with its label, its chart
// step and the period before it to compare with.
#include <algorithm>

#include <fmt/format.h>

#include "internal/uiapi/usage_internal.h"

namespace brisel::uiapi {
namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string shortMonth(int month) { return std::string(kMonths[month - 1], 3); }

// The first instant of a local date; out-of-range fields roll over, so
// day 0 is the last of the month before. Asked at noon, which every day
// has, then taken back to its first instant.
Time midnight(int year, int month, int day) { return Time::Local(year, month, day, 12).StartOfDay(); }

// "4 Mar".
std::string dayMonth(Time t) {
  const CivilTime c = t.LocalCivil();
  return fmt::format("{} {}", c.day, shortMonth(c.month));
}

struct Kind {
  std::string_view name, step, current, last, prior;
};
constexpr Kind kKinds[] = {
    {"day", "hour", "Today", "Yesterday", "the day before"},
    {"week", "day", "This week", "Last week", "the week before"},
    {"month", "day", "This month", "Last month", "the month before"},
    {"year", "month", "This year", "Last year", "the year before"},
};

const Kind& kindOf(std::string_view name) {
  for (const Kind& k : kKinds)
    if (k.name == name) return k;
  return kKinds[0];
}

// The offset of the period of kind k that holds the calendar's first day,
// 1 January of year 1, or one just after it: counted in whole days from
// the zero time, so no duration of 292 years or more is ever formed.
int64_t firstOffset(const Kind& k, Time now) {
  const CivilTime n = now.LocalCivil();
  const int64_t days = (now.UnixSeconds() - Time().UnixSeconds()) / 86400 - 1;
  if (k.name == "year") return -(int64_t{n.year} - 1);
  if (k.name == "month") return -((int64_t{n.year} - 1) * 12 + n.month - 1);
  if (k.name == "week") return -(days / 7 - 1);
  return -days;
}

// from, to and prior from of the period at offset o of kind k.
struct Bounds {
  Time from, to, priorFrom;
};
Bounds boundsOf(const Kind& k, int64_t o, Time now) {
  const CivilTime n = now.LocalCivil();
  const int off = static_cast<int>(o);
  if (k.name == "month") {
    return {midnight(n.year, n.month + off, 1), midnight(n.year, n.month + off + 1, 1),
            midnight(n.year, n.month + off - 1, 1)};
  }
  if (k.name == "year") {
    return {midnight(n.year + off, 1, 1), midnight(n.year + off + 1, 1, 1), midnight(n.year + off - 1, 1, 1)};
  }
  if (k.name == "week") {
    const int d = n.day - (n.weekday + 6) % 7 + off * 7;
    return {midnight(n.year, n.month, d), midnight(n.year, n.month, d + 7), midnight(n.year, n.month, d - 7)};
  }
  return {midnight(n.year, n.month, n.day + off), midnight(n.year, n.month, n.day + off + 1),
          midnight(n.year, n.month, n.day + off - 1)};
}

std::string labelOf(const Kind& k, int64_t o, const Bounds& b, Time now) {
  if (o == 0) return std::string(k.current);
  if (o == -1) return std::string(k.last);
  const CivilTime f = b.from.LocalCivil();
  if (k.name == "month") return fmt::format("{} {}", kMonths[f.month - 1], f.year);
  if (k.name == "year") return fmt::format("{}", f.year);
  if (k.name == "week") {
    const Time last = (b.to - Hour * 12).StartOfDay();
    return fmt::format("{} – {}{}", dayMonth(b.from), dayMonth(last), yearIfNot(last, now));
  }
  return fmt::format("{} {}{}", kDays[f.weekday], dayMonth(b.from), yearIfNot(b.from, now));
}

}  // namespace

std::string yearIfNot(Time t, Time now) {
  const int y = t.LocalCivil().year;
  return y == now.LocalCivil().year ? std::string() : fmt::format(" {}", y);
}

PeriodWindow period(std::string_view kind, int64_t offset, Time now) {
  const Kind& k = kindOf(kind);
  const int64_t first = firstOffset(k, now);
  const int64_t o = offset > 0 ? 0 : std::max(offset, first);
  const Bounds b = boundsOf(k, o, now);
  PeriodWindow w;
  w.heldToFirst = offset < first;
  w.period = UsagePeriod{std::string(k.name), o, labelOf(k, o, b, now), b.from, b.to,
                         std::string(k.step), offset >= 0, std::string(k.prior)};
  w.priorFrom = b.priorFrom;
  w.priorTo = b.from;
  if (w.period.current) {
    w.priorTo = b.priorFrom + (now - b.from);
    w.period.priorLabel += ", to the same point";
  }
  return w;
}

}  // namespace brisel::uiapi
