// Pausing and resuming, focus sessions, hard moments, and the dashboard's
// pause allowance, focus phases and plan states.
#include "internal/uiapi/pauses.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/file.h"
#include "internal/config/enforced.h"
#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/config/plans.h"
#include "internal/configfile/edit.h"

namespace brisel::uiapi {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The pause log beside the settings; one that cannot be read counts as
// empty (the engine keeps the count, this is only the early answer).
config::PauseLog pauseLog(const std::string& settings_path) {
  auto log = config::ReadPauseLog(DirName(settings_path));
  return log ? *log : config::PauseLog{};
}

FocusPhaseInfo phaseInfo(const config::FocusPhase& p) { return FocusPhaseInfo{p.Kind, p.Round, p.From, p.To}; }

}  // namespace

Status API::saveOrElevate(const config::Config& c, std::string_view password, const config::Config& base) const {
  return editOrElevate(c, password, base).Result;
}

Status API::Pause(Duration length, std::string_view password) const {
  const Time t = now();
  if (auto s = Settings()) {
    const config::Config f = config::Enforced(*s, t);
    config::PauseLimits limits = f.Protection.Pauses;
    // The pause already waiting, asked for again, is not another of the
    // day's pauses.
    config::Config next = *s;
    next.Filtering.PauseUntil = t + length;
    if (limits.PerDay > 0 && config::PauseWaitsAlready(settingsPath_, next, t)) limits.PerDay = 0;
    if (Status st = config::CheckPause(limits, pauseLog(settingsPath_), t, t + length); !st) return st;
  }
  return setPause(t + length, password);
}

Status API::Resume(std::string_view password) const { return setPause(Time(), password); }

Status API::setPause(Time until, std::string_view password) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  config::Config n = *s;
  n.Filtering.PauseUntil = until;
  return saveOrElevate(n, password, *s);
}

PauseInfo API::Pauses(const config::Config& c, Time now) const {
  const config::PauseLimits l = config::Enforced(c, now).Protection.Pauses;
  PauseInfo p;
  if (l.PerDay > 0) p.Left = config::Left(l, pauseLog(settingsPath_), now);
  p.Limited = l.Set();
  p.PerDay = l.PerDay > 0 ? l.PerDay : -1;
  p.MaxMinutes = l.MaxMinutes;
  return p;
}

FocusInfo Focus(Time now, const config::Config& c) {
  FocusInfo f;
  f.Groups = c.Focus.FocusGroups();
  const config::FocusSession& s = c.Focus.Session;
  const auto at = s.At(now);
  if (!at) return f;
  f.On = true;
  f.Kind = at->Kind;
  f.Round = at->Round;
  f.From = at->From;
  f.To = at->To;
  f.Rounds = s.Rounds;
  for (const config::FocusPhase& p : s.Plan()) f.Plan.push_back(phaseInfo(p));
  if (!f.Plan.empty()) f.Ends = f.Plan.back().To;
  f.Groups = s.Groups;
  return f;
}

Status API::StartFocus(std::string_view preset, int64_t rounds, FocusInfo* view) const {
  *view = FocusInfo{};
  auto p = config::FocusPresetByID(preset);
  if (!p) return Fail(p.error());
  auto s = Settings();
  if (!s) return Fail(s.error());
  const Time t = now();
  auto n = config::StartFocus(*s, t, *p, rounds);
  if (!n) return Fail(n.error());
  *view = Focus(t, *n);
  return saveFocus(*n, *s);
}

Status API::StopFocus() const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  const Time t = now();
  // Nothing runs: nothing to save (ending early asks nothing, as the
  // engine's own stop does).
  if (!s->Focus.Session.On(t)) return Ok();
  return saveFocus(config::StopFocus(*s, t), *s);
}

// A session only adds protection, so no password is asked.
Status API::saveFocus(const config::Config& c, const config::Config& base) const {
  return saveOrElevate(c, "", base);
}

Status API::StartHardMoment(int64_t hours, Time* end) const {
  const auto* last = std::end(kHardMomentHours);
  if (std::find(std::begin(kHardMomentHours), last, hours) == last) {
    return Fail(Error(fmt::format("a hard moment lasts one of [{}] hours, not {}",
                                  fmt::join(kHardMomentHours, " "), hours)));
  }
  auto s = Settings();
  if (!s) return Fail(s.error());
  auto n = config::StartHardMoment(*s, now(), Hour * hours);
  if (!n) return Fail(n.error());
  *end = n->Protection.HardMomentUntil;
  // A hard moment only adds protection: no password.
  return saveOrElevate(*n, "", *s);
}

std::vector<PlanState> API::planStates(const config::Config& c, Time now) const {
  const config::Config f = config::Enforced(c, now);
  std::vector<PlanState> out;
  for (size_t i = 0; i < c.Plans.size(); ++i) {
    PlanState st;
    st.ID = c.Plans[i].ID;
    // Views may reorder or drop plans: only the same plan at the same
    // place speaks for this one.
    if (i < f.Plans.size() && f.Plans[i].ID == st.ID) {
      const config::Plan& p = f.Plans[i];
      st.InForce = p.On;
      st.BlockingNow = p.BlockingAt(now);
      if (auto next = p.NextChange(now)) st.NextChange = whenWords(*next, now);
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::string whenWords(Time t, Time now) {
  const CivilTime a = t.LocalCivil(), b = now.LocalCivil();
  std::string hm = fmt::format("{:02}:{:02}", a.hour, a.minute);
  if (a.year == b.year && a.yearday == b.yearday) return hm;
  return fmt::format("{} {}", kWeekdays[a.weekday], hm);
}

std::string weekClock(Time t) {
  const CivilTime a = t.LocalCivil();
  return fmt::format("{} {:02}:{:02}", kWeekdays[a.weekday], a.hour, a.minute);
}

}  // namespace brisel::uiapi
