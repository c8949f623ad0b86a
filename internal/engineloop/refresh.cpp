#include "internal/engineloop/refresh.h"

#include <algorithm>

#include "internal/base/log.h"
#include "internal/engineloop/jitter.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

void ListRefresh::Run(const Context& ctx) {
  auto [every, on] = state_.Settings().Filtering.RefreshEvery();
  if (!on) {
    log::Info("automatic list refresh is off; downloaded lists change only on a settings change or a restart");
    return;
  }
  log::Info("checking for new list versions periodically",
            {{"every", every}, {"security_lists_every", std::min(every, kListWakeMax)}});
  for (;;) {
    const Duration wait = jitter(std::min(every, kListWakeMax));
    const bool slept = hooks_.Sleep ? hooks_.Sleep(ctx, wait) : ctx.Wait(wait);
    if (!slept || ctx.Done()) return;
    std::tie(every, on) = state_.Settings().Filtering.RefreshEvery();
    if (!on) {
      log::Info("automatic list refresh switched off");
      return;
    }
    Once(ctx);
  }
}

void ListRefresh::Once(const Context& ctx) {
  const config::Config current = state_.Settings();
  std::shared_ptr<filter::Engine> filt = state_.Filter();
  {
    std::lock_guard lk(mu_);
    checkedAt_ = clock_.Now();
  }
  if (!filt || !current.Filtering.Enabled) return;
  // The lists of the view the last event published: a hard moment that
  // ended since is the next event's to undo, with everything else.
  auto loaded = hooks_.Bundles(ctx, state_.Enforced());
  if (!loaded) {
    log::Warn("checking for new list versions failed; keeping the rules already loaded", {{"err", loaded.error()}});
    return;
  }
  if (loaded->Fetched == 0) {
    log::Debug("lists checked; every one still current", {{"lists", loaded->Bundles.size()}});
    return;
  }
  if (auto st = filt->Load(loaded->Bundles); !st) {
    log::Error("new list versions arrived but could not be applied; keeping the previous rules",
               {{"err", st.error()}});
    return;
  }
  filter::Stats stats = filt->Stats();
  {
    std::lock_guard lk(mu_);
    refreshedAt_ = clock_.Now();
  }
  log::Info("new list versions applied", {{"refreshed", loaded->Fetched},
                                          {"lists", stats.Lists},
                                          {"domains", stats.Domains},
                                          {"failed", loaded->Failures.size()}});
  for (const filter::LoadError& f : loaded->Failures) {
    log::Warn("list unavailable", {{"list", f.SourceID}, {"err", f.Err}});
  }
}

Time ListRefresh::CheckedAt() const {
  std::lock_guard lk(mu_);
  return checkedAt_;
}

Time ListRefresh::RefreshedAt() const {
  std::lock_guard lk(mu_);
  return refreshedAt_;
}

}  // namespace brisel::engineloop
