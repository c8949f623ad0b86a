#include "internal/netcfg/manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::netcfg {
namespace {

bool containsAddr(const std::vector<std::string>& list, std::string_view addr) {
  return std::find(list.begin(), list.end(), addr) != list.end();
}

bool matchesAny(const std::string& name, const std::vector<std::string>& only) {
  return std::any_of(only.begin(), only.end(), [&](const std::string& o) { return EqualFold(o, name); });
}

const Adapter* byGUID(const std::vector<Adapter>& list, const std::string& guid) {
  for (const Adapter& a : list) {
    if (EqualFold(a.GUID, guid)) return &a;
  }
  return nullptr;
}

std::vector<std::string> adapterNames(const std::vector<Adapter>& list) {
  std::vector<std::string> out;
  for (const Adapter& a : list) out.push_back(a.Name);
  return out;
}

// Not pointed at the engine: IPv4 lacks 127.0.0.1, or IPv6 has servers
// without ::1.
bool driftedFrom(const Adapter& a) {
  return !containsAddr(a.EffectiveV4, "127.0.0.1") || (!a.EffectiveV6.empty() && !containsAddr(a.EffectiveV6, "::1"));
}

ManagerConfig withDefaults(ManagerConfig c) {
  if (c.WatchInterval <= Duration(0)) c.WatchInterval = Second * 5;
  if (c.HealthInterval <= Duration(0)) c.HealthInterval = Second * 15;
  if (c.FailsafeFailures <= 0) c.FailsafeFailures = kFailsafeFailures;
  if (c.ProbeBudget <= Duration(0)) c.ProbeBudget = Second * 4;
  if (!c.Elevated) c.Elevated = IsElevated;
  if (!c.Probe) c.Probe = [](const Context& ctx, const std::string& addr) { return probeResolver(ctx, addr); };
  return c;
}

}  // namespace

Result<std::unique_ptr<Manager>> Manager::New(ManagerConfig cfg) {
  cfg = withDefaults(std::move(cfg));
  if (cfg.SnapshotPath.empty()) {
    auto p = DefaultSnapshotPath();
    if (!p) return Fail(p.error());
    cfg.SnapshotPath = *p;
  }
  if (!cfg.Health) return Fail(Errorf("netcfg: Health is required; refusing to take over DNS blind"));
  return std::unique_ptr<Manager>(new Manager(std::move(cfg)));
}

bool Manager::Applied() const {
  std::lock_guard lock(mu_);
  return applied_;
}

void Manager::setApplied(bool v) {
  std::lock_guard lock(mu_);
  applied_ = v;
}

Result<std::vector<Adapter>> Manager::targets() const {
  auto all = List();
  if (!all) return Fail(all.error());
  std::vector<Adapter> out;
  for (Adapter& a : Eligible(*all)) {
    if (cfg_.Only.empty() || matchesAny(a.Name, cfg_.Only)) out.push_back(std::move(a));
  }
  return out;
}

Status Manager::Apply(const Context& ctx) {
  std::lock_guard op(opMu_);
  if (Applied()) return Ok();
  if (!cfg_.Elevated()) return Fail(Errorf("changing system DNS requires administrator rights"));
  if (Status st = cfg_.Health(ctx); !st) return Fail(Wrapf(st.error(), "refusing to apply DNS, resolver is not healthy"));
  auto t = targets();
  if (!t) return Fail(t.error());
  if (t->empty()) return Fail(Errorf("no eligible network adapters to configure"));
  // A record left by a restore that partly failed (on disk, or still held
  // here) names what the adapters had before Brisel; the adapters may still
  // point at 127.0.0.1 now, so a fresh record would call them DHCP. The
  // earlier entries win.
  Snapshot next = TakeSnapshot(*t);
  Snapshot merged = next;
  merged.Adapters.clear();
  auto lock = LockSnapshot(cfg_.SnapshotPath);
  if (!lock) return Fail(lock.error());
  if (auto old = LoadTrustedSnapshot(cfg_.SnapshotPath)) {
    merged.Merge(old->Adapters);
  } else if (!Is(old.error(), ErrNoSnapshot)) {
    return Fail(Wrapf(old.error(), "reading the DNS snapshot before changing DNS"));
  }
  merged.Merge(snap_.Adapters);
  merged.Merge(next.Adapters);
  merged.Applied = true;
  merged.AppliedAt = Time::Now();
  // The mark goes down before the record says DNS is taken, so no other
  // engine ever reads an applied record of this one without it. A mark
  // held by another engine means that engine has this machine's DNS: this
  // one takes nothing of it, neither the adapters nor the record.
  if (Status st = takeMarks(); !st) return st;
  if (Status st = merged.Save(cfg_.SnapshotPath); !st) {
    // Nothing was taken: a mark left down would have the next engine leave
    // this machine's DNS to an engine that never took it.
    dropMarks();
    return Fail(Wrapf(st.error(), "saving DNS snapshot"));
  }
  *lock = FileLock();  // the record is written; changing the adapters needs no lock
  snap_ = std::move(merged);
  setApplied(true);
  Status st = applyTo(ctx, *t);
  if (st) {
    log::Info("system DNS now points at Brisel", {{"adapters", adapterNames(*t)}, {"snapshot", cfg_.SnapshotPath}});
    return Ok();
  }
  log::Error("applying DNS failed; rolling back", {{"err", st.error()}});
  if (Status r = restoreLocked(ctx); !r) {
    return Fail(Errorf("applying DNS failed ({}) and rollback also failed: {}", st.error().Message(),
                       r.error().Message()));
  }
  return st;
}

Status Manager::takeMarks() {
  // The machine's record's mark is asked for too when this engine keeps
  // its record elsewhere: an engine run with -db, or a service installed
  // with it, would otherwise take DNS beside one that holds it.
  struct Mark {
    UniqueFd* held;
    std::string record;
    bool machines;  // beside the machine's record, whose folder may not be there yet
  };
  std::vector<Mark> marks{{&holding_, cfg_.SnapshotPath, false}};
  if (!cfg_.MachineSnapshotPath.empty() && cfg_.MachineSnapshotPath != cfg_.SnapshotPath) {
    marks.push_back({&machineHolding_, cfg_.MachineSnapshotPath, true});
  }
  for (Mark& m : marks) {
    if (m.held->get() >= 0) continue;
    Status folder = m.machines ? MakeDirs(DirName(m.record)) : Ok();
    auto mark = folder ? LockFileWithin(HolderMarkPath(m.record), Second) : Result<UniqueFd>(Fail(folder.error()));
    if (!mark) {
      dropMarks();
      if (Is(mark.error(), ErrLockHeld)) {
        return Fail(Wrapf(mark.error(), "another Brisel engine holds this machine's DNS, so this one takes none of it"));
      }
      return Fail(Wrapf(mark.error(), "marking this machine's DNS as this engine's"));
    }
    *m.held = std::move(*mark);
  }
  return Ok();
}

void Manager::dropMarks() {
  holding_.reset();
  machineHolding_.reset();
}

Status Manager::applyTo(const Context& ctx, const std::vector<Adapter>& adapters) {
  for (const Adapter& a : adapters) {
    for (const Family& f : Families()) {
      Status st = SetServers(ctx, f, a, {std::string(f.Loopback)});
      if (st) continue;
      if (!f.V6) return st;
      log::Warn("could not set IPv6 DNS; IPv6 queries will bypass filtering", {{"adapter", a.Name}, {"err", st.error()}});
    }
  }
  return verify(ctx, adapters);
}

Status Manager::verify(const Context&, const std::vector<Adapter>& adapters) {
  auto fresh = List();
  if (!fresh) return Fail(Wrapf(fresh.error(), "verifying DNS change"));
  for (const Adapter& a : adapters) {
    const Adapter* now = byGUID(*fresh, a.GUID);
    if (!now) continue;
    if (!containsAddr(now->EffectiveV4, "127.0.0.1")) {
      return Fail(Errorf("DNS change did not take effect on {}: servers are still [{}]", now->String(),
                         JoinStrings(now->EffectiveV4, " ")));
    }
    if (!now->EffectiveV6.empty() && !containsAddr(now->EffectiveV6, "::1")) {
      log::Warn("IPv6 DNS on this adapter does not point at Brisel, so IPv6 lookups bypass filtering",
                {{"adapter", now->Name}, {"servers", now->EffectiveV6}});
    }
  }
  return Ok();
}

Status Manager::Restore(const Context& ctx) {
  std::lock_guard op(opMu_);
  return restoreLocked(ctx);
}

Status Manager::restoreLocked(const Context& ctx) {
  if (!Applied()) return Ok();
  // The record goes at the end: a command recording adapters meanwhile
  // must not lose them to this removal.
  auto lock = LockSnapshot(cfg_.SnapshotPath);
  if (!lock) return Fail(lock.error());
  auto live = List();
  if (!live) return Fail(Wrapf(live.error(), "restoring DNS"));
  std::vector<std::string> failures;
  std::vector<AdapterState> absent;
  for (const AdapterState& rec : snap_.Adapters) {
    const Adapter* a = byGUID(*live, rec.GUID);
    if (!a) {
      // Unplugged, not gone for good: what it had is given back when it
      // returns, so its record stays.
      log::Info("adapter from snapshot is absent; keeping its DNS to give back when it returns",
                {{"adapter", rec.Name}, {"guid", rec.GUID}});
      absent.push_back(rec);
      continue;
    }
    for (const Family& f : Families()) {
      if (Status st = RestoreFamily(ctx, f, *a, rec.Of(f)); !st) {
        failures.push_back(fmt::format("{}/{}: {}", a->Name, f.String(), st.error().Message()));
      }
    }
  }
  // A partial hand-back keeps the record and the applied state: the next
  // restore (the engine's stop after the watch's, or -restore-dns) tries
  // again, and nobody is told DNS was handed back while an adapter still
  // points here.
  if (!failures.empty()) return Fail(Errorf("restoring DNS: {}", JoinStrings(failures, "; ")));
  setApplied(false);
  dropMarks();
  if (Status st = KeepAbsent(cfg_.SnapshotPath, snap_, absent); !st) return st;
  snap_.Adapters = std::move(absent);
  log::Info("system DNS restored to its original configuration");
  return Ok();
}

Result<bool> Manager::RecoverIfNeeded(const Context& ctx) {
  std::lock_guard op(opMu_);
  auto lock = LockSnapshot(cfg_.SnapshotPath);
  if (!lock) return Fail(lock.error());
  auto s = LoadTrustedSnapshot(cfg_.SnapshotPath);
  if (!s && Is(s.error(), ErrNoSnapshot)) return false;
  if (!s) {
    log::Error("DNS snapshot is unreadable; if this machine cannot resolve names, reset its DNS manually",
               {{"path", cfg_.SnapshotPath}, {"err", s.error()}});
    return Fail(s.error());
  }
  // The record of an engine that still runs is its own: restoring from it
  // would take the machine from that engine, and its lockdown with it.
  if (HeldByRunningEngine(cfg_.SnapshotPath, *s)) {
    log::Info("this machine's DNS belongs to a Brisel engine that is running; leaving it to that engine",
              {{"pid", s->PID}});
    return false;
  }
  if (!s->Applied) {
    if (Status st = RemoveSnapshot(cfg_.SnapshotPath); !st) return Fail(st.error());
    return false;
  }
  log::Warn("previous run left this machine's DNS pointed at Brisel; restoring",
            {{"snapshot_taken", s->TakenAt.RFC3339()}, {"pid", s->PID}});
  snap_ = std::move(*s);
  setApplied(true);
  if (Status st = restoreLocked(ctx); !st) return Fail(Wrapf(st.error(), "recovering DNS from snapshot"));
  return true;
}

bool Manager::recordNew(const std::vector<Adapter>& adapters) {
  std::vector<AdapterState> fresh;
  for (const Adapter& a : adapters) {
    if (snap_.ByGUID(a.GUID)) continue;
    log::Info("new adapter appeared; recording its DNS before changing it",
              {{"adapter", a.Name}, {"v4", a.StaticV4}, {"v6", a.StaticV6}});
    fresh.push_back(TakeSnapshot({a}).Adapters.front());
  }
  return snap_.Merge(fresh);
}

Status Manager::reapply(const Context& ctx) {
  std::lock_guard op(opMu_);
  if (!Applied()) return Ok();
  auto t = targets();
  if (!t) return Fail(t.error());
  std::vector<Adapter> drifted;
  for (const Adapter& a : *t) {
    if (driftedFrom(a)) drifted.push_back(a);
  }
  if (drifted.empty()) return Ok();
  Snapshot before = snap_;
  if (recordNew(drifted)) {
    if (Status st = snap_.Save(cfg_.SnapshotPath); !st) {
      snap_ = std::move(before);
      return Fail(Wrapf(st.error(), "updating snapshot for new adapters"));
    }
  }
  if (Status st = cfg_.Health(ctx); !st) return Fail(Wrapf(st.error(), "not re-applying DNS, resolver is unhealthy"));
  log::Info("network changed; re-applying DNS", {{"adapters", adapterNames(drifted)}});
  return applyTo(ctx, drifted);
}

bool Manager::alternativeResolverWorks(const Context& ctx) {
  std::vector<std::string> prior;
  {
    std::lock_guard op(opMu_);
    prior = snap_.PriorServers();
  }
  if (prior.empty()) return true;
  Context budget = Context::WithTimeout(ctx, cfg_.ProbeBudget);
  bool ok = false;
  for (const std::string& addr : prior) {
    if (budget.Done()) break;
    if (cfg_.Probe(budget, addr)) {
      ok = true;
      break;
    }
  }
  budget.Cancel();
  return ok;
}

Status Manager::Run(const Context& ctx) {
  int failures = 0;
  Time nextWatch = Time::Now().Add(cfg_.WatchInterval), nextHealth = Time::Now().Add(cfg_.HealthInterval);
  for (;;) {
    Time next = nextWatch.Before(nextHealth) ? nextWatch : nextHealth;
    if (!ctx.Wait(std::max(next.Sub(Time::Now()), Duration(0)))) {
      // The run's context has ended; the restore gets a budget of its own.
      Context stop = Context::WithTimeout(Context::Background(), Second * 60);
      return Restore(stop);
    }
    if (!Time::Now().Before(nextWatch)) {
      nextWatch = Time::Now().Add(cfg_.WatchInterval);
      if (Status st = reapply(ctx); !st) log::Warn("re-applying DNS after a network change", {{"err", st.error()}});
      continue;
    }
    nextHealth = Time::Now().Add(cfg_.HealthInterval);
    Status h = cfg_.Health(ctx);
    if (h) {
      failures = 0;
      continue;
    }
    failures++;
    log::Warn("resolver health check failed",
              {{"failures", failures}, {"threshold", cfg_.FailsafeFailures}, {"err", h.error()}});
    if (failures < cfg_.FailsafeFailures) continue;
    if (!alternativeResolverWorks(ctx)) {
      log::Error("resolver is not answering, but neither is the DNS this machine used before Brisel, so handing it "
                 "back would not restore name resolution; keeping the current configuration and continuing to probe",
                 {{"failures", failures}});
      continue;
    }
    log::Error("resolver is not answering; handing DNS back to the system", {{"failures", failures}});
    if (Status st = Restore(ctx); !st) {
      log::Error("failsafe restore failed; this machine may not be able to resolve names", {{"err", st.error()}});
    }
    return Fail(Wrapf(h.error(), "resolver unhealthy after {} checks", failures));
  }
}

}  // namespace brisel::netcfg
