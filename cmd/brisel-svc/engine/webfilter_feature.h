// The web filter as one feature of the engine: started, restarted after it
// dies, stopped, and the machine's routing and trust put back when it is
// off. It works from the enforced view the engine's reconcile step
// published, never one of its own: the step hands it the view, and its
// supervisor's restarts read the published one. A settings change only
// hands the view to the supervisor task, so the web-filter lock (held up
// to 10 s by a stop) never holds the engine's apply lock.
// Thread safety: safe for concurrent use. Lock order: the web-filter lock
// (mu_, held across a start or a stop), then runMu_ (only to read or swap
// the running filter); kickMu_ is taken alone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cmd/brisel-svc/parts/webfilter.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

class WebFilterFeature final : public engineloop::Feature {
 public:
  // As a feature: the filter follows the web_filter section, from the
  // published view; at the engine's stop it stops.
  std::string_view Name() const override { return "web filter"; }
  bool Changed(const config::Config& p, const config::Config& n) const override { return !p.WebFilter.Same(n.WebFilter); }
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep& s) override {
    Apply(ctx, s.enforced, s.starting());
    return Ok();
  }
  [[nodiscard]] Status Stop(const Context&, const engineloop::FeatureStep&) override {
    StopIfRunning();
    return Ok();
  }

  // o outlives the object; hooks are the engine's live state the proxy
  // reads; published gives the enforced view last published, now the
  // engine's clock.
  WebFilterFeature(const RunOpts& o, WebHooks hooks, std::function<config::Config()> published,
                   std::function<Time()> now);
  WebFilterFeature(const WebFilterFeature&) = delete;
  WebFilterFeature& operator=(const WebFilterFeature&) = delete;

  // The feature table's step with the view it published: at start the
  // filter is applied before the call returns; on a change the view is
  // handed to the supervisor, which applies it.
  void Apply(const Context& ctx, const config::Config& enforced, bool starting);
  // Every tick and on every wake-up until ctx ends: the view last handed,
  // else a restart of a dead filter (from the published view) at most
  // every retry period, else route recovery.
  void Supervise(const Context& ctx);
  // A filter was started and its task has not ended.
  bool Running() const;
  // At engine stop: the running filter stopped and untrusted.
  void StopIfRunning();

  // Tests, before the engine starts: how the proxy runs, and the
  // supervisor's tick and retry spacing.
  void SetProxyRunner(ProxyRunner r) { runner_ = std::move(r); }
  void SetEvery(Duration tick, Duration retry) {
    every_ = tick;
    retryEvery_ = retry;
  }

 private:
  // Starts, restarts or stops the filter for the enforced view c.
  void apply(const Context& ctx, const config::Config& c);
  void applyLocked(const Context& ctx, const config::Config& c);
  void retry(const Context& ctx);
  void retireAuthority();
  void recoverRoute();
  // Trust an earlier run left behind (it ended without its stop) is
  // withdrawn while no filter runs.
  void withdrawLeftTrust();
  // Waits for the next tick or wake-up; the view handed meanwhile, if any.
  std::optional<config::Config> wait(const Context& ctx);

  const RunOpts& o_;
  const WebHooks hooks_;
  const std::function<config::Config()> published_;
  const std::function<Time()> now_;
  ProxyRunner runner_;
  Duration every_ = Second * 15;
  Duration retryEvery_ = Minute;

  std::mutex mu_;              // the web-filter lock
  std::string failed_;         // under mu_: the last start failure logged
  std::string routeFailed_;    // under mu_: the last route recovery failure logged
  mutable std::mutex runMu_;   // guards the two fields below
  std::function<void()> stop_;      // the running filter's stop
  std::shared_ptr<WebEnded> ended_;  // its ended signal
  std::mutex kickMu_;  // guards handed_
  std::condition_variable kickCv_;
  std::optional<config::Config> handed_;  // the view a change handed, not yet applied
};

}  // namespace brisel::svc
