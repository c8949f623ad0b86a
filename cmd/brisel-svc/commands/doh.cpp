#include "cmd/brisel-svc/commands/doh.h"

#include "cmd/brisel-svc/layout.h"
#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/dohguard/snapshot.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

std::string valuesText(const dohguard::BrowserState& st) {
  std::vector<std::string> parts;
  for (const dohguard::ValueState& v : st.Values) {
    if (!v.Present) {
      parts.push_back(v.Value.Name + "=<unset>");
    } else if (v.Satisfied) {
      parts.push_back(fmt::format("{}={} ✓", v.Value.Name, v.Current));
    } else {
      parts.push_back(fmt::format("{}={} (want {})", v.Value.Name, v.Current, v.Value.Want));
    }
  }
  return JoinStrings(parts, ", ");
}

void reportSnapshot(const std::string& path, std::string* out) {
  auto snap = dohguard::LoadSnapshot(path);
  if (!snap && Is(snap.error(), dohguard::ErrNoSnapshot)) {
    *out += "snapshot: none — Brisel has not changed any browser policy\n";
  } else if (!snap) {
    *out += fmt::format("snapshot: UNREADABLE at {}: {}\n", path, snap.error().Message());
  } else {
    *out += fmt::format("snapshot: {}\n{}\n", path, snap->Describe());
  }
}

}  // namespace

Status runShowDoH(const RunOpts& o, std::string* out) {
  const std::vector<dohguard::BrowserState> states = dohguard::Inspect();
  TableWriter t;
  t.Row("BROWSER\tDoH\tPOLICY KEY\tVALUES");
  int locked = 0;
  for (const dohguard::BrowserState& st : states) {
    if (st.LockedDown) locked++;
    t.Row(std::vector<std::string>{st.Browser.Name, st.LockedDown ? "blocked" : "NOT blocked",
                                   st.Browser.Key + (st.KeyExists ? "" : " (absent)"), valuesText(st)});
  }
  *out += t.String();
  *out += fmt::format("\n{} of {} browsers have DoH disabled by policy.\n", locked, states.size());
  *out += fmt::format("elevated: {}\n", platform::IsElevated());
  auto path = dohSnapshotPath(o);
  if (!path) return Fail(path.error());
  reportSnapshot(*path, out);
  *out += fmt::format("\nDoH resolver hostnames blocked by the filter: {}\n", dohtable::All().size());
  *out += fmt::format("canary domains answered NXDOMAIN: [{}]\n", dohtable::CanaryNames().front());
  return Ok();
}

Status runDoHLockdown(const RunOpts& o, std::string* out) {
  if (!platform::IsElevated()) return Fail(Errorf("writing browser policy requires administrator rights"));
  auto path = dohSnapshotPath(o);
  if (!path) return Fail(path.error());
  // A running engine must not write its own record between this one's
  // check that there is none and its first write.
  auto lock = dohguard::LockSnapshot(*path);
  if (!lock) return Fail(lock.error());
  auto existing = dohguard::LoadSnapshot(*path);
  if (existing) return Fail(Errorf("a policy snapshot already exists at {}; run -restore-doh first", *path));
  if (!Is(existing.error(), dohguard::ErrNoSnapshot)) return Fail(existing.error());
  // Each key's earlier values are on disk before it is written, so a crash
  // part-way leaves a record -restore-doh can undo.
  auto record = [&](const dohguard::Snapshot& s) -> Status {
    if (Status st = s.Save(*path); !st) return Fail(Wrapf(st.error(), "saving policy snapshot"));
    return Ok();
  };
  dohguard::SnapshotResult r = dohguard::Apply(record);
  if (!r.Err) {
    // The partial record holds everything written, the failing key too.
    if (Status back = dohguard::Restore(r.Snap); !back) {
      return Fail(Errorf("applying policy failed ({}) and rollback failed: {}", r.Err.error().Message(),
                         back.error().Message()));
    }
    if (Status gone = dohguard::RemoveSnapshot(*path); !gone) return Fail(gone.error());
    return r.Err;
  }
  *out += "Browser DoH disabled by policy:\n";
  for (const dohguard::BrowserSnapshot& b : r.Snap.Browsers) *out += fmt::format("  {:<18} {}\n", b.Name, b.Key);
  *out += fmt::format("\nSnapshot: {}\n", *path);
  *out += "Undo with: brisel-svc -restore-doh\n";
  *out += "\nBrowsers read policy at launch, so any already-running browser\n";
  *out += "keeps using DoH until it is fully restarted.\n";
  return Ok();
}

Status runRestoreDoH(const RunOpts& o, std::string* out) {
  auto path = dohSnapshotPath(o);
  if (!path) return Fail(path.error());
  // A running engine's watch must not re-write what this puts back before
  // the record is gone (only an elevated run changes anything).
  FileLock held;
  if (platform::IsElevated()) {
    auto lock = dohguard::LockSnapshot(*path);
    if (!lock) return Fail(lock.error());
    held = std::move(*lock);
  }
  auto snap = dohguard::LoadSnapshot(*path);
  if (!snap && Is(snap.error(), dohguard::ErrNoSnapshot)) return sweepDoHPolicy(*path, out);
  if (!snap) return Fail(snap.error());
  if (!platform::IsElevated()) return Fail(Errorf("restoring browser policy requires administrator rights"));
  *out += fmt::format("Restoring from {}\n{}\n\n", *path, snap->Describe());
  if (Status st = dohguard::Restore(*snap); !st) {
    *out += "Some policies failed; snapshot kept so this can be retried.\n";
    return st;
  }
  if (Status st = dohguard::RemoveSnapshot(*path); !st) return st;
  *out += "Browser policies restored. Snapshot removed.\n";
  return Ok();
}

Status sweepDoHPolicy(const std::string& snapshotPath, std::string* out) {
  if (!platform::IsElevated()) return Fail(Errorf("removing browser policy requires administrator rights"));
  dohguard::NamesResult r = dohguard::Sweep();
  for (const std::string& removed : r.Names) *out += fmt::format("  removed {}\n", removed);
  if (!r.Err) return r.Err;
  if (r.Names.empty()) {
    *out += fmt::format("No snapshot at {}, and no browser policy of Brisel's is left in the registry.\n",
                        snapshotPath);
    return Ok();
  }
  *out += fmt::format("\nNo snapshot at {}, so {} policy value(s) holding exactly what Brisel writes were removed.\n",
                      snapshotPath, r.Names.size());
  *out += "Browsers read policy at launch, so restart them fully.\n";
  return Ok();
}

}  // namespace brisel::svc
