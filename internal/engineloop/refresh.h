// The blocklist refresh, a small event source of its own: it wakes on a
// jittered period, lets the list loader decide which lists are due for a
// download, and swaps fresh rules into the running filter only when a list
// really changed. Queries keep being answered from the old rules until the
// new set is complete. It keeps its own record of when it last checked and
// last brought new rules.
// Thread safety: Run on one task at a time; Once and the times from any
// thread (mu_ guards only the times).
#pragma once

#include <functional>
#include <mutex>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/engineloop/running.h"
#include "internal/filter/loader.h"

namespace brisel::engineloop {

// What the refresh reads besides the state.
struct RefreshHooks {
  // The wait between checks: true when d passed, false when ctx ended
  // first. Null means ctx.Wait(d).
  std::function<bool(const Context& ctx, Duration d)> Sleep;
  // The bundles of an enforced view, as the loops assemble them.
  std::function<Result<filter::Loaded>(const Context&, const config::Config&)> Bundles;
};

class ListRefresh {
 public:
  ListRefresh(const Running& state, const Clock& clock, RefreshHooks hooks)
      : state_(state), clock_(clock), hooks_(std::move(hooks)) {}
  ListRefresh(const ListRefresh&) = delete;
  ListRefresh& operator=(const ListRefresh&) = delete;

  // Wakes after a jittered period (the interval, at most 2 h) until ctx
  // ends or the interval turns negative.
  void Run(const Context& ctx);
  // One check for new list versions; swaps rules only when a list was
  // downloaded afresh.
  void Once(const Context& ctx);
  Time CheckedAt() const;
  Time RefreshedAt() const;

 private:
  const Running& state_;
  const Clock& clock_;
  RefreshHooks hooks_;
  mutable std::mutex mu_;
  Time checkedAt_;    // under mu_
  Time refreshedAt_;  // under mu_
};

}  // namespace brisel::engineloop
