#include "internal/engineloop/loops.h"


namespace brisel::engineloop {

namespace {

// The list loader the options name: the tests' from memory, or LoadBundles
// with the lists' options.
BundleLoader loaderOf(const Options& o) {
  if (o.LoadBundles) return o.LoadBundles;
  return [lists = o.Lists](const Context& ctx, const config::Config& c) { return LoadBundles(ctx, c, lists); };
}

}  // namespace

Loops::Loops(Host& host, Running& state, Options opts)
    : host_(host),
      state_(state),
      opts_(std::move(opts)),
      clock_(opts_.clock ? opts_.clock : &Clock::Real()),
      bundles_(loaderOf(opts_)),
      unblock_(state_, *clock_,
               UnblockHooks{.PartnerReleased =
                                [this](const std::string& path, Time t, const config::Protection& p) {
                                  return host_.PartnerReleased(path, t, p);
                                },
                            .LastGood = opts_.LastGood}) {}

std::shared_ptr<Watcher> Loops::makeWatcher(const Fingerprint& fp) {
  auto w = std::make_shared<Watcher>(state_.Path(), state_.Settings(), fp, clock_);
  state_.SetWatcher(w);
  return w;
}

}  // namespace brisel::engineloop
