// The running engine's promises over time: the DNS filter built from the
// settings along one road, at start and on every change; each settings
// change applied feature by feature under the apply lock (the engine's
// features, walked in the one order of its table by reconcile); a change that
// weakens protection while an unblock delay is set held back as the pending
// change and applied when it falls due; hard moments and pauses switched on
// and off on time; the blocklists refreshed on a jittered schedule without
// a query ever waiting; and the timed allows kept current. The engine owns
// one Loops beside its Running state, implements Host for it and starts
// its watches as background tasks.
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
#include "internal/engineloop/feature.h"
#include "internal/engineloop/focus_watch.h"
#include "internal/engineloop/hardmoment_watch.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/refresh.h"
#include "internal/engineloop/running.h"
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
// How often the refusal to apply a pending change from an untrusted folder
// is logged at most.
inline constexpr Duration kPendingWarnEvery = Hour;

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
                                   std::shared_ptr<handler::Recorder> recorder);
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

  // --- Applying a settings change.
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
  // Keeps the filter's timed allows current and feeds the collector; the
  // caller (the pause watch) holds the apply lock.
  void syncAllowFor();

  // --- Events of the clock.
  // Takes the apply lock and reconciles: the enforced view of the settings
  // in force worked out once and published in Running, the handler's
  // policy, the filter's rules named, then every row of the feature table
  // that follows the event, in the table's order. Failures are logged.
  void post(const Context& ctx, Event e, Parts rules = {});

  // --- The settings watcher.
  // Makes the watcher over the settings in force and the fingerprint taken
  // before they were loaded, and keeps it in Running.
  std::shared_ptr<Watcher> makeWatcher(const Fingerprint& fp);

  // --- The unblock delay.
  // True when the change was held back: recorded as (or folded into) the
  // pending change, the settings file put back. Apply lock held.
  bool deferWeakening(const config::Change& c);
  // At service start: the settings to start with, holding back an edit made
  // while the engine was stopped that weakens the last settings that worked.
  config::Config deferStartupWeakening(const std::string& settings_path, const config::Config& loaded);
  // Takes an agreed partner removal out of the pending change at path.
  void dropPartnerRemoval(const std::string& pending_path);
  // Every PendingEvery until ctx ends: applyDuePending.
  void watchPending(const Context& ctx);
  // Applies the pending change when it is due, its folder is trustworthy and
  // no hard moment runs. Holds the apply lock from reading the pending
  // change to applying it.
  void applyDuePending(const Context& ctx);
  // The due pending change written to the settings file and removed, as
  // the change to apply; none when nothing is due or it could not land.
  std::optional<config::Change> landDuePending();
  // The settings lock, the one the settings transaction takes; none (and
  // logged) when it cannot be had or there is no settings file.
  static std::optional<FileLock> lockSettings(const std::string& settings_path);
  // Whether a change recorded in the settings folder may be applied: the
  // folder does not let ordinary users write into it.
  bool pendingIsTrustworthy(const std::string& settings_path);

  // --- Pauses.
  // The pause limits of the old settings on a change that starts or
  // lengthens a pause: a refused pause is taken out of the change and of
  // the settings file; an allowed one is counted in the day's pause log.
  // Apply lock held.
  config::Change limitPause(config::Change c);
  // At once, then every PauseEvery until ctx ends: syncPause and
  // syncAllowFor under the apply lock.
  void watchPause(const Context& ctx);
  // When the enforced pause state flipped: the pause event (the handler's
  // pause end, the program and folder blocks), then the DNS cache. Apply
  // lock held.
  void syncPause(const Context& ctx);
  // Whether a pause runs in the enforced settings (as of the last sync).
  bool paused() const { return pauseOn_.load(); }

  // --- Focus sessions.
  // At once, then at each phase edge (100 ms after it), at most every 15 s
  // and on every kick, until ctx ends: a session that changed is applied
  // (applied is the session the start's filter already covers) and each
  // new phase is logged, names flushed at a work block.
  void watchFocus(const Context& ctx, config::FocusSession applied);
  // Wakes the focus watch at once; a kick already pending is enough, and
  // nothing happens while no watch runs.
  void kickFocus();
  // Posts the focus event: the handler's schedule table from the enforced
  // settings, and the blocklists when the sessions' groups need it.
  void applyFocus(const Context& ctx, const config::FocusSession& prev, const config::FocusSession& next);

  // --- Hard moments.
  // Checks at once, then every HardMomentEvery and on every kick, until ctx
  // ends; on_at_start is whether a hard moment was on when the engine
  // started (start-up already enforced it).
  void watchHardMoment(const Context& ctx, bool on_at_start);
  // Posts the hard-moment event: the enforced view into the filter, the
  // handler and the uninstall protection.
  void applyHardMoment(const Context& ctx, bool on);
  // Wakes the hard moment watch at once; a kick already pending is enough,
  // and nothing happens while no watch runs.
  void kickHardMoment();

  // --- Blocklist refresh.
  // Wakes after a jittered period (the interval, at most 2 h) until ctx
  // ends or the interval turns negative.
  void watchLists(const Context& ctx);
  // One check for new list versions; swaps rules only when a list was
  // downloaded afresh.
  void refreshLists(const Context& ctx);

  // --- File protection glue: applyLogPrivacy with the database path and
  // elevation; nothing when the path cannot be worked out.
  void applyLogPrivacy(const config::Config& c);

  // --- Fields other parts read.
  // The collector of sites blocked alongside a timed allow; give it to the
  // DNS handler (through a TeeRecorder after the statistics store).
  std::shared_ptr<AlsoBlocked> also() const { return also_; }
  Time listsCheckedAt() const;
  Time listsRefreshedAt() const;

 private:
  Time now() const { return clock_->Now(); }
  PolicyInputs inputs() const;
  // The bundles of the enforced settings; a list that fails now but loaded
  // before keeps the bundle it had (keepPrevious).
  [[nodiscard]] Result<filter::Loaded> bundles(const Context& ctx, const config::Config& enforced);
  void keepPrevious(filter::Loaded& loaded);
  void applyChangeLocked(const Context& ctx, config::Change c);
  void logPauseAndMode(const config::Change& c, const config::Config& enforced);
  // The enforced view of saved at now, published in Running.
  config::Config publishView(const config::Config& saved);
  // post with the apply lock held.
  void onEvent(const Context& ctx, Event e, Parts rules);
  // The same with the enforced view of saved the caller worked out at now,
  // published as it is.
  void onEvent(const Context& ctx, Event e, Parts rules, const config::Config& saved,
               const config::Config& enforced);
  // The one walk of the feature table for a step (start, change, event or
  // stop); apply lock held. Only a feature that fails the start gives an
  // error, and the stop its features' errors joined.
  [[nodiscard]] Status reconcile(const Context& ctx, const FeatureStep& s);
  // The host's features, asked once; apply lock held.
  const std::vector<Feature*>& features();
  void reloadLists(const Context& ctx, filter::Engine& filt, const config::Config& enforced);
  void remember(const config::Config& c);
  void resetWatcher(const config::Config& c);
  // Writes the settings with a refused pause taken out back to the file.
  void takeOutRefusedPause(const config::Config& corrected);
  bool recordPending(const config::Change& c, const config::PendingChange& p,
                     const std::string& pending_path);

  Host& host_;
  Running& state_;
  Options opts_;
  const Clock* clock_;
  std::mutex applyMu_;
  bool featuresAsked_ = false;        // under applyMu_
  std::vector<Feature*> features_;    // under applyMu_, once asked
  std::shared_ptr<AlsoBlocked> also_ = std::make_shared<AlsoBlocked>();
  std::atomic<bool> pauseOn_{false};
  std::atomic<bool> storePathWarned_{false};

  // The hard moment watch, an event source posting applyHardMoment.
  HardMomentWatch hardWatch_{state_, *clock_, opts_.HardMomentEvery,
                             [this](const Context& ctx, bool on) { applyHardMoment(ctx, on); }};
  // The focus watch, an event source posting applyFocus.
  FocusWatch focusWatch_{state_, *clock_,
                         FocusHooks{.Post = [this](const Context& ctx, const config::FocusSession& prev,
                                                   const config::FocusSession& next) { applyFocus(ctx, prev, next); },
                                    .FlushNames = [this] { return host_.FlushNames(); }}};

  // The blocklist refresh, an event source of its own keeping its times.
  ListRefresh lists_{state_, *clock_,
                     RefreshHooks{.Sleep = opts_.Sleep,
                                  .Bundles = [this](const Context& ctx, const config::Config& enforced) {
                                    return bundles(ctx, enforced);
                                  }}};

  mutable std::mutex mu_;  // guards the fields below
  std::vector<std::string> allowedFor_;
  Time pendingWarnedAt_;

  std::mutex bundlesMu_;  // guards lastBundles_
  // The bundle each list number last loaded with, so a failed reload keeps
  // its rules instead of dropping them.
  std::map<int64_t, filter::Bundle> lastBundles_;
};

}  // namespace brisel::engineloop
