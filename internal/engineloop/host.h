// What the engine's running loops need of the engine record: its locks, the
// settings in force, the filter engine and the DNS handler's swappable
// policy, the assembly of blocklist bundles, and one operation per feature
// that a settings change may re-apply. The engine implements Host; the
// loops (loops.h) call nothing else of it, so they are built and tested on
// their own. Features that are not part of a build keep the defaults below,
// which log once at debug level that the feature is missing and succeed.
// Thread safety: a Host must be safe for concurrent use; its state-lock
// operations hold the engine's state lock only for the copy or swap.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/filter/decision.h"
#include "internal/filter/engine.h"
#include "internal/filter/loader.h"
#include "internal/schedule/schedule.h"

namespace brisel::safesearch {
class Table;
}
namespace brisel::lookalike {
class Matcher;
}

namespace brisel::engineloop {

// The per-query DNS handler's policy values. Each setter is an atomic swap:
// queries in flight finish with the old value, the next query sees the new.
class Policy {
 public:
  virtual ~Policy() = default;
  virtual void SetPauseEnd(Time end) = 0;  // zero: no pause
  virtual void SetBlockMode(const filter::BlockMode& mode) = 0;
  virtual void SetSafeSearch(std::shared_ptr<const safesearch::Table> table) = 0;  // null: off
  virtual void SetSchedules(schedule::Table table) = 0;
  virtual void SetLookalikes(std::shared_ptr<const lookalike::Matcher> matcher) = 0;  // null: off
  virtual void SetAllowRebinding(bool allow) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // The apply lock: serialises everything that re-applies blocks from the
  // settings. Taken before the engine's web-filter and state locks.
  virtual std::mutex& ApplyMutex() = 0;

  // --- Fields under the state lock (each call copies or swaps, briefly).
  virtual config::Config Settings() = 0;                        // `Config` of the engine
  virtual void SetSettings(const config::Config& c) = 0;        // replaces `cfg`
  virtual std::string SettingsPath() = 0;                       // `cfgPath`
  virtual std::shared_ptr<filter::Engine> Filter() = 0;         // null while filtering is off
  virtual std::shared_ptr<Policy> Handler() = 0;                // null while filtering is off
  // `Reset` of the settings watcher: the engine itself wrote c to the file.
  virtual void ResetWatcher(const config::Config& c) = 0;

  // --- Assembly and settings location.
  // `loadBundles` with the engine's options, of the settings given.
  [[nodiscard]] virtual Result<filter::Loaded> LoadBundles(const Context& ctx,
                                                           const config::Config& c) = 0;
  // `storePath`: where the statistics database lives.
  [[nodiscard]] virtual Result<std::string> StorePath() = 0;
  // `rememberSettings`: records c as the last good copy (as a service).
  virtual void RememberSettings(const config::Config& c) = 0;
  // `loadLastGood`: the last settings that worked, none when there is none
  // or it is refused.
  virtual std::optional<config::Config> LoadLastGood() = 0;
  // Whether the process runs with administrator rights.
  virtual bool Elevated();

  // --- Feature operations of other parts of the engine; the defaults stand
  // in while a feature is not part of the build.
  // `limitPause`: the change to go on with, a refused pause taken out.
  virtual config::Change LimitPause(config::Change c);
  // `Released` of the partner: the partner agreed, with their code, to being
  // removed from the settings at `settings_path`.
  virtual bool PartnerReleased(const std::string& settings_path, Time now,
                               const config::Protection& p);
  virtual void KickFocus();
  virtual void SyncPause(const Context& ctx);
  [[nodiscard]] virtual Status FlushNames();
  virtual void SetNewSites(const config::Config& enforced);
  virtual void ApplyServiceLock(const config::Config& c);
  virtual void ApplyWebFilter(const Context& ctx);
  virtual void BaselineHosts();
  [[nodiscard]] virtual Status ApplyEgress(const Context& ctx);
  virtual void ApplyUpstream(const Context& ctx);
  [[nodiscard]] virtual Status ApplyPaths();
  [[nodiscard]] virtual Status ApplyApps(const Context& ctx);
  virtual void ReconfigureBrowserLock();
  [[nodiscard]] virtual Status ApplyExtensions();
  [[nodiscard]] virtual Status ApplyPageFilter();
  [[nodiscard]] virtual Status ApplyBrowserPolicy();

 protected:
  // Logs once per feature, at debug level, that it is not part of the build.
  void missing(std::string_view feature);

 private:
  std::mutex missingMu_;
  std::vector<std::string> missing_;
};

}  // namespace brisel::engineloop
