// The one record bound to the front-end: every method the page may call by
// name, in one method table (method_table.h), with named JSON arguments and
// a JSON result. Window and shell
// methods are answered here; reads and changes forward to the interface
// API. The lock guards only the initial view and the notice slot, and is
// never held across a call.
// Thread safety: every method is safe for concurrent use (the page's calls
// arrive on several threads at once, beside the tray and the watchers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brisel/method_table.h"
#include "cmd/brisel/save_result.h"
#include "cmd/brisel/usage_records.h"
#include "cmd/brisel/window.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/update.h"
#include "internal/uishell/shell.h"

namespace brisel::uiapi {
struct UsageInfo;
}
namespace brisel::usage {
class TrackerThread;
}

namespace brisel::ui {

// The page's answer to an install (UpdateResult): installed, declined,
// wrongPassword, needsPassword, or error with a sentence for the person
// (left out of the JSON when there is none).
struct InstallAnswer {
  bool installed = false, declined = false, wrongPassword = false, needsPassword = false;
  std::string error;
};
void to_json(Json& j, const InstallAnswer& a);
InstallAnswer InstallOutcome(const Status& st, const std::string& version);

// The build-time version.
inline constexpr std::string_view kVersion = "1.0.1";

// The maker's pages OpenWebPage knows.
std::optional<std::string> WebPage(std::string_view key);

class App {
 public:
  // api may be null where no method needs it (tests of the shell's own).
  App(std::string initialView, const uiapi::API* api = nullptr, std::function<Time()> clock = Time::Now);
  ~App();

  // The usage database path GetPaths names.
  void SetUsagePath(std::string path) { usagePath_ = std::move(path); }

  // New versions and the maker's messages (absent: those methods fail).
  void SetUpdater(uiapi::Updater* u) { updater_ = u; }

  // The window, once the shell has started (absent before).
  void Attach(Window* window);
  Window* window() const { return window_.load(); }

  std::string InitialView() const;
  void SetInitialView(std::string view);
  // The notice slot: a newer notice replaces one not yet taken; taking
  // empties the slot and gives the text when it is at most 60 s old.
  void SetNotice(std::string text);
  std::string TakeNotice();

  [[nodiscard]] Status SetTheme(const std::string& word);
  [[nodiscard]] Status OpenWebPage(const std::string& key) const;
  // A file or folder dialog; an empty path when cancelled.
  enum class Browse { kExecutable, kFolder, kFile };
  [[nodiscard]] Result<std::string> BrowseFor(Browse what) const;

  // What the tray calls directly: the same work as the page's methods of
  // those names, each answering the typed record the method sends as JSON.
  // How long one dashboard read may take, for the page and the tray alike.
  static constexpr Duration kDashboardLimit = Second * 15;
  uiapi::Dashboard Dashboard(const Context& ctx) const;
  SaveResult Pause(int64_t minutes, std::string_view password) const;
  SaveResult Resume(std::string_view password) const;
  SaveResult StartFocus(std::string_view preset, int64_t blocks) const;
  SaveResult StopFocus() const;

  // Every method the page may call.
  MethodTable Table();
  // The table bound for the shell, with the steps run after a save; fails
  // when the table names a method twice.
  [[nodiscard]] Result<uishell::Methods> Methods();

  // --- Usage tracking (app_usage.cpp).
  // Says the tracker is about to start, so a usage call the page makes
  // before startTracker has finished waits for it rather than finding no
  // tracker and saying the database could not be opened. Called before the
  // shell serves; startTracker and stopTracker end the wait.
  void ExpectTracker();
  // Opens the usage database and starts the tracker with the settings in
  // force, and the task that keeps it in step with them. Tracking stays
  // off for this process (and says why in the log) when the database
  // cannot be opened. Once.
  void startTracker();
  // Brings the running tracker in line with the settings in force.
  void reconfigureTracker();
  // Ends the settings task, then the tracker after its last write.
  // Idempotent; the destructor calls it.
  void stopTracker();

  // Adds a step run after every save from the window that succeeded, so a
  // task that follows the settings sees the change at once (any thread).
  void AfterSave(std::function<void()> step);
  // Runs the tracker's and every added step.
  void settingsSaved();

 private:
  // The window's and the shell's own rows (methods.cpp).
  void shellMethods(MethodTable& t);
  // The rows that forward to the interface API (app_api.cpp).
  void apiMethods(MethodTable& t);
  // Wraps the bound saves so a save that succeeded runs settingsSaved.
  void afterSaves(uishell::Methods& m);
  // Pauses, hard moments and focus sessions (app_time.cpp).
  void timeMethods(MethodTable& t);
  // The settings password (app_password.cpp).
  void passwordMethods(MethodTable& t);
  // The accountability partner (app_partner.cpp).
  void partnerMethods(MethodTable& t);
  // First-run setup (app_setup.cpp).
  void setupMethods(MethodTable& t);
  // The health report and the support report (app_health.cpp).
  void healthMethods(MethodTable& t);
  // Usage, UsagePeriod and ClearUsage (app_usage.cpp).
  void usageMethods(MethodTable& t);
  UsageAnswer usageResult(uiapi::UsageInfo info) const;
  // The tracker, once its start has been tried; null when there is none.
  std::shared_ptr<usage::TrackerThread> trackerNow() const;
  // Ends the wait ExpectTracker began; true when `t` became the tracker.
  bool trackerSettled(std::shared_ptr<usage::TrackerThread> t);
  void watchUsageSettings(const Context& ctx);
  // The activity list, time limits and the blocking screens' data
  // (app_blocking.cpp).
  void blockingMethods(MethodTable& t);
  // New versions and the maker's messages (app_update.cpp).
  void updateMethods(MethodTable& t);
  std::atomic<uiapi::Updater*> updater_{nullptr};
  const uiapi::API* api_;
  std::string usagePath_;
  std::shared_ptr<usage::TrackerThread> tracker_;  // under mu_; set once
  bool trackerPending_ = false;                     // under mu_
  mutable std::condition_variable trackerSettled_;
  Context usageLife_ = Context::WithCancel(Context::Background());
  std::thread usageWatch_;
  std::function<Time()> clock_;
  std::atomic<Window*> window_{nullptr};
  mutable std::mutex mu_;
  std::string initialView_;
  std::vector<std::function<void()>> afterSave_;  // under mu_
  std::string notice_;
  Time noticeAt_;
};

}  // namespace brisel::ui
