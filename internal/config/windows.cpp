#include "internal/config/windows.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/config/json_read.h"

namespace brisel::config {
namespace {

struct WeekdayName {
  std::string_view name;
  int day;
};

// The 18 weekday names the settings accept, lower case.
constexpr std::array<WeekdayName, 18> kWeekdays{{
    {"sun", 0},      {"sunday", 0},  {"mon", 1},    {"monday", 1},     {"tue", 2},
    {"tues", 2},     {"tuesday", 2}, {"wed", 3},    {"weds", 3},       {"wednesday", 3},
    {"thu", 4},      {"thur", 4},    {"thurs", 4},  {"thursday", 4},   {"fri", 5},
    {"friday", 5},   {"sat", 6},     {"saturday", 6},
}};

}  // namespace

Result<int> ParseWeekday(std::string_view name) {
  std::string key = ToLower(TrimSpace(name));
  for (const WeekdayName& w : kWeekdays) {
    if (w.name == key) return w.day;
  }
  return Fail(Errorf("unknown weekday {}", Quote(name)));
}

Result<schedule::Window> ScheduleWindow::Window() const {
  auto start = schedule::ParseClock(Start);
  if (!start) return Fail(start.error());
  auto end = schedule::ParseClock(End);
  if (!end) return Fail(end.error());
  schedule::Window w;
  w.Start = *start;
  w.End = *end;
  w.Days.reserve(Days.size());
  for (const std::string& d : Days) {
    auto day = ParseWeekday(d);
    if (!day) return Fail(day.error());
    w.Days.push_back(*day);
  }
  return w;
}

Result<schedule::Entry> ScheduleEntry::Entry() const {
  auto mode = schedule::ParseMode(Mode);
  if (!mode) return Fail(mode.error());
  schedule::Entry e;
  e.Group = Group;
  e.Mode = *mode;
  e.Windows.reserve(Windows.size());
  for (size_t i = 0; i < Windows.size(); ++i) {
    auto w = Windows[i].Window();
    if (!w) return Fail(Wrapf(w.error(), "schedule for {} window {}", Quote(Group), i));
    e.Windows.push_back(std::move(*w));
  }
  e.Spans = Spans;
  if (auto st = e.Validate(); !st) return Fail(st.error());
  return e;
}

bool scheduleSlicesEqual(const std::vector<ScheduleEntry>& a,
                         const std::vector<ScheduleEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Group != b[i].Group || a[i].Mode != b[i].Mode) return false;
    if (a[i].Windows != b[i].Windows) return false;  // Start, End, Days in order
  }
  return true;
}

// --- JSON ---------------------------------------------------------------

Json ToJSON(const ScheduleWindow& w) {
  Json j = Json::object();
  if (!w.Days.empty()) j["days"] = jsonread::Strings(w.Days);
  j["start"] = w.Start;
  j["end"] = w.End;
  return j;
}

Status FromJSON(const Json& j, std::string_view path, ScheduleWindow* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "days", &out->Days); !st) return st;
  if (auto st = jsonread::Read(j, path, "start", &out->Start); !st) return st;
  return jsonread::Read(j, path, "end", &out->End);
}

Json ToJSON(const std::vector<ScheduleWindow>& ws) {
  Json a = Json::array();
  for (const ScheduleWindow& w : ws) a.push_back(ToJSON(w));
  return a;
}

Json ToJSON(const ScheduleEntry& e) {
  Json j = Json::object();
  j["group"] = e.Group;
  j["mode"] = e.Mode;
  j["windows"] = ToJSON(e.Windows);
  return j;
}

Status FromJSON(const Json& j, std::string_view path, ScheduleEntry* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "group", &out->Group); !st) return st;
  if (auto st = jsonread::Read(j, path, "mode", &out->Mode); !st) return st;
  return jsonread::ReadList(j, path, "windows", &out->Windows,
                            [](const Json& el, std::string_view p, ScheduleWindow* w) {
                              return FromJSON(el, p, w);
                            });
}

Json ToJSON(const std::vector<ScheduleEntry>& es) {
  Json a = Json::array();
  for (const ScheduleEntry& e : es) a.push_back(ToJSON(e));
  return a;
}

}  // namespace brisel::config
