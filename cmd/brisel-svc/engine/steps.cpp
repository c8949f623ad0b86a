// The engine's feature steps at start and its background tasks. Each
// feature beyond DNS is a Host hook; a hook's failure at start is logged
// and the next one runs, so DNS filtering never depends on them.
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/base/log.h"
#include "internal/config/hardmoment.h"

namespace brisel::svc {
namespace {

void logIfFailed(const Status& st, std::string_view message) {
  if (!st) log::Error(message, {{"err", st.error()}});
}

}  // namespace

Status Engine::applyBlocks(const Context& ctx, const config::Config& c) {
  if (c.SystemDNS.Apply) {
    if (Status st = TakeOverDNS(ctx); !st) return st;
  } else {
    log::Info("system DNS not modified; set system_dns.apply or pass -apply-dns to become this machine's resolver");
  }
  logIfFailed(ApplyPaths(), "could not apply folder and file blocks; DNS filtering continues");
  logIfFailed(ApplyApps(ctx), "could not apply application blocks; DNS filtering continues");
  logIfFailed(ApplyExtensions(), "could not apply browser extension policy; DNS filtering continues");
  logIfFailed(ApplyPageFilter(),
              "could not deploy the page filter extension; DNS filtering continues, but blocked advertisements "
              "will leave their empty space behind");
  startBrowserLock(c);
  applyWebFilter(ctx, c);
  BaselineHosts();
  logIfFailed(ApplyEgress(ctx), "could not apply the DNS egress lockdown; DNS filtering continues");
  logIfFailed(ApplyBrowserPolicy(),
              "could not apply the browser DoH policy, so browsers may resolve over their own encrypted "
              "connections and bypass every blocklist here; DNS filtering continues");
  return Ok();
}

void Engine::startTasks(const Context& ctx, const config::Config& c, const engineloop::Fingerprint& fp) {
  loops_.makeWatcher(fp);
  if (!tasksCtx_) tasksCtx_ = Context::WithCancel(ctx);
  const Context tctx = *tasksCtx_;
  const bool hard = config::HardMomentOn(c.Protection, Time::Now());
  tasks_.emplace_back([this, tctx] { loops_.watchSettings(tctx); });
  tasks_.emplace_back([this, tctx] { loops_.watchPending(tctx); });
  tasks_.emplace_back([this, tctx, hard] { loops_.watchHardMoment(tctx, hard); });
  const config::FocusSession focus = engineloop::runningFocus(Time::Now(), c);
  tasks_.emplace_back([this, tctx, focus] { loops_.watchFocus(tctx, focus); });
  tasks_.emplace_back([this, tctx] { loops_.watchPlans(tctx); });
  tasks_.emplace_back([this, tctx] { loops_.watchPause(tctx); });
  tasks_.emplace_back([this, tctx] { loops_.watchLists(tctx); });
  tasks_.emplace_back([this, tctx] { watchHosts(tctx); });
  tasks_.emplace_back([this, tctx] { watchBrowserPolicy(tctx); });
  tasks_.emplace_back([this, tctx] { watchBrowserLock(tctx); });
  tasks_.emplace_back([this, tctx] { watchLimits(tctx); });
  tasks_.emplace_back([this, tctx] { superviseWebFilter(tctx); });
  tasks_.emplace_back([this, tctx] { feeds_.watchLatest(tctx); });
  tasks_.emplace_back([this, tctx] { feeds_.watchMessages(tctx); });
  if (late_) tasks_.emplace_back([this, tctx] { retryStatistics(tctx); });
}

void Engine::KickFocus() { loops_.kickFocus(); }

void Engine::startTask(const Context& ctx, std::function<void(const Context&)> fn) {
  if (!tasksCtx_) tasksCtx_ = Context::WithCancel(ctx);
  const Context tctx = *tasksCtx_;
  tasks_.emplace_back([tctx, fn = std::move(fn)] { fn(tctx); });
}

}  // namespace brisel::svc
