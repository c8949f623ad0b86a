#include "internal/config/hardmoment.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/config/listed.h"
#include "internal/layout/layout.h"

namespace brisel::config {

namespace {

void appendMissing(NullableList<std::string>& list, std::string_view group) {
  if (!group.empty() && !ListHolds(list, group)) list.emplace_back(group);
}

}  // namespace

bool HardMomentOn(const Protection& p, Time now) {
  if (p.HardMomentUntil.IsZero()) return false;
  return now.Before(p.HardMomentUntil) && p.HardMomentUntil.Sub(now) <= kHardMomentMax;
}

Result<Config> StartHardMoment(const Config& c, Time now, Duration d) {
  if (d < kHardMomentMin || d > kHardMomentMax) {
    return Fail(Errorf("a hard moment lasts between an hour and {}, not {}", kHardMomentMax, d));
  }
  Config out = c;
  Time end = now.Add(d);
  if (end.After(out.Protection.HardMomentUntil)) out.Protection.HardMomentUntil = end;
  return out;
}

int youtubeLevel(std::string_view mode) {
  if (mode == "strict") return 3;
  if (mode == "moderate") return 2;
  return 1;
}

Config hardMomentView(const Config& c, Time now) {
  if (!HardMomentOn(c.Protection, now)) return c;
  Config v = c;
  // Every group a schedule switches on or off is blocked all the time, so a
  // window cannot open during the moment.
  for (std::string_view g : kHardMomentGroups) appendMissing(v.Filtering.Groups, g);
  for (const ScheduleEntry& e : c.Schedules) appendMissing(v.Filtering.Groups, e.Group);
  v.Filtering.Groups.MarkPresent();
  v.Schedules = NullableList<ScheduleEntry>::Empty();
  for (Plan& p : v.Plans) {
    if (!p.On) continue;
    p.When = "always";
    p.Windows.clear();
  }
  v.Filtering.Allow.clear();
  v.Filtering.AllowFor.clear();
  v.Filtering.PauseUntil = Time();
  v.SafeSearch.Enabled = true;
  if (youtubeLevel(v.SafeSearch.YouTube) < 2) v.SafeSearch.YouTube = "moderate";
  v.Protection.LockService = true;
  return v;
}

Duration hardMomentHold(const Config& c, Duration hold, Time now) {
  if (!HardMomentOn(c.Protection, now)) return hold;
  return std::max(hold, c.Protection.HardMomentUntil.Sub(now));
}

Duration hardMomentHold(const Config& c, Duration hold) {
  return hardMomentHold(c, hold, Time::Now());
}

std::vector<std::string> weakerHardMoment(const Config& old_cfg, const Config& new_cfg, Time now) {
  if (!HardMomentOn(old_cfg.Protection, now)) return {};
  if (new_cfg.Protection.HardMomentUntil.Before(old_cfg.Protection.HardMomentUntil)) {
    return {"the hard moment ended early"};
  }
  // A later end can switch the moment off too: one more than 48 hours ahead
  // does not count until the clock catches up, so pushing it out is a way
  // to end it.
  if (!HardMomentOn(new_cfg.Protection, now)) {
    return {"the hard moment turned off by moving its end more than 48 hours ahead"};
  }
  return {};
}

std::string PauseTooLongError::Message() const {
  return "the longest pause allowed is " + minutesWords(Max);
}

brisel::Error PauseTooLongError::ToError() const {
  return brisel::Error(KindPauseTooLong, Message()).WithDetail(*this);
}

void PauseLog::Roll(Time now) {
  std::string today = now.Day();
  if (Day.empty() || today > Day) {
    Day = std::move(today);
    Count = 0;
  }
}

Status CheckPause(const PauseLimits& l, const PauseLog& log, Time now, Time until) {
  if (l.PerDay > 0) {
    PauseLog rolled = log;
    rolled.Roll(now);
    if (l.PerDay - rolled.Count <= 0) return Fail(brisel::Error(ErrNoPausesLeft));
  }
  // A minute of grace: a pause asked for "30 minutes" a few seconds late
  // still fits a 30-minute limit.
  if (l.MaxMinutes > 0 && until.Sub(now) > l.Max() + Minute) {
    return Fail(PauseTooLongError{l.Max()}.ToError());
  }
  return Ok();
}

int64_t Left(const PauseLimits& l, const PauseLog& log, Time now) {
  if (l.PerDay <= 0) return -1;
  PauseLog rolled = log;
  rolled.Roll(now);
  return std::max<int64_t>(0, l.PerDay - rolled.Count);
}

std::string minutesWords(Duration d) {
  int64_t m = d / Minute;
  if (m % 60 == 0) {
    if (m == 60) return "1 hour";
    return fmt::format("{} hours", m / 60);
  }
  if (m == 1) return "1 minute";
  return fmt::format("{} minutes", m);
}

std::vector<std::string> weakerPauses(const PauseLimits& o, const PauseLimits& n) {
  std::vector<std::string> out;
  if (o.PerDay >= 1) {
    if (n.PerDay == 0) {
      out.emplace_back("the limit on pauses a day removed");
    } else if (n.PerDay > o.PerDay) {
      out.push_back(fmt::format("pauses a day raised from {} to {}", o.PerDay, n.PerDay));
    }
  }
  if (o.MaxMinutes >= 1) {
    if (n.MaxMinutes == 0) {
      out.emplace_back("the limit on how long a pause runs removed");
    } else if (n.MaxMinutes > o.MaxMinutes) {
      out.push_back(fmt::format("the longest pause raised from {} to {}", minutesWords(o.Max()),
                                minutesWords(n.Max())));
    }
  }
  return out;
}

namespace {

Result<PauseLog> decodePauseLog(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  if (!j->is_object())
    return Fail(Errorf("json: cannot read {} into the pause count", j->type_name()));
  PauseLog log;
  if (auto it = j->find("day"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return Fail(Error("json: day must be a string"));
    log.Day = it->get<std::string>();
  }
  if (auto it = j->find("count"); it != j->end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail(Error("json: count must be an integer"));
    log.Count = it->get<int64_t>();
  }
  return log;
}

// The pause count's record: its lock, its size, how it is written and
// where a damaged one goes. Its text stays compact with a final new line,
// as it always was.
const RecordFile kPauseRecord{.noun = "the pause count",
                              .missing = &ErrNotExist,
                              .maxBytes = 4096,
                              .makingFolder = "creating the settings folder",
                              .writing = "",
                              .finalNewline = true,
                              .compact = true};

}  // namespace

Result<PauseLog> ReadPauseLog(const std::string& folder) {
  auto data = ReadRegularFile(layout::PathIn(folder, layout::File::kPauses), kPauseRecord.maxBytes);
  if (!data) {
    if (Is(data.error(), ErrNotExist)) return PauseLog{};
    return Fail(data.error());
  }
  auto log = decodePauseLog(*data);
  if (!log) return Fail(Error(ErrPauseCountDamaged, fmt::format("{}: {}", ErrPauseCountDamaged.text, log.error().Message())));
  return log;
}

Status WritePauseLog(const std::string& folder, const PauseLog& log) {
  Json j = Json::object();
  j["day"] = log.Day;
  j["count"] = log.Count;
  return SaveRecord(kPauseRecord, layout::PathIn(folder, layout::File::kPauses), j, nullptr);
}

Result<PauseLog> CountPause(const std::string& folder, Time now) {
  const std::string path = layout::PathIn(folder, layout::File::kPauses);
  auto lock = LockRecord(kPauseRecord, path);
  if (!lock) return Fail(lock.error());
  auto day = ReadPauseLog(folder);
  if (!day && Is(day.error(), ErrPauseCountDamaged)) {
    // Kept for a look, and counted from nothing, as every reader does.
    if (auto aside = MoveRecordAside(kPauseRecord, path); !aside) return Fail(aside.error());
    day = PauseLog{};
  }
  if (!day) return Fail(day.error());
  day->Roll(now);
  day->Count++;
  if (Status st = WritePauseLog(folder, *day); !st) return Fail(st.error());
  return *day;
}

}  // namespace brisel::config
