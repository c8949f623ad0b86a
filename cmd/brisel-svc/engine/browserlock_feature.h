// The browser lock as one feature of the engine: the sweeper and its
// journal, made once at start (so switching the lock on later needs no
// restart), a sweep on a fixed period while the lock is on and no pause
// runs, and the allow list handed over when the settings change. The
// launch blocks of the same lock are part of the program blocks.
// Thread safety: safe for concurrent use; mu_ is held only to read or set
// the sweeper and journal, never across a sweep.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/browserlock/sweeper.h"
#include "internal/config/config.h"
#include "internal/config/change.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

class BrowserLockFeature final : public engineloop::Feature {
 public:
  // As a feature: the browser lock follows browser_lock; at start the
  // sweeper is made (whether or not the lock is on), on a change its allow
  // list is renewed.
  std::string_view Name() const override { return "browser lock"; }
  bool Changed(const config::Config& p, const config::Config& n) const override { return config::LockChanged(p, n); }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep& s) override {
    if (s.starting()) {
      start(s.next);
    } else {
      reconfigure(s.next);
    }
    return Ok();
  }

  // o outlives the object; settings gives the settings in force, paused
  // whether a pause runs.
  BrowserLockFeature(const RunOpts& o, std::function<config::Config()> settings, std::function<bool()> paused);
  BrowserLockFeature(const BrowserLockFeature&) = delete;
  BrowserLockFeature& operator=(const BrowserLockFeature&) = delete;

  // The feature table's step: at start the sweeper and journal are made;
  // on a change the allow list is renewed.
  void Apply(bool starting);
  // Every sweep period until ctx ends, Sweep; the first one period after
  // start.
  void Watch(const Context& ctx);
  // One sweep while the lock is on and no pause runs; stopped browsers are
  // recorded in the journal.
  void Sweep();
  // The sweeper's listing, clock and stop; tests set them before start.
  void SetSweepHooks(browserlock::SweepHooks h) { hooks_ = std::move(h); }

 private:
  void start(const config::Config& c);
  void reconfigure(const config::Config& c);

  const RunOpts& o_;
  const std::function<config::Config()> settings_;
  const std::function<bool()> paused_;
  browserlock::SweepHooks hooks_;
  mutable std::mutex mu_;  // guards the two fields below
  std::shared_ptr<browserlock::Sweeper> sweeper_;  // set at start, never replaced
  std::shared_ptr<browserlock::Journal> journal_;  // none without a data folder
};

}  // namespace brisel::svc
