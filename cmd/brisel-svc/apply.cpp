// Applying a settings change that the watcher found, for the parts of the
// engine this build runs: the blocklists, the owner's own rules and the
// handler's per-query policy. A change that weakens protection while an
// unblock delay (or a hard moment) holds it back is not applied: holding it
// and applying it later comes with the unblock-delay machinery.
#include "cmd/brisel-svc/build.h"
#include "cmd/brisel-svc/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/engineloop/handler_policy.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/config/schedules.h"
#include "internal/filter/engine.h"
#include "internal/filter/handler.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"

namespace brisel::svc {

void engine::applyChange(config::Change ch) {
  Context ctx = tasksCtx_ ? *tasksCtx_ : Context::Background();
  loops_.applyChange(ctx, std::move(ch));
}

void engine::SetSettings(const config::Config& c) {
  std::lock_guard lock(mu_);
  cfg_ = c;
}

std::string engine::SettingsPath() {
  std::lock_guard lock(mu_);
  return cfgPath_;
}

std::shared_ptr<filter::Engine> engine::Filter() {
  std::lock_guard lock(mu_);
  return filt_;
}

std::shared_ptr<engineloop::Policy> engine::Handler() {
  std::lock_guard lock(mu_);
  return engineloop::PolicyOf(handler_);
}

void engine::ResetWatcher(const config::Config& c) {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard lock(mu_);
    w = watcher_;
  }
  if (w) w->Reset(c);
}

Result<filter::Loaded> engine::LoadBundles(const Context& ctx, const config::Config& c) {
  auto b = loadBundles(ctx, c, o_);
  if (!b) return Fail(b.error());
  filter::Loaded out;
  out.Bundles = std::move(b->bundles);
  out.Failures = std::move(b->failures);
  out.Rules = b->rules;
  out.Fetched = b->fetched;
  return out;
}

Result<std::string> engine::StorePath() { return storePath(o_); }

std::optional<config::Config> engine::LoadLastGood() {
  auto c = loadLastGood(SettingsPath(), o_.explicit_, o_);
  if (!c) return std::nullopt;
  return *c;
}

}  // namespace brisel::svc
