// The engine's browser policies: reconciling the machine's policy keys and
// the record of their earlier values (doh-snapshot.json) with the settings
// in force, telling running browsers, and re-writing values another
// program removed (browserpolicy_watch.h), warning once the policy is
// being fought over.
#include <mutex>

#include "cmd/brisel-svc/engine/browserpolicy_feature.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/dohguard/snapshot.h"
#include "internal/platform/service_dispatcher.h"
#include "internal/platform/token.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

// An empty record removes the file, so the file exists exactly while it
// records a value.
Status saveBrowserSnapshot(const std::string& path, const dohguard::Snapshot& s) {
  if (s.Applied() == 0) return dohguard::RemoveSnapshot(path);
  if (Status st = s.Save(path); !st) return Fail(Wrapf(st.error(), "saving the browser policy snapshot"));
  return Ok();
}

// The record as the engine works from it; a missing file is an empty
// record. A record that cannot be read is left where it is and the policy
// alone: only that record knows the values an administrator had, and going
// on from an empty one would record Brisel's own values as theirs.
Result<dohguard::Snapshot> loadForEngine(const std::string& path) {
  auto snap = dohguard::LoadSnapshot(path);
  if (snap) return snap;
  if (Is(snap.error(), dohguard::ErrNoSnapshot)) return dohguard::Snapshot{};
  return Fail(Wrapf(snap.error(), "browser policy snapshot is unreadable, so the policy was left alone"));
}

// Whether the record of earlier values holds any: the watch re-writes
// values only then, since a value written without one could never be put
// back. Why not, when it does not.
Status recordHoldsValues(const std::string& path) {
  auto snap = loadForEngine(path);
  if (!snap) return Fail(snap.error());
  if (snap->Applied() == 0) {
    return Fail(Errorf("the browser policy snapshot {} is gone, so the policy was left alone: without it the values "
                       "an administrator had could not be put back; a settings change records them again",
                       Quote(path)));
  }
  return Ok();
}

}  // namespace

BrowserPolicyFeature::BrowserPolicyFeature(const RunOpts& o, std::function<config::Config()> published,
                                           std::function<bool()> elevated)
    : o_(o), published_(std::move(published)), elevated_(std::move(elevated)) {}

Status BrowserPolicyFeature::Apply(const config::Config& c) {
  auto path = dohSnapshotPath(o_);
  if (!path) return Fail(path.error());
  auto lock = dohguard::LockSnapshot(*path);
  if (!lock) return Fail(lock.error());
  auto snap = loadForEngine(*path);
  if (!snap) return Fail(snap.error());
  const dohtable::Options opts = c.BrowserPolicy();
  if (!opts.Any() && snap->Applied() == 0) return Ok();
  if (!elevated_()) {
    log::Warn("browser policy needs administrator rights, so none was written; the service applies it when it runs");
    return Ok();
  }
  auto record = [&](const dohguard::Snapshot& s) { return saveBrowserSnapshot(*path, s); };
  dohguard::SnapshotResult r = dohguard::Reconcile(*snap, opts, record);
  Status st = r.Err;
  if (r.Changed) {
    Status saved = saveBrowserSnapshot(*path, r.Snap);
    if (st) st = saved;
  }
  if (!st) return st;
  if (!r.Changed) return reassertOnRecord(c, *path);
  if (Status refreshed = dohguard::RefreshBrowsers(); !refreshed) {
    log::Warn("could not tell running browsers the policy changed; they pick it up within fifteen minutes or on "
              "restart",
              {{"err", refreshed.error()}});
  }
  if (r.Snap.Applied() == 0) {
    log::Info("browser policy restored to what Brisel found");
    return Ok();
  }
  log::Info("browser policy applied",
            {{"values", r.Snap.Applied()}, {"doh_off", opts.DoH}, {"no_private_browsing", opts.Incognito},
             {"proxy_pinned", opts.Proxy}, {"proxy_extensions_blocked", opts.ProxyExtensions},
             {"notifications_blocked", opts.Notifications}, {"safe_browsing_held", opts.SafeBrowsing},
             {"note", "Chromium browsers already open were told to reload; Firefox needs a restart"}});
  return Ok();
}

Status BrowserPolicyFeature::Reassert() {
  const config::Config c = published_();
  if (!c.BrowserPolicy().Any() || !elevated_()) return Ok();
  auto path = dohSnapshotPath(o_);
  if (!path) return Fail(path.error());
  auto lock = dohguard::LockSnapshot(*path);
  if (!lock) return Fail(lock.error());
  return reassertOnRecord(c, *path);
}

Status BrowserPolicyFeature::reassertOnRecord(const config::Config& c, const std::string& path) {
  const dohtable::Options opts = c.BrowserPolicy();
  if (!opts.Any() || !elevated_()) return Ok();
  if (Status recorded = recordHoldsValues(path); !recorded) {
    noteUnrecorded(recorded);
    return recorded;
  }
  dohguard::NamesResult r = dohguard::ReassertFor(opts);
  if (!r.Err) log::Warn("could not re-assert the browser policy", {{"err", r.Err.error()}});
  std::unique_lock lk(mu_);
  unrecorded_ = false;
  if (!r.Names.empty()) {
    const int before = missing_++;
    lk.unlock();
    if (before == 0) log::Warn("browser policy was missing; re-applied it", {{"browsers", r.Names}});
    if (before == 1 || (before + 1) % 120 == 0) {
      log::Error("another program is removing Brisel's browser policy as fast as it is written; those browsers "
                 "can resolve over their own encrypted connections, which no blocklist here can see",
                 {{"browsers", r.Names}});
    }
    return r.Err;
  }
  const bool wasFought = missing_ >= 2;
  missing_ = 0;
  lk.unlock();
  if (wasFought) log::Info("browser policy is holding again");
  return r.Err;
}

void BrowserPolicyFeature::noteUnrecorded(const Status& why) {
  {
    std::lock_guard lk(mu_);
    if (unrecorded_) return;
    unrecorded_ = true;
  }
  log::Error("browser policy is not re-asserted", {{"err", why.error()}});
}

}  // namespace brisel::svc
