#include "cmd/brisel-svc/commands/dnsstate.h"

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "internal/base/text.h"
#include "internal/netcfg/snapshot.h"

namespace brisel::svc {
namespace {

std::string stateOf(const netcfg::Adapter& a) {
  if (a.Loopback) return "loopback";
  if (a.Up && a.HasUnicast) return "ELIGIBLE";
  return a.Up ? "up" : "down";
}

std::string originOf(const netcfg::Adapter& a) {
  if (!a.StaticV4.empty() && !a.StaticV6.empty()) return "static v4+v6";
  if (!a.StaticV4.empty()) return "static v4";
  if (!a.StaticV6.empty()) return "static v6";
  return "dhcp";
}

void reportSnapshot(const std::string& path, const std::vector<netcfg::Adapter>& adapters, std::string* out) {
  auto snap = netcfg::LoadSnapshot(path);
  if (!snap && Is(snap.error(), netcfg::ErrNoSnapshot)) {
    if (!pointedAtLoopback(adapters)) {
      *out += "snapshot: none — Brisel has not changed this machine's DNS\n";
      return;
    }
    *out += fmt::format("snapshot: NONE FOUND at {}\n", path);
    *out += "\nWARNING: adapters point at this machine, but no snapshot records what they were set to before.\n"
            "If a snapshot exists elsewhere, restore with:\n  brisel-svc -restore-dns -dns-snapshot <path>\n"
            "Otherwise set DNS by hand in Settings > Network > Adapter > DNS.\n";
    return;
  }
  if (!snap) {
    *out += fmt::format("snapshot: UNREADABLE at {}: {}\n", path, snap.error().Message());
    return;
  }
  *out += fmt::format("snapshot: {}\n{}\n", path, snap->Describe());
  if (snap->Applied) {
    *out += "\nWARNING: the snapshot is marked applied, so some process believes it owns this machine's DNS.\n"
            "If name resolution is broken, run: brisel-svc -restore-dns\n";
  }
}

}  // namespace

Status runShowDNS(std::string* out) {
  auto adapters = netcfg::List();
  if (!adapters) return Fail(adapters.error());
  TableWriter t;
  t.Row("ADAPTER\tSTATE\tIPv4 DNS\tIPv6 DNS\tORIGIN");
  for (const netcfg::Adapter& a : *adapters) {
    t.Row(std::vector<std::string>{a.Name, stateOf(a), listText(a.EffectiveV4), listText(a.EffectiveV6), originOf(a)});
  }
  *out += t.String();
  *out += fmt::format("\nelevated: {}\n", netcfg::IsElevated());
  auto path = defaultSnapshotPath(RunOpts{});
  if (!path) return Fail(path.error());
  reportSnapshot(*path, *adapters, out);
  return Ok();
}

Status runRestoreDNS(const Context& ctx, const RunOpts& o, std::string* out) {
  std::string path = o.snapshotPath;
  if (path.empty()) {
    auto p = defaultSnapshotPath(o);
    if (!p) return Fail(p.error());
    path = *p;
  }
  // A running engine must not record adapters while this hands them back
  // (only an elevated run changes anything).
  FileLock held;
  if (netcfg::IsElevated()) {
    auto lock = netcfg::LockSnapshot(path);
    if (!lock) return Fail(lock.error());
    held = std::move(*lock);
  }
  // The record of an engine that runs is its own: handing DNS back from it
  // would delete it for good, while that engine points the adapters back
  // at itself and never writes it again. Asked under the record's lock, so
  // no engine is half-way through taking DNS.
  if (auto holder = runningDNSHolder(path)) {
    return Fail(besideDNSHolder(*holder, "-restore-dns changes nothing while it runs"));
  }
  // Elevated, the record is used only from a file standard users cannot
  // change: it names the servers every adapter is pointed at.
  auto snap = netcfg::LoadTrustedSnapshot(path);
  if (!snap && Is(snap.error(), netcfg::ErrNoSnapshot)) return releaseStrandedDNS(ctx, path, out);
  if (!snap) return Fail(snap.error());
  if (!netcfg::IsElevated()) return Fail(Errorf("restoring system DNS requires administrator rights"));
  *out += fmt::format("Restoring from {}\n{}\n\n", path, snap->Describe());
  auto live = netcfg::List();
  if (!live) return Fail(live.error());
  int done = 0, failed = 0;
  std::vector<netcfg::AdapterState> absent;
  for (const netcfg::AdapterState& rec : snap->Adapters) {
    const netcfg::Adapter* a = nullptr;
    for (const netcfg::Adapter& l : *live) {
      if (l.GUID == rec.GUID) a = &l;
    }
    if (!a) {
      // DNS is handed back for good here: no engine may be left to give an
      // unplugged adapter its servers when it returns, so they are written
      // where the machine keeps them meanwhile.
      if (Status st = netcfg::GiveBackAbsent(rec); !st) {
        *out += fmt::format("  {:<30} not present now, and its servers could not be set for when it returns: {}; "
                            "kept to give back when it returns\n",
                            rec.Name, st.error().Message());
        absent.push_back(rec);
        continue;
      }
      *out += fmt::format("  {:<30} not present now; its own servers are set for when it returns (v4={}, v6={})\n",
                          rec.Name, rec.V4.Mode, rec.V6.Mode);
      done++;
      continue;
    }
    bool ok = true;
    for (const netcfg::Family& f : netcfg::Families()) {
      if (Status st = netcfg::RestoreFamily(ctx, f, *a, rec.Of(f)); !st) {
        *out += fmt::format("  {:<30} {} FAILED: {}\n", rec.Name, f.String(), st.error().Message());
        ok = false;
      }
    }
    if (!ok) {
      failed++;
      continue;
    }
    *out += fmt::format("  {:<30} restored (v4={}, v6={})\n", rec.Name, rec.V4.Mode, rec.V6.Mode);
    done++;
  }
  if (done == 0 && absent.empty()) return Fail(Errorf("nothing could be restored; see the failures above"));
  if (failed == 0) {
    if (Status st = netcfg::KeepAbsent(path, *snap, absent); !st) return st;
    *out += absent.empty() ? "\nDone. Snapshot removed.\n"
                           : fmt::format("\nDone. The snapshot keeps {} adapter(s) that are not present now.\n",
                                         absent.size());
    return Ok();
  }
  *out += "\nSome adapters failed; snapshot kept so this can be retried.\n";
  return Fail(Errorf("{} adapter(s) could not be restored; the snapshot is kept so this can be retried", failed));
}

Status releaseStrandedDNS(const Context& ctx, const std::string& snapshotPath, std::string* out) {
  auto adapters = netcfg::List();
  if (!adapters) return Fail(adapters.error());
  int handed = 0, failed = 0;
  for (const netcfg::Adapter& a : *adapters) {
    for (const netcfg::Family& f : netcfg::Families()) {
      const auto& list = a.Static(f);
      if (std::none_of(list.begin(), list.end(), [](const std::string& s) { return netcfg::isLoopback(s); })) continue;
      if (!netcfg::IsElevated()) {
        return Fail(Errorf("an adapter still points at Brisel, and handing it back requires administrator rights"));
      }
      const netcfg::FamilyState state = netcfg::TakeSnapshot({a}).Adapters.front().Of(f);
      if (Status st = netcfg::RestoreFamily(ctx, f, a, state); !st) {
        *out += fmt::format("  {:<30} {} FAILED: {}\n", a.Name, f.String(), st.error().Message());
        failed++;
        continue;
      }
      *out += fmt::format("  {:<30} {} handed back ({})\n", a.Name, f.String(), state.Mode);
      handed++;
    }
  }
  if (failed > 0) return Fail(Errorf("some adapters could not be handed back; see the failures above"));
  if (handed == 0) {
    *out += fmt::format("No snapshot at {}, and no adapter points at Brisel — nothing to restore.\n", snapshotPath);
  } else {
    *out += fmt::format(
        "\nNo snapshot at {}, so adapters still pointing at Brisel were handed back to DHCP or to their other "
        "servers.\n",
        snapshotPath);
  }
  return Ok();
}

}  // namespace brisel::svc
