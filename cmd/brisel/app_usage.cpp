// The interface's own usage tracker: started with the window, kept in step
// with the settings file every 5 seconds and after every save from the
// window, and the method table's rows of the usage screen, which add to the
// usage views whether this very process is measuring.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/save_result.h"
#include "cmd/brisel/usage_records.h"
#include "internal/base/log.h"
#include "internal/uiapi/usage.h"
#include "internal/usage/tracker.h"

namespace brisel::ui {
namespace {

constexpr Duration kSettingsEvery = Second * 5;
constexpr Duration kCallLimit = Second * 30;

usage::TrackerOptions trackerOptions(const config::Usage& u) {
  usage::TrackerOptions o;
  o.enabled = u.Apps;
  o.sites = u.Sites;
  o.idleAfter = u.IdleAfter;
  o.retention = u.KeepFor();
  return o;
}

// The hours back from now; 24 when not sent or below one.
struct HoursBackArgs {
  std::optional<int64_t> hours;
  template <typename V>
  void visit(V& v) { v("hours", hours); }
};

// A period of a kind (day, week...) and how many of them back from this one.
struct PeriodArgs {
  std::string kind;
  int64_t offset = 0;
  template <typename V>
  void visit(V& v) { v("kind", kind); v("offset", offset); }
};

}  // namespace

// Answers every save from the window that succeeded by re-reading the
// settings the running tasks follow at once (the usage tracker's rather
// than at its next 5-second look).
void App::afterSaves(uishell::Methods& m) {
  for (const char* name : {"SaveSettings", "SaveSettingsElevated"}) {
    auto it = m.find(name);
    if (it == m.end()) continue;
    it->second = [this, inner = it->second](const Json& a) -> Result<Json> {
      Result<Json> r = inner(a);
      if (r && r->is_object() && r->value("ok", false)) settingsSaved();
      return r;
    };
  }
}

App::~App() { stopTracker(); }

void App::AfterSave(std::function<void()> step) {
  std::lock_guard lock(mu_);
  afterSave_.push_back(std::move(step));
}

void App::settingsSaved() {
  reconfigureTracker();
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(mu_);
    steps = afterSave_;
  }
  for (const auto& step : steps) step();
}

void App::ExpectTracker() {
  std::lock_guard lock(mu_);
  if (!tracker_) trackerPending_ = true;
}

bool App::trackerSettled(std::shared_ptr<usage::TrackerThread> t) {
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    if (t && !tracker_) {
      tracker_ = std::move(t);
      taken = true;
    }
    trackerPending_ = false;
  }
  trackerSettled_.notify_all();
  return taken;
}

std::shared_ptr<usage::TrackerThread> App::trackerNow() const {
  std::unique_lock lock(mu_);
  trackerSettled_.wait(lock, [this] { return !trackerPending_; });
  return tracker_;
}

void App::startTracker() {
  {
    std::lock_guard lock(mu_);
    if (tracker_) return;
  }
  auto settings = api_->Enforced();
  if (!settings) {
    log::Warn("could not read the usage settings; using the defaults", {{"err", settings.error()}});
    settings = config::Default();
  }
  const std::string path = uiapi::UsagePath(usagePath_);
  if (path.empty()) {
    log::Warn("usage tracking is off: no per-user data directory could be found");
    trackerSettled(nullptr);
    return;
  }
  auto t = usage::TrackerThread::Start(path, trackerOptions(settings->Usage));
  if (!t) {
    log::Warn("usage tracking is off: the database could not be opened", {{"path", path}, {"err", t.error()}});
    trackerSettled(nullptr);
    return;
  }
  if (!trackerSettled(std::move(*t))) return;
  usageWatch_ = std::thread([this, ctx = usageLife_] { watchUsageSettings(ctx); });
}

void App::watchUsageSettings(const Context& ctx) {
  while (ctx.Wait(kSettingsEvery)) reconfigureTracker();
}

void App::reconfigureTracker() {
  // A save made while the tracker starts waits for it, so the tracker
  // follows the saved settings rather than those read at its start.
  std::shared_ptr<usage::TrackerThread> t = trackerNow();
  if (!t) return;
  auto settings = api_->Enforced();
  if (!settings) {
    log::Warn("could not re-read the usage settings", {{"err", settings.error()}});
    return;
  }
  const config::Usage& u = settings->Usage;
  t->tracker().Configure(u.Apps, u.Sites, u.IdleAfter, u.KeepFor());
}

void App::stopTracker() {
  usageLife_.Cancel();
  if (usageWatch_.joinable()) usageWatch_.join();
  trackerSettled(nullptr);
  std::shared_ptr<usage::TrackerThread> t = trackerNow();
  if (t) t->Stop();
}

UsageAnswer App::usageResult(uiapi::UsageInfo info) const {
  std::shared_ptr<usage::TrackerThread> t = trackerNow();
  // A stopped tracker thread has no tracker to ask.
  const bool measuring = t && t->Running() && t->tracker().Enabled();
  if (info.appsEnabled && !measuring) {
    if (t) {
      info.warnings.push_back(
          "tracking is switched on but has not reached this session yet, so nothing is being measured. It should "
          "start within a few seconds; if it does not, reopen Brisel from the notification area.");
    } else {
      info.warnings.push_back("tracking is switched on, but this session could not open the usage database at " +
                              info.databasePath +
                              ", so nothing is being measured. Closing Brisel from the notification area and "
                              "opening it again is the first thing to try.");
    }
  }
  return UsageAnswer{std::move(info), measuring};
}

void App::usageMethods(MethodTable& t) {
  t.Add({.name = "Usage", .limit = kCallLimit, .answer = "the usage of the last hours"},
        [this](const Context& ctx, const HoursBackArgs& a) {
          const int64_t hours = a.hours.value_or(0) < 1 ? 24 : *a.hours;
          return usageResult(uiapi::GetUsage(*api_, uiapi::UsagePath(usagePath_), ctx, Hour * hours));
        });
  t.Add({.name = "UsagePeriod", .limit = kCallLimit, .answer = "the usage of one period"},
        [this](const Context& ctx, const PeriodArgs& a) {
          return usageResult(uiapi::GetUsagePeriod(*api_, uiapi::UsagePath(usagePath_), ctx, a.kind, a.offset));
        });
  t.Add({.name = "ClearUsage", .changes = true, .limit = kCallLimit, .answer = "a save result"},
        [this](const Context& ctx, const NoArgs&) {
    std::shared_ptr<usage::TrackerThread> t = trackerNow();
    if (!t || !t->Running()) return Finish(Fail(Errorf("no usage database is open")), SaveResult{});
    return Finish(t->tracker().Clear(ctx), SaveResult{});
  });
}

}  // namespace brisel::ui
