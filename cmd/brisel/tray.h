// The notification-area icon: one status line worked out from the same
// dashboard record the window reads, refreshed every 10 s, and the menu of
// everyday actions (open, hard moment, focus, pauses, resume, quit). Every
// action calls the program's own functions directly, the same ones the
// page's methods call, so it passes the same checks; what needs the
// password opens the window and hands over by an event.
// Here the icon is a model: its entries (title, hover text, shown,
// enabled) are read by tests and chosen by them as a click would; the
// running program shows it as the machine's notification-area icon
// (platform/tray_icon.h) through the icon hook, and hands it the items a
// person chooses there.
// Thread safety: Refresh, Click and the readers are safe from any thread;
// two refreshes may overlap and the last one wins, on the icon too.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cmd/brisel/save_result.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/base/error.h"
#include "internal/platform/tray_icon.h"
#include "internal/uiapi/dashboard.h"

namespace brisel::ui {

class App;

// A count in a few characters: 999, 1.2k, 57k, 2.5M.
std::string Compact(int64_t n);

// What one refresh found.
struct TrayState {
  Duration pauseLeft;                    // zero: not paused
  bool unfiltered = false;               // DNS handed back to the network
  std::optional<std::string> focusText;  // the running focus session's line
  bool filtering = true;
  int64_t blocked = 0, total = 0;        // all time
  int64_t pausesLeft = -1;               // -1: no daily limit
  int64_t maxMinutes = 0;                // 0: no limit
};

struct TrayView {
  std::string status, tip;
  bool paused = false, focus = false, noPausesLeft = false;
  int64_t maxMinutes = 0;
  friend bool operator==(const TrayView&, const TrayView&) = default;
};

// The first matching state wins: paused, unfiltered, focus, filtering off,
// counting.
TrayView ViewForState(const TrayState& s);
// The state of a dashboard at now.
TrayState StateOfDashboard(const uiapi::Dashboard& dashboard, Time now);

struct TrayEntry {
  std::string title, tip;
  bool shown = true, enabled = true;
  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

class Tray {
 public:
  // What the icon needs of the window; each does nothing before the window
  // exists.
  struct Hooks {
    std::function<void()> show;
    std::function<void(const std::string& event, const Json& data)> emit;
    std::function<void(const std::string& text)> notice;  // the notice slot
    std::function<void()> quit;
    // The icon as it now stands, told each time it changes (none: the icon
    // is only a model).
    std::function<void(const platform::TrayIcon& icon)> icon;
  };
  // What the icon does, each answering the typed record of that action
  // (the dashboard, or why it could not be read; a save result for the
  // others). One missing fails.
  struct Actions {
    std::function<Result<uiapi::Dashboard>()> dashboard;
    std::function<SaveResult(int64_t minutes)> pause;
    std::function<SaveResult()> resume;
    std::function<SaveResult()> startFocus;
    std::function<SaveResult()> stopFocus;
  };
  // The actions of the App's own functions.
  static Actions ActionsOf(const App& app);
  Tray(Actions actions, Hooks hooks, std::function<Time()> now = Time::Now);

  // Reads the dashboard and sets the status line, hover text and entries.
  void Refresh();
  // Shows the icon as it starts, then refreshes now and every 10 s until
  // ctx ends.
  void Run(const Context& ctx);
  // The entry titled so is chosen (nothing for a hidden or disabled one).
  void Click(std::string_view title);
  // Chooses each item the person picks from the machine's icon, as Click,
  // until ctx ends.
  void Serve(const Context& ctx);
  // The icon itself is clicked: the window shows.
  void ClickIcon();

  std::vector<TrayEntry> Menu() const;
  std::string Tip() const;
  bool Removed() const;
  // The icon as the notification area shows it: the hover text and the
  // entries shown, with the menu's separators.
  platform::TrayIcon Icon() const;

 private:
  void apply(const TrayView& v);
  // Tells the icon hook the icon when it changed since it was last told.
  void publish();
  void pause(int64_t minutes);
  void resume();
  void focus(const std::function<SaveResult()>& action, const char* failure);
  void leave(const std::string& title, const std::string& detail);
  // An action's answer, or a failed save result when the icon has none.
  static SaveResult answer(const std::function<SaveResult()>& action);

  Actions actions_;
  Hooks hooks_;
  std::function<Time()> now_;
  mutable std::mutex mu_;  // guards entries_, tip_, removed_
  std::vector<TrayEntry> entries_;
  std::string tip_ = "Brisel";
  bool removed_ = false;
  // Held while the icon is told, so a later state is never overtaken by an
  // earlier one; guards told_. Taken before mu_.
  std::mutex publishMu_;
  std::optional<platform::TrayIcon> told_;
};

}  // namespace brisel::ui
