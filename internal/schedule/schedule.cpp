#include "internal/schedule/schedule.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace brisel::schedule {
namespace {

constexpr int kDayMinutes = 1440;

// A decimal integer with an optional sign; false when the text is anything
// else or does not fit.
bool ParseInt(std::string_view s, int* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

bool Listed(const std::vector<int>& days, int day) {
  return days.empty() || std::find(days.begin(), days.end(), day) != days.end();
}

std::string_view DayName(int d) {
  static constexpr std::string_view kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return (d >= 0 && d < 7) ? kNames[d] : std::string_view("?");
}

bool InsideAny(const std::vector<Window>& windows, const LocalMinute& at) {
  for (const Window& w : windows) {
    if (w.ContainsAt(at.minute, at.weekday)) return true;
  }
  return false;
}

// FNV-1a: group names are short, so a byte loop beats anything cleverer.
uint32_t HashName(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

bool InSpans(const std::vector<Span>& spans, Time t) {
  for (const Span& s : spans) {
    if (s.Contains(t)) return true;
  }
  return false;
}

}  // namespace

std::string Clock::String() const { return fmt::format("{:02d}:{:02d}", minutes / 60, minutes % 60); }

Result<Mode> ParseMode(std::string_view text) {
  std::string m = ToLower(TrimSpace(text));
  if (m == kBlockDuring || m == kAllowDuring) return m;
  return Fail(Errorf("unknown schedule mode {}: want block_during or allow_during", Quote(text)));
}

Result<Clock> ParseClock(std::string_view text) {
  std::string_view s = TrimSpace(text);
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    return Fail(Errorf("time {} must be in HH:MM form", Quote(s)));
  }
  int h = 0;
  int m = 0;
  if (!ParseInt(s.substr(0, colon), &h) || h < 0 || h > 24) {
    return Fail(Errorf("time {} has an invalid hour", Quote(s)));
  }
  if (!ParseInt(s.substr(colon + 1), &m) || m < 0 || m > 59) {
    return Fail(Errorf("time {} has an invalid minute", Quote(s)));
  }
  if (h * 60 + m > kDayMinutes) {
    return Fail(Errorf("time {} is past the end of the day", Quote(s)));
  }
  return Clock(h * 60 + m);
}

Clock ClockAt(Time t) { return Clock(LocalAt(t).minute); }

// --- Window, Span, Entry -----------------------------------------------------

bool Window::ContainsAt(int minute, int weekday) const {
  const int start = Start.minutes;
  const int end = End.minutes;
  if (start == end) return Listed(Days, weekday);
  if (start < end) return Listed(Days, weekday) && minute >= start && minute < end;
  if (Listed(Days, weekday) && minute >= start) return true;
  return Listed(Days, (weekday + 6) % 7) && minute < end;
}

bool Window::Contains(Time t) const {
  LocalMinute at = LocalAt(t);
  return ContainsAt(at.minute, at.weekday);
}

std::string Window::String() const {
  std::string days;
  if (Days.empty()) {
    days = "every day";
  } else {
    for (size_t i = 0; i < Days.size(); ++i) {
      if (i > 0) days += ',';
      days += DayName(Days[i]);
    }
  }
  return fmt::format("{} {}-{}", days, Start.String(), End.String());
}

bool Entry::Blocking(Time t) const {
  if (InSpans(Spans, t)) return true;
  bool inside = !Windows.empty() && InsideAny(Windows, LocalAt(t));
  return Mode == kAllowDuring ? !inside : inside;
}

Status Entry::Validate() const {
  if (Group.empty()) return Fail(Error("schedule has no group"));
  if (auto m = ParseMode(Mode); !m) return Fail(Wrapf(m.error(), "schedule for {}", Quote(Group)));
  if (Windows.empty() && Spans.empty()) {
    return Fail(Errorf("schedule for {} has no windows", Quote(Group)));
  }
  for (size_t i = 0; i < Spans.size(); ++i) {
    if (!Spans[i].To.After(Spans[i].From)) {
      return Fail(Errorf("schedule for {} span {} ends before it starts", Quote(Group), i));
    }
  }
  for (size_t i = 0; i < Windows.size(); ++i) {
    const Window& w = Windows[i];
    auto in_day = [](Clock c) { return c.minutes >= 0 && c.minutes <= kDayMinutes; };
    if (!in_day(w.Start) || !in_day(w.End)) {
      return Fail(Errorf("schedule for {} window {} is outside the day", Quote(Group), i));
    }
    for (int d : w.Days) {
      if (d < 0 || d > 6) {
        return Fail(Errorf("schedule for {} window {} has an invalid weekday", Quote(Group), i));
      }
    }
  }
  return Ok();
}

// --- Table -------------------------------------------------------------------

Table NewTable(std::vector<Entry> entries) {
  Table t;
  for (Entry& e : entries) {
    auto it = std::lower_bound(t.groups_.begin(), t.groups_.end(), e.Group,
                               [](const Table::Group& g, const std::string& name) {
                                 return g.name < name;
                               });
    if (it == t.groups_.end() || it->name != e.Group) {
      it = t.groups_.insert(it, Table::Group{e.Group, {}});
    }
    bool allow = e.Mode == kAllowDuring;
    it->entries.push_back(Table::Compiled{std::move(e), allow});
  }
  t.BuildIndex();
  return t;
}

void Table::BuildIndex() {
  size_t size = 4;
  while (size < groups_.size() * 2) size *= 2;
  slots_.assign(size, Slot{});
  for (size_t i = 0; i < groups_.size(); ++i) {
    uint32_t h = HashName(groups_[i].name);
    size_t at = h & (size - 1);
    while (slots_[at].index >= 0) at = (at + 1) & (size - 1);
    slots_[at] = Slot{h, static_cast<int32_t>(i)};
  }
}

const Table::Group* Table::Find(std::string_view group) const {
  if (groups_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  const uint32_t h = HashName(group);
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.index < 0) return nullptr;
    if (s.hash == h && groups_[s.index].name == group) return &groups_[s.index];
  }
}

bool Table::GroupBlocking(const Group& g, Time t) const {
  bool have_local = false;
  LocalMinute at;
  for (const Compiled& c : g.entries) {
    if (InSpans(c.entry.Spans, t)) return true;
    bool inside = false;
    if (!c.entry.Windows.empty()) {
      if (!have_local) {
        at = zone_.At(t);
        have_local = true;
      }
      inside = InsideAny(c.entry.Windows, at);
    }
    if (c.allow != inside) return true;  // allow: blocks outside; else inside
  }
  return false;
}

bool Table::Blocking(std::string_view group, Time t) const {
  const Group* g = Find(group);
  return g == nullptr || GroupBlocking(*g, t);
}

std::vector<std::string> Table::Groups() const {
  std::vector<std::string> names;
  names.reserve(groups_.size());
  for (const Group& g : groups_) names.push_back(g.name);
  return names;
}

std::vector<std::string> Table::Describe(Time t) const {
  std::vector<std::string> lines;
  for (const Group& g : groups_) {
    for (const Compiled& c : g.entries) {
      std::vector<std::string> windows;
      for (const Window& w : c.entry.Windows) windows.push_back(w.String());
      lines.push_back(fmt::format("{:<10} {:<13} {:<11} {}", g.name, c.entry.Mode,
                                  c.entry.Blocking(t) ? "BLOCKED now" : "allowed now",
                                  JoinStrings(windows, "; ")));
    }
  }
  return lines;
}

std::optional<Time> Table::NextChange(std::string_view group, Time t) const {
  const Group* g = Find(group);
  if (g == nullptr) return std::nullopt;
  const bool state = GroupBlocking(*g, t);
  Time at = t.Truncate(Minute) + Minute;
  for (int i = 0; i < kDayMinutes; ++i, at = at + Minute) {
    if (GroupBlocking(*g, at) != state) return at;
  }
  return std::nullopt;
}

bool Blocking(const Table* table, std::string_view group, Time t) {
  return table == nullptr || table->Blocking(group, t);
}

bool Scheduled(const Table* table, std::string_view group) {
  return table != nullptr && table->Scheduled(group);
}

std::vector<std::string> Groups(const Table* table) {
  return table == nullptr ? std::vector<std::string>{} : table->Groups();
}

int Len(const Table* table) { return table == nullptr ? 0 : table->Len(); }

std::optional<Time> NextChange(const Table* table, std::string_view group, Time t) {
  if (table == nullptr) return std::nullopt;
  return table->NextChange(group, t);
}

}  // namespace brisel::schedule
