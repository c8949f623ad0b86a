// The last run's clock record and what it ends at start.
#include "internal/engineloop/run_clock.h"

#include <algorithm>
#include <chrono>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/record_file.h"
#include "internal/engineloop/protect.h"
#include "internal/layout/layout.h"

namespace brisel::engineloop {
namespace {

const RecordFile kClockRecord{.noun = "the engine's clock record",
                              .missing = &ErrNotExist,
                              .maxBytes = 4096,
                              .makingFolder = "creating the settings folder",
                              .writing = "",
                              .finalNewline = true,
                              .compact = true};

}  // namespace

int64_t SteadyTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Time EarliestNow(const RunClock& r, int64_t ticksNow) {
  // Ticks below the record's: the machine started again since.
  return r.wall + Duration(std::max<int64_t>(0, ticksNow - r.ticks));
}

std::optional<RunClock> ReadRunClock(const std::string& folder) {
  auto j = ReadRecordJSON(kClockRecord, layout::PathIn(folder, layout::File::kEngineClock));
  if (!j) return std::nullopt;
  RunClock r;
  auto wall = j->find("wall");
  auto ticks = j->find("ticks");
  if (!j->is_object() || wall == j->end() || !wall->is_string() || ticks == j->end() || !ticks->is_number_integer()) {
    return std::nullopt;
  }
  auto t = Time::ParseRFC3339(wall->get<std::string>());
  if (!t) return std::nullopt;
  r.wall = *t;
  r.ticks = ticks->get<int64_t>();
  return r;
}

Status WriteRunClock(const std::string& folder, const RunClock& r) {
  Json j = Json::object();
  j["wall"] = r.wall.RFC3339();
  j["ticks"] = r.ticks;
  return SaveRecord(kClockRecord, layout::PathIn(folder, layout::File::kEngineClock), j, nullptr);
}

bool HoldsEnds(const config::Config& c) { return !c.Filtering.PauseUntil.IsZero() || !c.Filtering.AllowFor.empty(); }

config::Config WithoutEnded(const config::Config& c, Time t) {
  config::Config out = c;
  if (!out.Filtering.PauseUntil.IsZero() && !(t < out.Filtering.PauseUntil)) out.Filtering.PauseUntil = Time{};
  std::erase_if(out.Filtering.AllowFor, [&](const config::TimedAllow& a) { return !(t < a.Until); });
  return out;
}

config::Config EndedWhileOff(const std::string& settingsPath, const config::Config& c, Time now) {
  if (settingsPath.empty() || !HoldsEnds(c)) return c;
  std::optional<RunClock> last = ReadRunClock(DirName(settingsPath));
  if (!last) return c;
  const Time earliest = EarliestNow(*last, SteadyTicks());
  if (!(now < earliest)) return c;
  config::Config target = WithoutEnded(c, earliest);
  if (target == c) return c;
  log::Warn("the clock is behind the engine's last run; what had ended by then stays ended",
            {{"clock", now.RFC3339()}, {"at_least", earliest.RFC3339()}});
  if (Status st = saveSettings(settingsPath, target); !st) {
    log::Error("could not take a pause or timed allow that ended out of the settings file", {{"err", st.error()}});
  }
  return target;
}

}  // namespace brisel::engineloop
