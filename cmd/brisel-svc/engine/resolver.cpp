// The engine's DNS side at start: the filter, the resolver with its
// upstream record, and the self-test.
#include <cstdio>

#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/parts/selftest.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/resolver/resolver.h"

namespace brisel::svc {

namespace {

// Notes each fall-back of the resolver to another tier in notes, with the
// names of the upstream of c and its alternate, at clock's time.
std::function<void(const std::string&)> fallbackNoter(FallbackNotes& notes, const config::Config& c,
                                                      const std::string& folder, const Clock& clock) {
  auto up = upstreamFromConfig(c);
  std::string upstream = up ? up->Provider.Name : "";
  std::string alternate;
  if (up) {
    if (auto alt = up->Provider.AlternateProvider()) alternate = alt->Name;
  }
  return [&notes, &clock, folder, upstream, alternate](const std::string& tier) {
    notes.note(tier, alternate, upstream, folder, clock.Now());
  };
}

}  // namespace

Status Engine::startFilter(const Context& ctx, const config::Config& c,
                           std::shared_ptr<decision::Recorder> recorder) {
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
  rc.OnFallback = fallbackNoter(fallback_, Config(), state_.Folder(), loops_.clock());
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
