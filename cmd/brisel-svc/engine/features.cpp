// The engine's one feature table. The order is the one order of the engine,
// at start, on every change, on every event of the clock and at the stop:
// the limits used up today first (the DNS filter's policy and the program
// blocks read them; they hold nothing to hand back at the stop), system DNS
// next (the lockdown below needs the engine to be the
// resolver, and at the stop the machine gets its DNS back before anything
// else), the fake-site settings before the web filter that reads them,
// then the blocks of the machine. What each feature follows in the
// settings and on the clock is its own (Feature::Changed, Follows).
#include "cmd/brisel-svc/engine/engine.h"

namespace brisel::svc {

std::vector<engineloop::Feature*> Engine::Features(engineloop::Loops&) {
  return {&limits_, &dns_,   &fakeSites_, &serviceLock_, &web_,  &privacy_,    &hosts_,      &egress_,
          &paths_, &apps_,      &lock_,        &ext_,  &pageFilter_, &policy_};
}

}  // namespace brisel::svc
