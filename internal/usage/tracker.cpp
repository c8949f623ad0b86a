#include "internal/usage/tracker.h"

#include <utility>
#include <vector>

#include "internal/base/log.h"
#include "internal/usage/names.h"

namespace brisel::usage {
namespace {

Duration Or(Duration d, Duration fallback) { return d > Duration{} ? d : fallback; }

}  // namespace

Tracker::Tracker(Store& store, const TrackerOptions& o, const Clock& clock)
    : store_(store),
      clock_(clock),
      probe_(o.idleAfter),
      sampleEvery_(Or(o.sampleEvery, kDefaultSampleEvery)),
      writeEvery_(Or(o.writeEvery, kDefaultWriteEvery)),
      pruneEvery_(Or(o.pruneEvery, kDefaultPruneEvery)),
      siteWait_(Or(o.siteWait, kSiteWait)),
      enabled_(o.enabled),
      sites_(o.sites),
      retention_(Or(o.retention, kDefaultRetention)),
      acc_(sampleEvery_) {}

void Tracker::Configure(bool enabled, bool sites, Duration idle_after, Duration retention) {
  probe_.SetIdleAfter(idle_after);
  std::lock_guard lock(mu_);
  sites_ = sites;
  if (retention > Duration{}) retention_ = retention;
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) acc_.Forget();
}

bool Tracker::Enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

// One thing at a time: sampling, writing and pruning never overlap.
void Tracker::Run(const Context& ctx, TickSource* ticks) {
  std::unique_ptr<TickSource> own;
  if (ticks == nullptr) {
    own = RealTicks(sampleEvery_, writeEvery_, pruneEvery_);
    ticks = own.get();
  }
  prune(ctx);
  const Context loop = Context::WithCancel(ctx);
  std::thread reader([this, loop] { readSites(loop); });
  while (auto t = ticks->Next(ctx)) {
    switch (t->kind) {
      case TickKind::Sample: sample(*t); break;
      case TickKind::Write: flush(ctx); break;
      case TickKind::Prune: prune(ctx); break;
    }
  }
  loop.Cancel();
  reader.join();
  // Not the loop's context: it has ended, and the last buckets must still
  // reach the file.
  flush(Context::Background());
}

void Tracker::sample(const Tick& t) {
  bool sites = false;
  {
    std::lock_guard lock(mu_);
    if (!enabled_) return;
    sites = sites_;
  }
  Sample s = probe_.Take(t.at);
  s.Mono = t.mono;
  if (sites && s.Active && IsBrowser(s.Exe)) s.Site = siteOf(probe_.Front().first);
  {
    std::lock_guard lock(mu_);
    acc_.Observe(s);
    if (s.Path.empty() || pendingNames_.contains(s.Exe)) return;
  }
  noteName(s);
}

// Each program in use is recorded with its name once in every write; the
// name may need a version resource, so it is read outside the lock.
void Tracker::noteName(const Sample& s) {
  std::string name = probe_.DisplayName(s.Path);
  std::lock_guard lock(mu_);
  pendingNames_[s.Exe] = AppInfo{s.Exe, std::move(name), s.Path};
}

Status Tracker::Clear(const Context& ctx) {
  std::lock_guard write(writeMu_);
  {
    std::lock_guard lock(mu_);
    (void)acc_.Take();
    acc_.Forget();
    pendingNames_.clear();
  }
  return store_.Clear(ctx);
}

// A failed write drops its buckets: the next write carries only newer time.
void Tracker::flush(const Context& ctx) {
  std::lock_guard write(writeMu_);
  std::vector<Entry> entries;
  std::vector<AppInfo> apps;
  {
    std::lock_guard lock(mu_);
    entries = acc_.Take();
    for (auto& [exe, info] : pendingNames_) apps.push_back(std::move(info));
    pendingNames_.clear();
  }
  if (!apps.empty()) {
    if (Status st = store_.SeeApps(ctx, apps, clock_.Now()); !st)
      log::Warn("usage: recording application names failed", {{"err", st.error()}});
  }
  if (!entries.empty()) {
    if (Status st = store_.Add(ctx, entries); !st)
      log::Warn("usage: writing failed", {{"buckets", entries.size()}, {"err", st.error()}});
  }
}

void Tracker::prune(const Context& ctx) {
  Duration keep;
  {
    std::lock_guard lock(mu_);
    keep = retention_;
  }
  auto rows = store_.Prune(ctx, keep, clock_.Now());
  if (!rows) {
    log::Warn("usage: pruning failed", {{"err", rows.error()}});
  } else if (*rows > 0) {
    log::Info("usage: pruned", {{"rows", *rows}, {"retention", keep}});
  }
}

}  // namespace brisel::usage
