// The engine's DNS side at start: the statistics recorder, the filter, the
// resolver with its upstream record, and the self-test.
#include <cstdio>

#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/parts/selftest.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/engineloop/alongside.h"
#include "internal/resolver/resolver.h"
#include "internal/store/store.h"

namespace brisel::svc {

std::function<void(const std::string&)> Engine::fallbackNoter(const std::string& folder) {
  auto up = upstreamFromConfig(Config());
  std::string upstream = up ? up->Provider.Name : "";
  std::string alternate;
  if (up) {
    if (auto alt = up->Provider.AlternateProvider()) alternate = alt->Name;
  }
  return [this, folder, upstream, alternate](const std::string& tier) {
    fallback_.note(tier, alternate, upstream, folder, loops_.Now());
  };
}

// With statistics on, every decision goes to the database and then to the
// collector of sites blocked alongside a timed allow; otherwise to the
// collector alone. The database opens on a thread of its own while the
// filter is built (settleStatistics joins it before DNS is served), so the
// recorder starts as a late one. A database that cannot be opened costs
// statistics, never DNS: the engine runs without them and retries in the
// background.
Result<std::shared_ptr<handler::Recorder>> Engine::openStatistics(const config::Config& c) {
  if (!c.Statistics.Enabled) return std::shared_ptr<handler::Recorder>(loops_.allows().also());
  late_ = std::make_shared<LateRecorder>();
  opening_ = std::async(std::launch::async, [this, c] { return openStore(false, o_, c); });
  log::Info("statistics enabled", {{"retention", c.Statistics.Retention}, {"query_log", c.Statistics.QueryLog}});
  return std::shared_ptr<handler::Recorder>(std::make_shared<engineloop::TeeRecorder>(
      std::vector<std::shared_ptr<handler::Recorder>>{late_, loops_.allows().also()}));
}

void Engine::settleStatistics() {
  if (!opening_.valid()) return;
  auto st = opening_.get();
  if (!st) {
    log::Error("statistics are off: the database cannot be opened; DNS goes on, and opening it is retried "
               "every few minutes",
               {{"retry_every", kStatisticsRetry}, {"err", st.error()}});
    return;
  }
  std::shared_ptr<store::Store> s = std::move(*st);
  {
    std::lock_guard lock(mu_);
    store_ = s;
  }
  late_->Set(s);
  late_.reset();  // nothing left to retry
}

void Engine::retryStatistics(const Context& ctx) {
  while (ctx.Wait(kStatisticsRetry)) {
    auto st = openStore(false, o_, Config());
    if (!st) {
      log::Debug("the statistics database still cannot be opened", {{"err", st.error()}});
      continue;
    }
    std::shared_ptr<store::Store> s = std::move(*st);
    {
      std::lock_guard lock(mu_);
      store_ = s;
    }
    late_->Set(s);
    log::Info("the statistics database opened; statistics are on again");
    return;
  }
}

Status Engine::startFilter(const Context& ctx, const config::Config& c,
                           std::shared_ptr<handler::Recorder> recorder) {
  if (!c.Filtering.Enabled) {
    log::Warn("filtering disabled; acting as a plain forwarder");
    return Ok();
  }
  if (Status st = loops_.startFilter(ctx, c, std::move(recorder)); !st) return st;
  const Time now = loops_.Now();
  const config::Config e = state_.Enforced();  // the view the filter's start published
  if (e.Filtering.Paused(now)) {
    log::Warn("filtering is paused", {{"until", e.Filtering.PauseUntil.RFC3339()},
                                      {"remaining", e.Filtering.PauseRemaining(now)}});
  }
  return Ok();
}

Status Engine::startResolver(const Context& ctx, const config::Config& c) {
  auto up = upstreamFromConfig(c);
  if (!up) return Fail(up.error());
  resolver::Config rc;
  rc.Provider = up->Provider;
  rc.Transport = up->Transport;
  rc.Listen = c.Listener.Address;
  rc.Port = c.Listener.Port;
  rc.Timeout = c.Upstream.Timeout;
  rc.CacheSizeBytes = c.Listener.CacheSizeBytes;
  rc.Upstream = c.Upstream.Custom;
  rc.Bootstrap = up->Bootstrap;
  std::shared_ptr<handler::Handler> handler = state_.Handler();
  if (handler) rc.Handler = handler->ProxyHandler();
  rc.NoFallback = c.Upstream.NoFallback;
  rc.NoAlternate = c.Egress.Enabled;
  rc.OnFallback = fallbackNoter(state_.Folder());
  auto res = resolver::New(std::move(rc));
  if (!res) return Fail(res.error());
  std::shared_ptr<resolver::Resolver> r = std::move(*res);
  {
    std::lock_guard lock(mu_);
    res_ = r;
  }
  dns_.ApplyUpstream();
  if (Status st = r->Start(ctx); !st) return st;
  return runSelfTest(ctx, *r);
}

// A console start fails when the self-test does: the person at the console
// sees why at once. With -selftest-warn (./scripts/run passes it) it says
// so in one plain line and serves on, so a first run on a machine without
// a working resolver still blocks. A service goes on and takes DNS over
// once the resolver answers, so a machine that boots without network still
// gets its filter.
Status Engine::runSelfTest(const Context& ctx, const resolver::Resolver& r) {
  if (o_.noSelfTest) {
    dns_.SetAnswered(true);
    return Ok();
  }
  Status st = selfTest(ctx, r);
  dns_.SetAnswered(static_cast<bool>(st));
  if (!st && o_.selfTestWarn && !runningAsService()) {
    std::fprintf(stderr,
                 "brisel-svc: %s; blocked names are still answered, other look-ups fail until an upstream answers; "
                 "point Brisel at one it can reach with -upstream ADDRESS, e.g. -upstream 192.168.1.1:53\n",
                 st.error().Message().c_str());
    return Ok();
  }
  if (st || !runningAsService()) return st;
  log::Warn("Brisel's resolver cannot reach its upstream yet; everything else starts now, and DNS is taken over "
            "once it answers",
            {{"err", st.error()}});
  return Ok();
}

}  // namespace brisel::svc
