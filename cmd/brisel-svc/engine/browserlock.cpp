// The engine's browser lock: the sweeper and its journal, made once at
// start (so switching the lock on later needs no restart), a sweep on a
// fixed period while the lock is on and no pause runs, and the allow list
// handed over when the settings change. A sweep never runs under mu_; the
// launch blocks of the same lock are part of the program blocks (apps.cpp).
#include "cmd/brisel-svc/engine/assembly.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/base/log.h"
#include "internal/browserlock/browserlock.h"

namespace brisel::svc {
namespace {

void logLockOn(const config::Config& c) {
  log::Info("browser lock on", {{"blocked", browserlock::Blocked(c.Lock.Allow).size()},
                                {"excepted", c.Lock.Allow},
                                {"sweep", c.Lock.Every()}});
}

}  // namespace

void Engine::startBrowserLock(const config::Config& c) {
  std::shared_ptr<browserlock::Journal> journal;
  if (auto db = storePath(o_); db) {
    journal = std::make_shared<browserlock::Journal>(browserlock::DefaultJournalPath(*db));
  } else {
    log::Warn("could not resolve the data directory, so stopped browsers will not be explained in the interface",
              {{"err", db.error()}});
  }
  auto sweeper = std::make_shared<browserlock::Sweeper>(c.Lock.Allow, sweepHooks_);
  {
    std::lock_guard lock(mu_);
    sweeper_ = std::move(sweeper);
    journal_ = std::move(journal);
  }
  if (c.Lock.Enabled) logLockOn(c);
}

void Engine::ApplyBrowserLock(bool starting) {
  const config::Config c = state_.Settings();
  if (starting) return startBrowserLock(c);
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

Duration Engine::sweepInterval() const { return state_.Settings().Lock.Every(); }

void Engine::sweepBrowsers() {
  const bool on = state_.Settings().Lock.Enabled;
  std::shared_ptr<browserlock::Sweeper> sweeper;
  std::shared_ptr<browserlock::Journal> journal;
  {
    std::lock_guard lock(mu_);
    sweeper = sweeper_;
    journal = journal_;
  }
  if (!on || !sweeper || loops_.paused()) return;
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

void Engine::watchBrowserLock(const Context& ctx) {
  while (ctx.Wait(sweepInterval())) sweepBrowsers();
}

}  // namespace brisel::svc
