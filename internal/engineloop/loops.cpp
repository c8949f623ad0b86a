#include "internal/engineloop/loops.h"

#include "internal/base/log.h"
#include "internal/engineloop/protect.h"

namespace brisel::engineloop {

Loops::Loops(Host& host, Running& state, Options opts)
    : host_(host), state_(state), opts_(std::move(opts)), clock_(opts_.clock ? opts_.clock : &Clock::Real()) {}

void Loops::remember(const config::Config& c) {
  if (opts_.Remember) opts_.Remember(c);
}

void Loops::resetWatcher(const config::Config& c) {
  if (std::shared_ptr<Watcher> w = state_.Watcher()) w->Reset(c);
}

std::shared_ptr<Watcher> Loops::makeWatcher(const Fingerprint& fp) {
  auto w = std::make_shared<Watcher>(state_.Path(), state_.Settings(), fp, clock_);
  state_.SetWatcher(w);
  return w;
}

void Loops::applyLogPrivacy(const config::Config& c) {
  auto path = opts_.StorePath ? opts_.StorePath() : Result<std::string>(Fail(Errorf("no statistics database")));
  if (!path) {
    // Without a path there is nothing to change; say so once, not at every
    // change of the setting.
    if (!storePathWarned_.exchange(true)) {
      log::Warn("could not work out where the statistics database is, so who can read it is left as it is",
                {{"err", path.error()}});
    }
    return;
  }
  engineloop::applyLogPrivacy(*path, c.Statistics.Private, host_.Elevated());
}

}  // namespace brisel::engineloop
