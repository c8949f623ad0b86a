// The running engine's promises over time: each settings change applied
// feature by feature under the apply lock; a change that weakens protection
// while an unblock delay is set held back as the pending change and applied
// exactly when it falls due; hard moments switched on and off on time; the
// blocklists refreshed on a jittered schedule without a query ever waiting;
// and the timed allows kept current. Loops is part of the engine record:
// the engine owns one, implements Host for it and starts its watches as
// background tasks.
// Thread safety: safe for concurrent use. Lock order: the host's apply lock,
// then the host's state lock (inside Host calls), then this object's own
// lock, which guards only its fields and is never held across a call out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/config/pending.h"
#include "internal/engineloop/alongside.h"
#include "internal/engineloop/host.h"

namespace brisel::engineloop {

struct Options {
  // The clock every decision reads; null means the real clock.
  const Clock* clock = nullptr;
  // How often the pending change is checked (default 30 s).
  Duration PendingEvery = Second * 30;
  // How often the hard moment is checked without a kick (default 15 s).
  Duration HardMomentEvery = Second * 15;
  // The list refresh's wait: true when d passed, false when ctx ended
  // first. Null means ctx.Wait(d).
  std::function<bool(const Context& ctx, Duration d)> Sleep;
};

// How often the list refresh wakes at most, before jitter, so that lists of
// the security group stay fresh.
inline constexpr Duration kListWakeMax = Hour * 2;
// How often the refusal to apply a pending change from an untrusted folder
// is logged at most.
inline constexpr Duration kPendingWarnEvery = Hour;

class Loops {
 public:
  explicit Loops(Host& host, Options opts = {});
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // --- Applying a settings change.
  // Takes the apply lock and applies the change: the pause limits and the
  // unblock delay first, then the new settings in force and the last good
  // copy, then each feature whose settings differ. Every failure is logged.
  void applyChange(const Context& ctx, config::Change c);
  // Hands the look-alike and scam settings to the DNS handler and the web
  // filter (also called by the engine's start).
  void applyScam(const config::Config& c);
  // Rebuilds the blocklists of the enforced view of c into filt; a failure
  // keeps the rules already loaded.
  void reloadLists(const Context& ctx, filter::Engine* filt, const config::Config& c);
  // Keeps the filter's timed allows current and feeds the collector; the
  // caller (the pause watch, every 5 s) holds the apply lock.
  void syncAllowFor();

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
  // Whether a change recorded in the settings folder may be applied: the
  // folder does not let ordinary users write into it.
  bool pendingIsTrustworthy(const std::string& settings_path);

  // --- Hard moments.
  // Checks at once, then every HardMomentEvery and on every kick, until ctx
  // ends; on_at_start is whether a hard moment was on when the engine
  // started (start-up already enforced it).
  void watchHardMoment(const Context& ctx, bool on_at_start);
  // Pushes the enforced view into the filter, the handler and the uninstall
  // protection, under the apply lock.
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

  // --- File protection glue: applyLogPrivacy with the host's database path
  // and elevation; nothing when the path cannot be worked out.
  void applyLogPrivacy(const config::Config& c);

  // --- Fields other parts read.
  // The collector of sites blocked alongside a timed allow; give it to the
  // DNS handler (through a teeRecorder after the statistics store).
  std::shared_ptr<alsoBlocked> also() const { return also_; }
  // The sign-in warning matcher of the web filter; null when off.
  std::shared_ptr<const lookalike::Matcher> logins() const { return logins_.load(); }
  // Whether the web filter stops scam pages.
  bool scamPages() const { return scamPages_.load(); }
  Time listsCheckedAt() const;
  Time listsRefreshedAt() const;

 private:
  Time now() const { return clock_->Now(); }
  void applyChangeLocked(const Context& ctx, config::Change c);
  void applyPause(const config::Change& c, const config::Config& enforced, Policy* handler);
  void applyBlockMode(const config::Change& c, Policy* handler);
  void applyFeatures(const Context& ctx, const config::Change& c, const config::Config& enforced);
  void applyTables(const config::Config& next, const config::Config& enforced, Policy* handler);
  void applyUserRules(const config::Config& enforced, filter::Engine* filt);
  bool recordPending(const config::Change& c, const config::PendingChange& p,
                     const std::string& pending_path);
  void hardMomentCheck(const Context& ctx, bool* state);

  Host& host_;
  Options opts_;
  const Clock* clock_;
  std::shared_ptr<alsoBlocked> also_ = std::make_shared<alsoBlocked>();
  std::atomic<std::shared_ptr<const lookalike::Matcher>> logins_;
  std::atomic<bool> scamPages_{false};
  std::atomic<bool> storePathWarned_{false};

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable kickCv_;
  bool kickExists_ = true;  // the engine's start makes the kick signal
  bool kickPending_ = false;
  std::vector<std::string> allowedFor_;
  Time pendingWarnedAt_;
  Time listsCheckedAt_;
  Time listsRefreshedAt_;
};

}  // namespace brisel::engineloop
