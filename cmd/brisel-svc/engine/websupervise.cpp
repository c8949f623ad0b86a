// The web filter kept in step with the settings: started, restarted after
// it dies, stopped, and the machine's routing and trust put back when it is
// off. The change road only wakes the supervisor, so the web-filter lock
// (held up to 10 s by a stop) never holds the apply lock.
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/engineloop/enforced.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {

void Engine::ApplyWebFilter(const Context& ctx, bool starting) {
  // At start no supervisor runs yet, and the filter is up before "ready".
  if (starting) return applyWebFilter(ctx, Config());
  {
    std::lock_guard lk(webKickMu_);
    webKick_ = true;
  }
  webKickCv_.notify_all();
}

void Engine::applyWebFilter(const Context& ctx, const config::Config& c) {
  std::lock_guard lk(webMu_);
  applyWebFilterLocked(ctx, c);
}

void Engine::applyWebFilterLocked(const Context& ctx, const config::Config& saved) {
  const config::Config c = engineloop::enforcedSettings(saved, loops_.Now());
  std::function<void()> stop;
  {
    std::lock_guard lk(mu_);
    stop = stopWebFilter_;
  }
  if (stop) {
    stop();
    std::lock_guard lk(mu_);
    stopWebFilter_ = nullptr;
  }
  if (!c.WebFilter.Enabled) {
    recoverWebFilterRoute();
    retireWebFilterAuthority();
    return;
  }
  WebHooks hooks;
  hooks.Paused = [this] { return loops_.paused(); };
  hooks.Logins = [this] { return loops_.logins(); };
  hooks.ScamPages = [this] { return loops_.scamPages(); };
  hooks.NewSites = [this] { return youngSites(); };
  auto run = startWebFilter(ctx, hooks, c, o_, proxyRunner_);
  if (!run) {
    if (run.error().Message() != webFailed_) {
      webFailed_ = run.error().Message();
      log::Error("the web filter is switched on but could not be started; everything else continues, and it is "
                 "tried again every minute",
                 {{"err", run.error()}});
    }
    recoverWebFilterRoute();
    return;
  }
  if (!webFailed_.empty()) {
    log::Info("the web filter has started after failing to", {{"before", webFailed_}});
    webFailed_.clear();
  }
  std::lock_guard lk(mu_);
  stopWebFilter_ = std::move(run->Stop);
  webEnded_ = std::move(run->Ended);
}

bool Engine::webFilterRunning() const {
  std::lock_guard lk(mu_);
  return stopWebFilter_ && webEnded_ && !webEnded_->Closed();
}

bool Engine::waitWebFilter(const Context& ctx) {
  std::unique_lock lk(webKickMu_);
  webKickCv_.wait_for(lk, std::chrono::nanoseconds(webEvery_.Nanoseconds()),
                      [&] { return webKick_ || ctx.Done(); });
  const bool kicked = webKick_;
  webKick_ = false;
  return kicked;
}

void Engine::superviseWebFilter(const Context& ctx) {
  const int wake = ctx.OnCancel([this] {
    std::lock_guard lk(webKickMu_);
    webKickCv_.notify_all();
  });
  std::optional<Time> retried;
  while (!ctx.Done()) {
    const bool kicked = waitWebFilter(ctx);
    if (ctx.Done()) break;
    if (kicked) {
      applyWebFilter(ctx, Config());
      continue;
    }
    if (webFilterRunning()) continue;
    const Time now = loops_.Now();
    if (Config().WebFilter.Enabled && (!retried || now - *retried >= webRetryEvery_)) {
      retryWebFilter(ctx);
      retried = now;
      continue;
    }
    std::lock_guard lk(webMu_);
    recoverWebFilterRoute();
  }
  ctx.RemoveCallback(wake);
}

void Engine::retryWebFilter(const Context& ctx) {
  std::lock_guard lk(webMu_);
  const config::Config c = Config();
  if (webFilterRunning() || !c.WebFilter.Enabled) return;
  applyWebFilterLocked(ctx, c);
}

void Engine::stopWebFilterIfRunning() {
  std::lock_guard lk(webMu_);
  std::function<void()> stop;
  {
    std::lock_guard lk2(mu_);
    stop = std::move(stopWebFilter_);
    stopWebFilter_ = nullptr;
  }
  if (stop) stop();
}

void Engine::retireWebFilterAuthority() {
  auto folder = webFilterDir(o_);
  if (!folder) return;
  // Nothing trusted and nothing stored is the common case of an engine
  // whose filter was never on; it needs no rights and logs nothing.
  auto trusted = webproxy::Trusted();
  const webproxy::AuthorityPaths files = webproxy::Paths(*folder);
  if (trusted && !*trusted && !FileExists(files.Cert) && !FileExists(files.Key)) return;
  if (auto n = webproxy::Untrust(); !n) {
    log::Error("the web filter's certificate could not be untrusted", {{"err", n.error()}});
    return;
  }
  auto removed = webproxy::RemoveFiles(*folder);
  if (!removed) {
    log::Error("the web filter's certificate authority could not be deleted", {{"err", removed.error()}});
  } else if (!removed->empty()) {
    log::Info("the web filter is off; its certificate authority has been deleted");
  }
}

void Engine::recoverWebFilterRoute() {
  auto folder = webFilterDir(o_);
  if (!folder) return;
  auto note = webproxy::ReleaseRoute(JoinPath(*folder, webproxy::kRouteFileName));
  if (!note) {
    // Checked every 15 s: the same failure (an engine without the rights
    // to read other accounts, say) is logged once, not four times a minute.
    if (note.error().Message() != routeFailed_) {
      routeFailed_ = note.error().Message();
      log::Error("proxy settings left by an earlier web filter run could not be put back; this machine may have no "
                 "internet access",
                 {{"err", note.error()}});
    }
    return;
  }
  routeFailed_.clear();
  if (!note->empty()) {
    log::Warn("an earlier web filter run left this machine routed at it; " + *note);
  }
}

}  // namespace brisel::svc
