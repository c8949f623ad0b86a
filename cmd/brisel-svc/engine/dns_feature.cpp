// System DNS, the takeover (dns_feature.h): the manager over the resolver's
// health check and the snapshot file, the restore of what a previous run
// left, the takeover at start or once the resolver answers, the manager's
// watch, and taking DNS back after the failsafe handed it back, waiting
// longer after each failed attempt.
#include "cmd/brisel-svc/engine/dns_feature.h"

#include <utility>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/netcfg/manager.h"
#include "internal/netcfg/snapshot.h"
#include "internal/base/text.h"
#include "internal/layout/layout.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/resolver/resolver.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

// The longest one health question of waitForAnswer may take.
constexpr Duration kAnswerLimit = Second * 15;

// A record of an earlier run's DNS that cannot be read is never guessed at:
// the start stops and says what the owner does about it.
Error damagedSnapshot(const std::string& path, const Error& cause) {
  return Errorf(
      "the DNS settings an earlier run recorded in {} cannot be read ({}), so Brisel cannot tell what to put back "
      "and does not start. If this machine cannot look up names, set each adapter's DNS servers back by hand "
      "(to automatic, or to the servers it had); then move {} aside and start Brisel again",
      path, cause.Message(), path);
}

}  // namespace

void DoneQueue::Offer(std::optional<brisel::Error> err) {
  std::lock_guard lock(mu_);
  if (value_) return;
  value_ = std::move(err);
  cv_.notify_all();
}

std::optional<std::optional<brisel::Error>> DoneQueue::Wait(const Context& ctx) {
  int id = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return value_.has_value() || ctx.Done(); });
  std::optional<std::optional<brisel::Error>> out;
  if (value_) out = std::exchange(value_, std::nullopt);
  lock.unlock();
  ctx.RemoveCallback(id);
  return out;
}

Duration RetakeDelay(Duration configured, int failed) {
  const Duration first = configured > Duration(0) ? configured : Second * 30;
  static constexpr int kTimes[] = {1, 4, 20};  // 30 s, 2 min, 10 min
  return first * kTimes[std::min(failed, 2)];
}

Result<ProbeServer> ParseProbeServer(const std::string& hp) {
  const size_t colon = hp.rfind(':');
  auto port = colon == std::string::npos ? Fail(Error("no port")) : ParsePort(std::string_view(hp).substr(colon + 1));
  if (!port) return Fail(Errorf("parsing -dns-probe-server {}: want host:port", Quote(hp)));
  std::string host = hp.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return ProbeServer{host, *port};
}

Result<std::shared_ptr<netcfg::Manager>> SystemDNSFeature::newManager(std::shared_ptr<resolver::Resolver> res,
                                                                      const config::Config& c) {
  netcfg::ManagerConfig mc;
  mc.Health = [res](const Context& ctx) -> Status {
    if (!res) return Ok();
    auto h = res->HealthCheck(ctx);
    if (!h) return Fail(h.error());
    return Ok();
  };
  auto path = snapshotPath();
  if (!path) return Fail(path.error());
  mc.SnapshotPath = *path;
  // A record kept elsewhere (beside -db, or -dns-snapshot) still takes the
  // one DNS of this machine: its mark beside the machine's record is held
  // too, which every other engine and -restore-dns look at.
  if (auto machine = layoutdirs::MachinePath(layout::File::kDNSSnapshot)) mc.MachineSnapshotPath = *machine;
  mc.Only = c.SystemDNS.Adapters;
  mc.WatchInterval = c.SystemDNS.WatchInterval;
  mc.HealthInterval = c.SystemDNS.HealthInterval;
  if (!o_.dnsProbeServer.empty()) {
    auto server = ParseProbeServer(o_.dnsProbeServer);
    if (!server) return Fail(server.error());
    mc.Probe = [s = *server](const Context& ctx, const std::string&) {
      return netcfg::probeResolver(ctx, s.host, s.port);
    };
  }
  auto m = netcfg::Manager::New(std::move(mc));
  if (!m) return Fail(m.error());
  return std::shared_ptr<netcfg::Manager>(std::move(*m));
}

Result<std::string> SystemDNSFeature::snapshotPath() const {
  if (!o_.snapshotPath.empty()) return o_.snapshotPath;
  return defaultSnapshotPath(o_);
}

Result<bool> SystemDNSFeature::recoverEarlier(const Context& ctx) {
  auto m = newManager(nullptr, hooks_.Settings());
  if (!m) return Fail(m.error());
  auto restored = (*m)->RecoverIfNeeded(ctx);
  if (!restored) {
    auto path = snapshotPath();
    if (path && !netcfg::LoadSnapshot(*path)) return Fail(damagedSnapshot(*path, restored.error()));
    return Fail(Wrapf(restored.error(), "recovering DNS from a previous run"));
  }
  return *restored;
}

Status SystemDNSFeature::RefuseBesideHolder(const Context& ctx, Duration wait) {
  auto path = snapshotPath();
  if (!path) return Ok();  // the start fails on it where the record is needed
  for (int waited = 0;; waited++) {
    auto holder = runningDNSHolder(*path);
    if (!holder) return Ok();
    if (Second * waited >= wait || (waited > 0 && ctx.Done())) {
      return Fail(besideDNSHolder(*holder, "this engine does not start"));
    }
    if (waited == 0) {
      log::Warn("another Brisel engine holds this machine's DNS; waiting for it to end",
                {{"pid", holder->pid}, {"giving_up_after", wait}});
    }
    (void)ctx.Wait(Second);
  }
}

Status SystemDNSFeature::Recover(const Context& ctx) {
  // The record, its lock and the adapters are an administrator's: a
  // standard user's engine could only fail on the record's lock, in words
  // that do not say why.
  if (!hooks_.Elevated()) {
    return Fail(Errorf("the settings ask Brisel to be this machine's resolver (system_dns.apply), and taking over "
                       "this machine's DNS needs an administrator: run brisel-svc from an elevated prompt"));
  }
  auto restored = recoverEarlier(ctx);
  if (!restored) return Fail(restored.error());
  if (*restored) log::Warn("restored DNS left applied by a previous run; continuing startup");
  return Ok();
}

bool SystemDNSFeature::Owns() const {
  std::shared_ptr<netcfg::Manager> m = manager();
  return m && m->Applied();
}

std::shared_ptr<netcfg::Manager> SystemDNSFeature::manager() const {
  std::lock_guard lock(mu_);
  return dns_;
}

Status SystemDNSFeature::Restore(const Context& ctx) {
  std::shared_ptr<netcfg::Manager> m = manager();
  if (!m) return Ok();
  return m->Restore(ctx);
}

void SystemDNSFeature::LeaveNetworkWorking() {
  const Context ctx = Context::WithTimeout(Context::Background(), Second * 60);
  auto report = [](const Status& st) {
    if (st) return;
    log::Error("handing DNS back after a failed start",
               {{"err", st.error()}, {"recover_with", "brisel-svc -restore-dns"}});
  };
  std::shared_ptr<netcfg::Manager> m;
  {
    std::lock_guard lock(mu_);
    m = std::exchange(dns_, nullptr);
  }
  if (m) report(m->Restore(ctx));
  // Whatever stopped the start (settings that do not read, a port that
  // stays taken), nothing answers at the address an earlier run left the
  // adapters pointing at. An engine that still runs keeps what is its own.
  auto earlier = recoverEarlier(ctx);
  report(earlier ? Ok() : Status(Fail(earlier.error())));
  liftUnlessHeld(ctx, anotherEngineHoldsDNS());
}

Status SystemDNSFeature::Apply(const Context& ctx, const engineloop::FeatureStep& s) {
  if (s.next.SystemDNS.Apply) return TakeOver(ctx);
  log::Info("system DNS not modified; set system_dns.apply or pass -apply-dns to become this machine's resolver");
  return Ok();
}

// DNS first: the machine must be able to resolve names once the resolver
// is gone. The watch task restores too when its context ends; the manager
// runs one restore at a time, and the later one finds nothing left to do.
Status SystemDNSFeature::Stop(const Context& ctx, const engineloop::FeatureStep&) {
  Status st = Restore(ctx);
  if (!st) log::Error("restoring system DNS", {{"err", st.error()}, {"recover_with", "brisel-svc -restore-dns"}});
  return st;
}

Status SystemDNSFeature::TakeOver(const Context& ctx) {
  std::shared_ptr<resolver::Resolver> res = hooks_.Resolver();
  auto m = newManager(res, hooks_.Settings());
  if (!answered_) {
    if (!m) {
      log::Error("could not prepare the DNS takeover, so nothing on this machine is being filtered",
                 {{"err", m.error()}});
      return Ok();
    }
    std::shared_ptr<netcfg::Manager> mgr = *m;
    set(mgr);
    hooks_.StartTask(ctx, [this, mgr, res](const Context& tctx) {
      if (retake(tctx, *mgr, res, Duration(0))) run(tctx, *mgr, res);
    });
    return Ok();
  }
  if (!m) return Fail(m.error());
  std::shared_ptr<netcfg::Manager> mgr = *m;
  set(mgr);
  if (Status st = mgr->Apply(ctx); !st) return st;
  hooks_.StartTask(ctx, [this, mgr, res](const Context& tctx) { run(tctx, *mgr, res); });
  return Ok();
}

void SystemDNSFeature::set(std::shared_ptr<netcfg::Manager> m) {
  std::lock_guard lock(mu_);
  dns_ = std::move(m);
}

void SystemDNSFeature::run(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res) {
  for (;;) {
    Status st = m.Run(ctx);
    if (ctx.Done()) {
      done_.Offer(st ? std::nullopt : std::optional<brisel::Error>(st.error()));
      return;
    }
    if (st) {
      done_.Offer(std::nullopt);
      return;
    }
    LiftEgress(ctx, "the failsafe handed DNS back", hooks_.Settings());
    if (!hooks_.Settings().SystemDNS.Apply) {
      log::Warn("DNS management stopped and the settings no longer ask Brisel to be this machine's resolver, so it "
                "will not be taken back");
      return;
    }
    log::Error("the failsafe handed this machine's DNS back, so nothing is being filtered; it is taken back once "
               "Brisel's resolver answers again",
               {{"err", st.error()}, {"not_before", retakeDelay(0)}});
    winsvc::NoteFailsafe(st.error());
    if (!retake(ctx, m, res, retakeDelay(0))) return;
  }
}

bool SystemDNSFeature::retake(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res,
                              Duration first) {
  Duration wait = first;
  int failed = 0;
  for (int attempts = 1;; attempts++) {
    if (!waitForAnswer(ctx, res, wait)) return false;
    if (!hooks_.Settings().SystemDNS.Apply) {
      log::Warn("the settings no longer ask Brisel to be this machine's resolver, so DNS will not be taken over");
      return false;
    }
    Status st = m.Apply(ctx);
    if (st) {
      log::Info("this machine's DNS points at Brisel; filtering", {{"attempts", attempts}});
      if (Status e = ApplyEgress(ctx); !e) log::Error("could not apply the DNS egress lockdown", {{"err", e.error()}});
      return true;
    }
    wait = retakeDelay(failed++);
    log::Warn("could not take DNS over yet", {{"err", st.error()}, {"retry_in", wait}});
  }
}

bool SystemDNSFeature::waitForAnswer(const Context& ctx, std::shared_ptr<resolver::Resolver> res, Duration wait) {
  if (wait > Duration(0) && !ctx.Wait(wait)) return false;
  Duration tick = hooks_.Settings().SystemDNS.HealthInterval;
  if (tick <= Duration(0)) tick = Second * 15;
  for (;;) {
    if (ctx.Done()) return false;
    if (!res) return true;
    Context limited = Context::WithTimeout(ctx, kAnswerLimit);
    auto h = res->HealthCheck(limited);
    limited.Cancel();
    if (h) return true;
    log::Debug("Brisel's resolver is not answering yet", {{"err", h.error()}});
    if (!ctx.Wait(tick)) return false;
  }
}

}  // namespace brisel::svc
