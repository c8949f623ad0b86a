// The engine's background tasks, each a thread of the engine's tasks. The
// features are applied by the loops' one reconcile step (features.cpp).
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/config/hardmoment.h"
#include "internal/engineloop/plans_watch.h"

namespace brisel::svc {
namespace {

// The settings file's watch, an event source of its own (watcher.h): each
// change it finds goes to the loop, which applies it.
void watchSettings(const Context& ctx, const engineloop::Running& state, engineloop::Loops& loops) {
  std::shared_ptr<engineloop::Watcher> w = state.Watcher();
  if (!w) return;
  w->Run(ctx, [&](config::Change ch) { loops.applyChange(ctx, std::move(ch)); });
}

}  // namespace

void Engine::startTasks(const Context& ctx, const config::Config& c, const engineloop::Fingerprint& fp) {
  loops_.makeWatcher(fp);
  if (!tasksCtx_) tasksCtx_ = Context::WithCancel(ctx);
  const Context tctx = *tasksCtx_;
  const bool hard = config::HardMomentOn(c.Protection, loops_.Now());
  engineloop::Watches& w = loops_.watches();
  tasks_.emplace_back([this, tctx] { watchSettings(tctx, state_, loops_); });
  tasks_.emplace_back([&w, tctx] { w.pending.Run(tctx); });
  tasks_.emplace_back([&w, tctx, hard] { w.hardMoment.Run(tctx, hard); });
  const config::FocusSession focus = engineloop::runningFocus(loops_.Now(), c);
  tasks_.emplace_back([&w, tctx, focus] { w.focus.Run(tctx, focus); });
  tasks_.emplace_back([this, tctx] { engineloop::PlansWatch(loops_, *this, state_).Run(tctx); });
  tasks_.emplace_back([&w, tctx] { w.pause.Run(tctx); });
  tasks_.emplace_back([&w, tctx] { w.lists.Run(tctx); });
  tasks_.emplace_back([this, tctx] { hosts_.Watch(tctx); });
  tasks_.emplace_back([this, tctx] { policyWatch_.Run(tctx); });
  tasks_.emplace_back([this, tctx] { lock_.Watch(tctx); });
  tasks_.emplace_back([this, tctx] { limitsWatch_.Run(tctx); });
  tasks_.emplace_back([this, tctx] { web_.Supervise(tctx); });
  tasks_.emplace_back([this, tctx] { feeds_.watchLatest(tctx); });
  tasks_.emplace_back([this, tctx] { feeds_.watchMessages(tctx); });
  if (stats_.Retrying()) tasks_.emplace_back([this, tctx] { stats_.Retry(tctx, [this] { return Config(); }); });
}

void Engine::KickFocus() { loops_.watches().focus.Kick(); }

void Engine::startTask(const Context& ctx, std::function<void(const Context&)> fn) {
  if (!tasksCtx_) tasksCtx_ = Context::WithCancel(ctx);
  const Context tctx = *tasksCtx_;
  tasks_.emplace_back([tctx, fn = std::move(fn)] { fn(tctx); });
}

}  // namespace brisel::svc
