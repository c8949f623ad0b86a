#include "cmd/brisel/tray.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/notices.h"
#include "internal/base/log.h"
#include "internal/config/config.h"

namespace brisel::ui {

namespace {

// The menu in order; the entries' titles are what a click names.
enum Entry { kStatus, kOpen, kHard, kFocus, kStopFocus, kPause5, kPause60, kPause480, kResume, kQuit };
constexpr int64_t kPauseMinutes[] = {5, 60, 480};
constexpr std::string_view kPauseTip = "Suspend filtering temporarily";

std::vector<TrayEntry> startMenu() {
  return {
      {"Loading…", "", true, false},
      {"Open Brisel", "Show the window"},
      {"Hard moment…", "Make Brisel as strict as it can be for a while"},
      {"Start focus (25 min)", "Block distracting sites for four 25-minute blocks, with breaks between"},
      {"Stop focus", "End the focus session now", false, true},
      {"Pause for 5 minutes", std::string(kPauseTip)},
      {"Pause for 1 hour", std::string(kPauseTip)},
      {"Pause for 8 hours", std::string(kPauseTip)},
      {"Resume Brisel", "End the pause now", false, true},
      {"Quit Brisel", "Close the window and the tray icon"},
  };
}

// The entries after which the menu draws a separator.
constexpr Entry kBeforeSeparator[] = {kStatus, kStopFocus, kResume};

// The time left, rounded to the nearest minute, as 5m0s or 1h0m0s.
std::string roundedLeft(Duration d) { return (Minute * ((d + Second * 30) / Minute)).String(); }

}  // namespace

std::string Compact(int64_t n) {
  const double x = static_cast<double>(n);
  if (n >= 1'000'000) return fmt::format("{:.1f}M", x / 1e6);
  if (n >= 10'000) return fmt::format("{:.0f}k", x / 1e3);
  if (n >= 1'000) return fmt::format("{:.1f}k", x / 1e3);
  return std::to_string(n);
}

TrayView ViewForState(const TrayState& s) {
  TrayView v;
  v.noPausesLeft = s.pausesLeft == 0;
  v.maxMinutes = s.maxMinutes;
  const bool focus = s.focusText.has_value();
  if (s.pauseLeft > Duration()) {
    const std::string left = roundedLeft(s.pauseLeft);
    v.status = fmt::format("Paused — {} left", left);
    v.tip = fmt::format("Brisel — paused, {} left", left);
    v.paused = true;
    v.focus = focus;
  } else if (s.unfiltered) {
    v.status = "Not filtering — DNS handed back to the network";
    v.tip = "Brisel — not filtering";
    v.focus = focus;
  } else if (focus) {
    v.status = *s.focusText;
    v.tip = "Brisel — " + *s.focusText;
    v.focus = true;
  } else if (!s.filtering) {
    v.status = "Filtering is off";
    v.tip = "Brisel — filtering is off";
  } else {
    v.status = fmt::format("{} blocked of {} queries", Compact(s.blocked), Compact(s.total));
    v.tip = fmt::format("Brisel — {} blocked", Compact(s.blocked));
  }
  return v;
}

TrayState StateOfDashboard(const uiapi::Dashboard& d, Time now) {
  TrayState s;
  const config::Config& c = d.Settings;
  s.pauseLeft = c.Filtering.PauseRemaining(now);
  s.focusText = FocusStatus(now, c.Focus.Session);
  s.filtering = c.Filtering.Enabled;
  s.unfiltered = d.Unfiltered;
  s.blocked = static_cast<int64_t>(d.AllTime.Blocked);
  s.total = static_cast<int64_t>(d.AllTime.Total);
  s.pausesLeft = d.Pauses.Left;
  s.maxMinutes = d.Pauses.MaxMinutes;
  return s;
}

Tray::Actions Tray::ActionsOf(const App& app) {
  return Actions{
      [&app]() -> Result<uiapi::Dashboard> {
        return app.Dashboard(Context::WithTimeout(Context::Background(), App::kDashboardLimit));
      },
      [&app](int64_t minutes) { return app.Pause(minutes, ""); },
      [&app] { return app.Resume(""); },
      [&app] { return app.StartFocus("classic", 4); },
      [&app] { return app.StopFocus(); },
  };
}

Tray::Tray(Actions actions, Hooks hooks, std::function<Time()> now)
    : actions_(std::move(actions)), hooks_(std::move(hooks)), now_(std::move(now)), entries_(startMenu()) {}

SaveResult Tray::answer(const std::function<SaveResult()>& action) {
  if (action) return action();
  SaveResult none;
  none.error = "the icon cannot do that here";
  return none;
}

void Tray::Refresh() {
  TrayView v{"Cannot read the engine", "Brisel — cannot read the engine"};
  if (actions_.dashboard)
    if (auto d = actions_.dashboard(); d) v = ViewForState(StateOfDashboard(*d, now_()));
  apply(v);
}

void Tray::apply(const TrayView& v) {
  {
    std::lock_guard lock(mu_);
    entries_[kStatus].title = v.status;
    tip_ = v.tip;
    entries_[kFocus].shown = !v.focus;
    entries_[kStopFocus].shown = v.focus;
    entries_[kResume].shown = v.paused;
    for (int i = 0; i < 3; i++) {
      TrayEntry& e = entries_[kPause5 + i];
      e.shown = !v.paused;
      e.enabled = !v.noPausesLeft && !(v.maxMinutes > 0 && v.maxMinutes < kPauseMinutes[i]);
    }
  }
  publish();
}

platform::TrayIcon Tray::Icon() const {
  std::lock_guard lock(mu_);
  platform::TrayIcon icon{tip_, {}};
  for (size_t i = 0; i < entries_.size(); i++) {
    const TrayEntry& e = entries_[i];
    if (e.shown) icon.items.push_back({e.title, e.tip, e.enabled, false, false});
    if (std::ranges::find(kBeforeSeparator, static_cast<Entry>(i)) != std::end(kBeforeSeparator))
      icon.items.push_back(platform::TraySeparator());
  }
  return icon;
}

void Tray::publish() {
  if (!hooks_.icon) return;
  std::lock_guard lock(publishMu_);
  if (Removed()) return;
  platform::TrayIcon now = Icon();
  if (told_ == now) return;
  hooks_.icon(now);
  told_ = std::move(now);
}

void Tray::Run(const Context& ctx) {
  publish();
  Refresh();
  while (ctx.Wait(Second * 10)) Refresh();
}

void Tray::ClickIcon() {
  if (hooks_.show) hooks_.show();
}

void Tray::Click(std::string_view title) {
  int chosen = -1;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < entries_.size(); i++)
      if (entries_[i].title == title && entries_[i].shown && entries_[i].enabled) chosen = static_cast<int>(i);
  }
  switch (chosen) {
    case kOpen: return ClickIcon();
    case kHard:
      ClickIcon();
      if (hooks_.emit) hooks_.emit("hard-moment", Json(nullptr));
      return;
    case kFocus: return focus(actions_.startFocus, "Could not start focus");
    case kStopFocus: return focus(actions_.stopFocus, "Could not stop focus");
    case kPause5: case kPause60: case kPause480: return pause(kPauseMinutes[chosen - kPause5]);
    case kResume: return resume();
    case kQuit: {
      bool first = false;
      {
        std::lock_guard lock(mu_);
        first = !std::exchange(removed_, true);
      }
      if (first && hooks_.quit) hooks_.quit();
      return;
    }
    default: return;
  }
}

void Tray::Serve(const Context& ctx) {
  while (!ctx.Done()) {
    auto chosen = platform::WaitTrayChoice(ctx);
    if (!chosen) {
      log::Debug("the tray's choices cannot be read", {{"err", chosen.error()}});
      if (!ctx.Wait(Second)) return;
      continue;
    }
    if (!*chosen) return;
    log::Debug("tray item chosen", {{"item", **chosen}});
    Click(**chosen);
  }
}

void Tray::focus(const std::function<SaveResult()>& action, const char* failure) {
  const SaveResult r = answer(action);
  if (!r.ok) return leave(failure, r.error);
  Refresh();
  if (hooks_.emit) hooks_.emit("focus", Json(nullptr));
}

void Tray::pause(int64_t minutes) {
  std::function<SaveResult()> once;
  if (actions_.pause) once = [&] { return actions_.pause(minutes); };
  const SaveResult r = answer(once);
  if (r.ok) {
    if (!r.delayed.empty())
      return leave("Pause requested", fmt::format("It weakens protection, so it will take effect in {}.", r.delay));
    return Refresh();
  }
  if (r.needsPassword || r.wrongPassword) {
    ClickIcon();
    if (hooks_.emit) hooks_.emit("pause", Json(minutes));
    return;
  }
  leave("Could not pause", r.error);
}

void Tray::resume() {
  const SaveResult r = answer(actions_.resume);
  if (r.ok) return Refresh();
  if (r.needsPassword || r.wrongPassword) {
    leave("Password needed", "Open Brisel to resume with the password.");
    return ClickIcon();
  }
  leave("Could not resume", r.error);
}

void Tray::leave(const std::string& title, const std::string& detail) {
  log::Info("tray", {{"title", title}, {"detail", detail}});
  if (hooks_.notice) hooks_.notice(title + " — " + detail);
}

std::vector<TrayEntry> Tray::Menu() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::string Tray::Tip() const {
  std::lock_guard lock(mu_);
  return tip_;
}

bool Tray::Removed() const {
  std::lock_guard lock(mu_);
  return removed_;
}

}  // namespace brisel::ui
