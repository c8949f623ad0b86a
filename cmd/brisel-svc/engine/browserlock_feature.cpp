#include "cmd/brisel-svc/engine/browserlock_feature.h"

#include "cmd/brisel-svc/parts/assembly.h"
#include "internal/base/log.h"
#include "internal/browserlock/browserlock.h"

namespace brisel::svc {
namespace {

void logLockOn(const config::Config& c) {
  log::Info("browser lock on", {{"blocked", browsertable::Blocked(c.Lock.Allow).size()},
                                {"excepted", c.Lock.Allow},
                                {"sweep", c.Lock.Every()}});
}

}  // namespace

BrowserLockFeature::BrowserLockFeature(const RunOpts& o, std::function<config::Config()> settings,
                                       std::function<bool()> paused)
    : o_(o), settings_(std::move(settings)), paused_(std::move(paused)) {}

void BrowserLockFeature::Apply(bool starting) {
  const config::Config c = settings_();
  if (starting) return start(c);
  reconfigure(c);
}

void BrowserLockFeature::start(const config::Config& c) {
  std::shared_ptr<browserlock::Journal> journal;
  if (auto db = storePath(o_); db) {
    journal = std::make_shared<browserlock::Journal>(browserlock::DefaultJournalPath(*db));
  } else {
    log::Warn("could not resolve the data directory, so stopped browsers will not be explained in the interface",
              {{"err", db.error()}});
  }
  auto sweeper = std::make_shared<browserlock::Sweeper>(c.Lock.Allow, hooks_);
  {
    std::lock_guard lock(mu_);
    sweeper_ = std::move(sweeper);
    journal_ = std::move(journal);
  }
  if (c.Lock.Enabled) logLockOn(c);
}

void BrowserLockFeature::reconfigure(const config::Config& c) {
  std::shared_ptr<browserlock::Sweeper> sweeper;
  {
    std::lock_guard lock(mu_);
    sweeper = sweeper_;
  }
  if (sweeper) sweeper->SetAllow(c.Lock.Allow);
  if (c.Lock.Enabled) {
    logLockOn(c);
  } else {
    log::Info("browser lock off; browsers Brisel cannot filter may run again");
  }
}

void BrowserLockFeature::Sweep() {
  const bool on = settings_().Lock.Enabled;
  std::shared_ptr<browserlock::Sweeper> sweeper;
  std::shared_ptr<browserlock::Journal> journal;
  {
    std::lock_guard lock(mu_);
    sweeper = sweeper_;
    journal = journal_;
  }
  if (!on || !sweeper || paused_()) return;
  auto stops = sweeper->Sweep();
  if (!stops) {
    log::Debug("could not sweep for unsupported browsers", {{"err", stops.error()}});
    return;
  }
  if (stops->empty() || !journal) return;
  if (Status st = journal->Append(*stops); !st) {
    log::Warn("could not record a stopped browser, so the interface cannot explain it", {{"err", st.error()}});
  }
}

void BrowserLockFeature::Watch(const Context& ctx) {
  while (ctx.Wait(settings_().Lock.Every())) Sweep();
}

}  // namespace brisel::svc
