// The browser policies' watch, a small event source: every
// extensions.watch_interval (30 s by default, read afresh before each wait)
// it re-asserts the force-installed extensions and the browser policy
// values another program removed or changed, under the apply lock, so a
// pass never falls between the steps of a settings change.
// Thread safety: Run on one task at a time; Pass takes the apply lock.
#pragma once

#include <functional>
#include <mutex>

#include "cmd/brisel-svc/engine/browserpolicy_feature.h"
#include "cmd/brisel-svc/engine/extensions_feature.h"
#include "internal/base/context.h"
#include "internal/config/config.h"

namespace brisel::svc {

class BrowserPolicyWatch {
 public:
  // apply is the loops' apply lock; settings gives the settings in force.
  BrowserPolicyWatch(std::mutex& apply, ExtensionsFeature& ext, BrowserPolicyFeature& policy,
                     std::function<config::Config()> settings)
      : apply_(apply), ext_(ext), policy_(policy), settings_(std::move(settings)) {}
  BrowserPolicyWatch(const BrowserPolicyWatch&) = delete;
  BrowserPolicyWatch& operator=(const BrowserPolicyWatch&) = delete;

  // Every interval until ctx ends: one pass.
  void Run(const Context& ctx);
  // One pass: the extensions, then the policy values.
  void Pass();

 private:
  std::mutex& apply_;
  ExtensionsFeature& ext_;
  BrowserPolicyFeature& policy_;
  std::function<config::Config()> settings_;
};

}  // namespace brisel::svc
