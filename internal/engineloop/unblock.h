// The unblock delay: an edit that weakens protection waits as the pending
// change ("pending-change.json" beside the settings file) while the file is
// put back to the settings in force; the loop applies it when it falls due
// (Land). Also at start: an edit made while the engine was stopped that
// weakens the last settings that worked is held back the same way.
// Thread safety: Defer, Land and the start's check run under the apply
// lock; the pending change itself is read and written under the settings
// lock, which the interface's settings transaction takes too. mu_ guards
// only the time of the last warning.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/config/pending.h"
#include "internal/engineloop/running.h"
#include "internal/engineloop/watcher.h"

namespace brisel::engineloop {

// How often the refusal to apply a pending change from an untrusted folder
// is logged at most.
inline constexpr Duration kPendingWarnEvery = Hour;

// What the unblock delay asks of the engine.
struct UnblockHooks {
  // The partner agreed, with their code, to being removed from the
  // settings at the path given (Host::PartnerReleased).
  std::function<bool(const std::string& settings_path, Time now, const config::Protection& p)> PartnerReleased;
  // The last settings that worked; null or none when there is no usable
  // copy.
  std::function<std::optional<config::Config>()> LastGood;
};

class UnblockDelay {
 public:
  UnblockDelay(Running& state, const Clock& clock, UnblockHooks hooks)
      : state_(state), clock_(clock), hooks_(std::move(hooks)) {}
  UnblockDelay(const UnblockDelay&) = delete;
  UnblockDelay& operator=(const UnblockDelay&) = delete;

  // True when the change was held back: recorded as (or folded into) the
  // pending change, the settings file put back. Apply lock held.
  bool Defer(const config::Change& c);
  // At service start: the settings to start with, holding back an edit made
  // while the engine was stopped that weakens the last settings that worked.
  config::Config DeferAtStart(const std::string& settings_path, const config::Config& loaded);
  // The due pending change written to the settings file and removed, as
  // the change to apply; none when nothing is due, its folder is not
  // trustworthy, a hard moment runs or it could not land.
  std::optional<config::Change> Land();
  // The settings lock, the one the settings transaction takes; none (and
  // logged) when it cannot be had or there is no settings file.
  static std::optional<FileLock> LockSettings(const std::string& settings_path);
  // Whether a change recorded in the settings folder may be applied: the
  // folder does not let ordinary users write into it.
  bool Trustworthy(const std::string& settings_path);

 private:
  // Takes an agreed partner removal out of the pending change at path.
  void dropPartnerRemoval(const std::string& pending_path);
  bool record(const config::Change& c, const config::PendingChange& p, const std::string& pending_path);

  Running& state_;
  const Clock& clock_;
  UnblockHooks hooks_;
  std::mutex mu_;
  Time warnedAt_;  // under mu_: the last refusal for an untrusted folder
};

}  // namespace brisel::engineloop
