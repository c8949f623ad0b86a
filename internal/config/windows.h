// Schedule windows as the settings file holds them: ScheduleWindow (one weekly
// window of a plan or a legacy schedule entry) and ScheduleEntry (one schedule
// of a group), the weekday names the settings accept, their conversion into
// the schedule package's Window and Entry, and their JSON form.
// Thread safety: pure functions of the values passed in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/schedule/schedule.h"

namespace brisel::config {

using schedule::ParseClock;

// One weekly time window: "days" (weekday names, left out when empty; empty
// means every day), "start" and "end" ("HH:MM", always written). Start equal
// to end covers the whole day; a start after the end runs overnight.
struct ScheduleWindow {
  std::vector<std::string> Days;
  std::string Start;
  std::string End;

  // Parses Start, then End (ParseClock errors unchanged), then each day in
  // order (ParseWeekday errors unchanged).
  [[nodiscard]] Result<schedule::Window> Window() const;

  friend bool operator==(const ScheduleWindow&, const ScheduleWindow&) = default;
};

// One legacy schedule entry, and the in-memory form of every schedule before
// conversion: "group", "mode" and "windows" (all always written). Spans are
// one-off periods that only the focus view fills; never stored.
struct ScheduleEntry {
  std::string Group;
  std::string Mode;
  std::vector<ScheduleWindow> Windows;
  std::vector<schedule::Span> Spans;

  // The schedule entry: the mode's ParseMode error unchanged; a window's
  // error as "schedule for {:?} window {}: <cause>"; then the entry's Validate.
  [[nodiscard]] Result<schedule::Entry> Entry() const;

  friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

// A weekday name (18 names, "sun".."saturday", trimmed, any case) to 0..6,
// Sunday 0. Error: "unknown weekday {:?}" quoting the name as given.
[[nodiscard]] Result<int> ParseWeekday(std::string_view name);

// Same length and, entry by entry, the same Group, Mode (exact) and windows
// (Start, End and Days in order). Spans are not compared.
bool scheduleSlicesEqual(const std::vector<ScheduleEntry>& a,
                         const std::vector<ScheduleEntry>& b);

// JSON codecs. ToJSON writes the keys in their defined order with the
// omissions above. FromJSON reads the object j, found at key path `path`
// ("plans[0].windows[1]"), over *out: missing keys keep their field, null
// keeps a field (a list becomes empty), unknown keys are ignored, and a value
// of the wrong type fails naming the key path. No exception escapes.
Json ToJSON(const ScheduleWindow& w);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, ScheduleWindow* out);
Json ToJSON(const ScheduleEntry& e);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, ScheduleEntry* out);
Json ToJSON(const std::vector<ScheduleWindow>& ws);
Json ToJSON(const std::vector<ScheduleEntry>& es);

}  // namespace brisel::config
