#include "cmd/brisel-svc/engine/webfilter_feature.h"

#include "cmd/brisel-svc/layout.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {

WebFilterFeature::WebFilterFeature(const RunOpts& o, WebHooks hooks, std::function<config::Config()> published,
                                   std::function<Time()> now)
    : o_(o), hooks_(std::move(hooks)), published_(std::move(published)), now_(std::move(now)) {}

void WebFilterFeature::Apply(const Context& ctx, const config::Config& enforced, bool starting) {
  // At start no supervisor runs yet, and the filter is up before "ready".
  if (starting) return apply(ctx, enforced);
  {
    std::lock_guard lk(kickMu_);
    handed_ = enforced;
  }
  kickCv_.notify_all();
}

void WebFilterFeature::apply(const Context& ctx, const config::Config& c) {
  std::lock_guard lk(mu_);
  applyLocked(ctx, c);
}

void WebFilterFeature::applyLocked(const Context& ctx, const config::Config& c) {
  std::function<void()> stop;
  {
    std::lock_guard lk(runMu_);
    stop = stop_;
  }
  if (stop) {
    stop();
    std::lock_guard lk(runMu_);
    stop_ = nullptr;
  }
  if (!c.WebFilter.Enabled) {
    recoverRoute();
    retireAuthority();
    return;
  }
  auto run = startWebFilter(ctx, hooks_, c, o_, runner_);
  if (!run) {
    if (run.error().Message() != failed_) {
      failed_ = run.error().Message();
      log::Error("the web filter is switched on but could not be started; everything else continues, and it is "
                 "tried again every minute",
                 {{"err", run.error()}});
    }
    // A filter that cannot start leaves nothing trusted and nothing routed.
    withdrawLeftTrust();
    recoverRoute();
    return;
  }
  if (!failed_.empty()) {
    log::Info("the web filter has started after failing to", {{"before", failed_}});
    failed_.clear();
  }
  std::lock_guard lk(runMu_);
  stop_ = std::move(run->Stop);
  ended_ = std::move(run->Ended);
}

bool WebFilterFeature::Running() const {
  std::lock_guard lk(runMu_);
  return stop_ && ended_ && !ended_->Closed();
}

std::optional<config::Config> WebFilterFeature::wait(const Context& ctx) {
  std::unique_lock lk(kickMu_);
  kickCv_.wait_for(lk, std::chrono::nanoseconds(every_.Nanoseconds()),
                   [&] { return handed_.has_value() || ctx.Done(); });
  return std::exchange(handed_, std::nullopt);
}

void WebFilterFeature::Supervise(const Context& ctx) {
  const int wake = ctx.OnCancel([this] {
    std::lock_guard lk(kickMu_);
    kickCv_.notify_all();
  });
  std::optional<Time> retried;
  while (!ctx.Done()) {
    const std::optional<config::Config> handed = wait(ctx);
    if (ctx.Done()) break;
    if (handed) {
      apply(ctx, *handed);
      continue;
    }
    if (Running()) continue;
    const Time now = now_();
    if (published_().WebFilter.Enabled && (!retried || now - *retried >= retryEvery_)) {
      retry(ctx);
      retried = now;
      continue;
    }
    std::lock_guard lk(mu_);
    recoverRoute();
  }
  ctx.RemoveCallback(wake);
}

void WebFilterFeature::retry(const Context& ctx) {
  std::lock_guard lk(mu_);
  const config::Config c = published_();
  if (Running() || !c.WebFilter.Enabled) return;
  applyLocked(ctx, c);
}

void WebFilterFeature::StopIfRunning() {
  std::lock_guard lk(mu_);
  std::function<void()> stop;
  {
    std::lock_guard lk2(runMu_);
    stop = std::move(stop_);
    stop_ = nullptr;
  }
  if (stop) stop();
}

void WebFilterFeature::retireAuthority() {
  auto folder = webFilterDir(o_);
  if (!folder) return;
  // Nothing trusted and nothing stored is the common case of an engine
  // whose filter was never on; it needs no rights and logs nothing.
  auto trusted = webproxy::Trusted();
  const webproxy::AuthorityPaths files = webproxy::Paths(*folder);
  if (trusted && !*trusted && !FileExists(files.Cert) && !FileExists(files.Key)) return;
  // An earlier run that ended without its stop left Firefox's policy on
  // beside its certificate.
  if (!untrustWebFilter(trusted && *trusted)) return;
  auto removed = webproxy::RemoveFiles(*folder);
  if (!removed) {
    log::Error("the web filter's certificate authority could not be deleted", {{"err", removed.error()}});
  } else if (!removed->empty()) {
    log::Info("the web filter is off; its certificate authority has been deleted");
  }
}

void WebFilterFeature::withdrawLeftTrust() {
  // Only the filter's own certificate is the sign: a Firefox policy set
  // while nothing of ours is trusted is someone else's.
  auto trusted = webproxy::Trusted();
  if (!trusted || !*trusted) return;
  if (!untrustWebFilter(true)) return;
  log::Warn("an earlier web filter run left its certificate trusted; it is untrusted while the filter is not "
            "running");
}

void WebFilterFeature::recoverRoute() {
  auto folder = webFilterDir(o_);
  if (!folder) return;
  auto note = webproxy::ReleaseRoute(routePath(*folder));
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
