// The engine's one loop: the DNS filter built from the settings along one
// road, at start and on every change; each settings change, each event of
// the clock, the start and the stop brought in force by one walk of the
// engine's feature table (reconcile) with the one enforced view the step
// published. The event sources (watches.h) post to it: a pending change
// falling due, hard moments, pauses and the timed allows, focus sessions,
// the blocklist refresh. A change that weakens protection goes through the
// unblock delay (unblock.h) first. The engine owns one Loops beside its
// Running state, implements Host for it and runs the watches as background
// tasks.
// Thread safety: safe for concurrent use. Lock order: the apply lock, then
// Running's lock, then this object's own lock, which guards only its fields
// and is never held across a call out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/config/pending.h"
#include "internal/engineloop/alongside.h"
#include "internal/engineloop/assembly.h"
#include "internal/engineloop/bundles.h"
#include "internal/engineloop/feature.h"
#include "internal/engineloop/focus_watch.h"
#include "internal/engineloop/hardmoment_watch.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/pause_watch.h"
#include "internal/engineloop/pending_watch.h"
#include "internal/engineloop/refresh.h"
#include "internal/engineloop/run_clock.h"
#include "internal/engineloop/running.h"
#include "internal/engineloop/timed_allows.h"
#include "internal/engineloop/unblock.h"
#include "internal/engineloop/watcher.h"

namespace brisel::engineloop {

struct Options {
  // The clock every decision reads (the handler's too); null is the real
  // clock.
  const Clock* clock = nullptr;
  // How often the pending change is checked (default 30 s).
  Duration PendingEvery = Second * 30;
  // How often the hard moment is checked without a kick (default 15 s).
  Duration HardMomentEvery = Second * 15;
  // How often the pause state is checked (default 5 s).
  Duration PauseEvery = Second * 5;
  // The list refresh's wait: true when d passed, false when ctx ended
  // first. Null means ctx.Wait(d).
  std::function<bool(const Context& ctx, Duration d)> Sleep;
  // How often the blocking plans are checked (default 20 s).
  Duration PlansEvery = Second * 20;
  // Ends every process of a program file name, as session::End (which it
  // is when null): how many ended, and the failure.
  std::function<std::pair<int, Status>(std::string_view)> EndProgram;
  // Where the blocklists come from; its folder also keeps the built domain
  // set (DomainCachePath).
  ListsOptions Lists;
  // Replaces the list assembly (tests serve rules from memory); null means
  // LoadBundles with Lists.
  std::function<Result<filter::Loaded>(const Context&, const config::Config&)> LoadBundles;
  // Where the statistics database is; null when it cannot be known.
  std::function<Result<std::string>()> StorePath;
  // Records the settings in force as the last good copy; null keeps none
  // (a console run).
  std::function<void(const config::Config&)> Remember;
  // The last settings that worked; null or none when there is no usable
  // copy.
  std::function<std::optional<config::Config>()> LastGood;
};

// How often the list refresh wakes at most, before jitter, so that lists of
// the security group stay fresh.
inline constexpr Duration kListWakeMax = Hour * 2;

// Which rules of the filter engine a step rebuilds.
struct Parts {
  bool Lists = false;      // the blocklists (downloads may be needed)
  bool UserRules = false;  // the owner's block and allow rules
};

// The settings' focus session when a phase of it runs at t, else the empty
// session (a stopped or run-out session counts as none).
config::FocusSession runningFocus(Time t, const config::Config& c);
// The same session: start and end instants, lengths, rounds and groups.
bool sameFocus(const config::FocusSession& a, const config::FocusSession& b);
// Whether going from prev to next needs the blocklists reloaded: a group of
// either session is not loaded when no session runs.
bool focusLoads(const config::FocusSession& prev, const config::FocusSession& next, const config::Config& c,
                Time t);

// The loop's event sources, each run as one of the engine's background
// tasks (Run) and posting its events to the loop.
struct Watches {
  HardMomentWatch hardMoment;
  FocusWatch focus;
  PauseWatch pause;
  PendingWatch pending;
  ListRefresh lists;
};

class Loops {
 public:
  Loops(Host& host, Running& state, Options opts = {});
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // The loops' clock: the one clock every decision of the engine reads.
  Time Now() const { return clock_->Now(); }
  // That clock, for a feature's own loop that keeps time by it.
  const Clock& clock() const { return *clock_; }
  // The options the loops were made with, for the watches that post to them.
  const Options& options() const { return opts_; }

  // The apply lock: serialises everything that re-applies blocks from the
  // settings. Taken before every other lock of the engine.
  std::mutex& ApplyMutex() { return applyMu_; }

  // --- The road from settings to the running DNS filter.
  // At start, filtering on: a new filter engine with every rule and a
  // handler with the policy of the saved settings, published in Running.
  // Errors (a table or block mode that does not build, lists that cannot
  // be assembled) end the start.
  [[nodiscard]] Status startFilter(const Context& ctx, const config::Config& saved,
                                   std::shared_ptr<decision::Recorder> recorder);
  // Publishes the handler's policy built whole from the saved settings, the
  // enforced view the step published and the inputs in Running. With tables
  // set, logs the safe-search and schedule tables and flushes the DNS cache.
  // Nothing without a handler.
  void publishPolicy(const config::Config& saved, const config::Config& enforced, bool tables = false);
  // Rebuilds the rules named from the enforced view given (the one the step
  // published); a failure keeps the rules in force. Nothing without a filter
  // engine.
  void loadRules(const Context& ctx, const config::Config& enforced, Parts parts);
  // The upstream in use changed (the resolver started, the egress switch);
  // republishes the policy. Apply lock held, or the start before any task.
  void setUpstream(handler::Upstream u);
  // The sites whose daily time is spent changed; republishes the policy.
  // Apply lock held.
  void setSpent(std::vector<std::string> sites);

  // --- The steps of the loop.
  // Takes the apply lock and applies the change: the pause limits and the
  // unblock delay first, then the new settings in force and the last good
  // copy, the handler's policy, then each feature whose settings differ,
  // then the filter's rules. Every failure is logged.
  void applyChange(const Context& ctx, config::Change c);
  // At start, under the apply lock: every feature of the table for the
  // saved settings, in order. Only a feature that fails the start (taking
  // over DNS) gives an error; the others log theirs.
  [[nodiscard]] Status startFeatures(const Context& ctx, const config::Config& saved);
  // At the stop, under the apply lock: every feature's Stop, in the table's
  // order; their errors joined.
  [[nodiscard]] Status stopFeatures(const Context& ctx);
  // Takes the apply lock and reconciles: the enforced view of the settings
  // in force worked out once and published in Running, the handler's
  // policy, the filter's rules named, then every row of the feature table
  // that follows the event, in the table's order. Failures are logged.
  void post(const Context& ctx, Event e, Parts rules = {});

  // --- The events the watches post.
  // Applies the pending change when it is due, its folder is trustworthy and
  // no hard moment runs. Holds the apply lock from reading the pending
  // change to applying it.
  void applyDuePending(const Context& ctx);
  // Posts the hard-moment event: the enforced view into the filter, the
  // handler and the uninstall protection.
  void applyHardMoment(const Context& ctx, bool on);
  // Posts the focus event: the handler's schedule table from the enforced
  // settings, and the blocklists when the sessions' groups need it.
  void applyFocus(const Context& ctx, const config::FocusSession& prev, const config::FocusSession& next);
  // One pass of the pause watch under the apply lock, with one view: the
  // pause event when the enforced pause state flipped, and the timed allows.
  void pausePass(const Context& ctx);
  // Keeps the filter's timed allows as the view at t says and feeds the
  // collector; apply lock held.
  void syncAllowFor(const config::Config& enforced, Time t);
  // Takes a pause or timed allows that ended by t out of the settings file
  // and applies that; apply lock held.
  void clearEnded(const Context& ctx, const config::Config& saved, Time t);
  // While the settings hold a pause or timed allow, keeps the record of the
  // engine's clock (run_clock.h) at t, or later when a clock set back put t
  // behind the last record; apply lock held.
  void keepRunClock(const config::Config& saved, Time t);

  // --- What the loop keeps, for the engine's tasks and the other parts.
  // Makes the watcher over the settings in force and the fingerprint taken
  // before they were loaded, and keeps it in Running.
  std::shared_ptr<Watcher> makeWatcher(const Fingerprint& fp);
  // The event sources, for the engine to run and kick.
  Watches& watches() { return watches_; }
  // The unblock delay, for the start's check of the file.
  UnblockDelay& unblock() { return unblock_; }
  // The timed allows and their collector of sites blocked alongside.
  TimedAllows& allows() { return allows_; }

 private:
  void applyChangeLocked(const Context& ctx, config::Change c);
  void logPauseAndMode(const config::Change& c, const config::Config& enforced);
  // The enforced view of saved at now, published in Running.
  config::Config publishView(const config::Config& saved);
  // The event step with the enforced view of saved the caller worked out,
  // published as it is; apply lock held.
  void onEvent(const Context& ctx, Event e, Parts rules, const config::Config& saved,
               const config::Config& enforced);
  // The one walk of the feature table for a step (start, change, event or
  // stop); apply lock held. Only a feature that fails the start gives an
  // error, and the stop its features' errors joined.
  [[nodiscard]] Status reconcile(const Context& ctx, const FeatureStep& s);
  // The host's features, asked once; apply lock held.
  const std::vector<Feature*>& features();
  void reloadLists(const Context& ctx, filter::Engine& filt, const config::Config& enforced);
  // The pause event when the view's pause state differs from the last
  // look; apply lock held.
  void syncPause(const Context& ctx, const config::Config& saved, const config::Config& enforced, Time t);

  Host& host_;
  Running& state_;
  Options opts_;
  const Clock* clock_;
  std::mutex applyMu_;
  bool featuresAsked_ = false;        // under applyMu_
  bool endedUnsaved_ = false;         // under applyMu_: clearing an ended pause failed, already logged
  std::optional<RunClock> runClock_;  // under applyMu_: the last record written or read
  bool runClockRead_ = false;         // under applyMu_
  bool runClockUnsaved_ = false;      // under applyMu_: writing the record failed, already logged
  std::vector<Feature*> features_;    // under applyMu_, once asked
  ListBundles bundles_;
  UnblockDelay unblock_;
  TimedAllows allows_;
  Watches watches_{
      .hardMoment = {state_, *clock_, opts_.HardMomentEvery,
                     [this](const Context& ctx, bool on) { applyHardMoment(ctx, on); }},
      .focus = {state_, *clock_,
                FocusHooks{.Post = [this](const Context& ctx, const config::FocusSession& prev,
                                          const config::FocusSession& next) { applyFocus(ctx, prev, next); },
                           .FlushNames = [this] { return host_.FlushNames(); }}},
      .pause = {opts_.PauseEvery, [this](const Context& ctx) { pausePass(ctx); }},
      .pending = {opts_.PendingEvery, [this](const Context& ctx) { applyDuePending(ctx); }},
      .lists = {state_, *clock_,
                RefreshHooks{.Sleep = opts_.Sleep,
                             .Bundles = [this](const Context& ctx, const config::Config& enforced) {
                               return bundles_.Load(ctx, enforced);
                             }}},
  };
};

}  // namespace brisel::engineloop
