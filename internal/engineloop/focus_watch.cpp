// The focus watch and the focus event it posts.
#include "internal/engineloop/focus_watch.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/config/focus.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {
namespace {

// How long the watch sleeps at most without a kick.
constexpr Duration kFocusEvery = Second * 15;

std::string clockText(Time t) {
  CivilTime c = t.LocalCivil();
  return fmt::format("{:02d}:{:02d}:{:02d}", c.hour, c.minute, c.second);
}

}  // namespace

config::FocusSession runningFocus(Time t, const config::Config& c) {
  return c.Focus.Session.On(t) ? c.Focus.Session : config::FocusSession{};
}

bool sameFocus(const config::FocusSession& a, const config::FocusSession& b) {
  return a.Started == b.Started && a.Ended == b.Ended && a.Work == b.Work && a.Break == b.Break &&
         a.LongBreak == b.LongBreak && a.Rounds == b.Rounds && a.Groups == b.Groups;
}

bool focusLoads(const config::FocusSession& prev, const config::FocusSession& next, const config::Config& c,
                Time t) {
  // A view of its own on purpose: the groups that would be loaded with no
  // session at all, which no step publishes.
  config::Config without = c;
  without.Focus.Session = config::FocusSession{};
  const std::vector<std::string> loaded = config::EffectiveGroups(config::Enforced(without, t));
  for (const config::FocusSession* s : {&prev, &next}) {
    for (const std::string& g : s->Groups) {
      if (std::find(loaded.begin(), loaded.end(), g) == loaded.end()) return true;
    }
  }
  return false;
}

void FocusWatch::Run(const Context& ctx, config::FocusSession applied) {
  kick_.Open();
  applied_ = std::move(applied);
  announced_.clear();
  Duration wait = pass(ctx);
  while (!ctx.Done()) {
    kick_.Wait(ctx, wait);
    if (ctx.Done()) break;
    wait = pass(ctx);
  }
  kick_.Close();
}

Duration FocusWatch::pass(const Context& ctx) {
  const Time t = clock_.Now();
  const config::Config current = state_.Settings();
  const config::FocusSession running = runningFocus(t, current);
  if (!sameFocus(applied_, running)) {
    hooks_.Post(ctx, applied_, running);
    applied_ = running;
  }
  const std::optional<config::FocusPhase> phase = running.At(t);
  Duration wait = kFocusEvery;
  if (phase && phase->To - t < kFocusEvery) wait = phase->To - t + Millisecond * 100;
  const std::string key = phase ? fmt::format("{}-{}", phase->Kind, phase->Round) : "";
  if (key == announced_) return wait;
  announced_ = key;
  if (phase) announce(running, *phase);
  return wait;
}

void FocusWatch::announce(const config::FocusSession& running, const config::FocusPhase& phase) {
  if (phase.Kind != "work") {
    log::Info("focus: a break began", {{"until", clockText(phase.To)}});
    return;
  }
  log::Info("focus: a work block began", {{"block", phase.Round}, {"of", running.Rounds}, {"until", clockText(phase.To)}});
  if (Status st = hooks_.FlushNames(); !st) {
    log::Warn("focus: could not flush the Windows DNS cache; a site visited during the break may keep working "
              "until its answer expires",
              {{"err", st.error()}});
  }
}

void Loops::applyFocus(const Context& ctx, const config::FocusSession& prev, const config::FocusSession& next) {
  std::lock_guard apply(applyMu_);
  const config::Config current = state_.Settings();
  const Time t = Now();
  const config::Config enforced = config::Enforced(current, t);
  if (auto table = config::ScheduleTable(enforced); !table) {
    log::Error("focus: the schedule table could not be built; keeping the previous one", {{"err", table.error()}});
  }
  onEvent(ctx, kFocus, Parts{.Lists = focusLoads(prev, next, current, t)}, current, enforced);
  if (!config::IsZero(next)) {
    log::Info("focus session started", {{"blocks", next.Rounds},
                                        {"work", next.Work.String()},
                                        {"break", next.Break.String()},
                                        {"groups", next.Groups}});
  } else if (!current.Focus.Session.Ended.IsZero()) {
    log::Info("focus session stopped");
  } else {
    log::Info("focus session over");
  }
}

}  // namespace brisel::engineloop
