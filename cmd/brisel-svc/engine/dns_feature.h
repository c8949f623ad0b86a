// System DNS with its egress lockdown as one feature of the engine: what an
// earlier run left restored at start, this machine's DNS taken over (at
// once when the resolver answers, else as soon as it does), the manager's
// watch and the retake after each failsafe hand-back, waiting longer after
// each failed attempt; the lockdown standing only while this machine's DNS
// points at the engine; and the handler's upstream record, whose
// unfiltered sibling is used only when the lockdown lets it through.
// Thread safety: safe for concurrent use. Lock order: egressMu_ (held
// across a change of the lockdown's firewall rules: the start, a change,
// the retake and the failsafe all make them), then mu_ (held only to read
// or swap the manager).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"
#include "internal/handler/policy.h"

namespace brisel::resolver {
class Resolver;
}
namespace brisel::netcfg {
class Manager;
}

namespace brisel::svc {

// A queue of capacity one for how DNS management ended.
class DoneQueue {
 public:
  // Puts a value when the queue is empty; never waits.
  void Offer(std::optional<brisel::Error> err);
  // Waits until a value arrives or ctx ends; nullopt when ctx ended first.
  std::optional<std::optional<brisel::Error>> Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::optional<brisel::Error>> value_;
};

// What system DNS needs of the engine.
struct SystemDNSHooks {
  std::function<config::Config()> Settings;  // the settings in force, as saved
  std::function<bool()> Elevated;            // administrator rights
  // The engine's resolver; null before it is made.
  std::function<std::shared_ptr<resolver::Resolver>()> Resolver;
  // Whether the DNS filter runs (the upstream record is its input).
  std::function<bool()> Filtering;
  std::function<void(handler::Upstream)> SetUpstream;
  // Runs fn as one of the engine's tasks, ended and joined with them.
  std::function<void(const Context&, std::function<void(const Context&)>)> StartTask;
};

// The wait before a retake after `failed` failed attempts: configured
// (30 s when zero), then 4 and 20 times as long.
Duration RetakeDelay(Duration configured, int failed);

// The host and port of -dns-probe-server: "host:port" or "[v6]:port", the
// port 1 to 65535. Error: "parsing -dns-probe-server {:?}: want host:port".
struct ProbeServer {
  std::string host;
  uint16_t port = 0;
};
[[nodiscard]] Result<ProbeServer> ParseProbeServer(const std::string& hp);

class SystemDNSFeature final : public engineloop::Feature {
 public:
  // As a feature: the takeover at start (changing system_dns.apply needs a
  // restart), the machine's DNS handed back at the stop. A failed takeover
  // fails the start.
  std::string_view Name() const override { return "system DNS"; }
  bool Changed(const config::Config&, const config::Config&) const override { return false; }
  engineloop::FeatureFailure Failure() const override { return {.failsStart = true}; }
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep& s) override;
  [[nodiscard]] Status Stop(const Context& ctx, const engineloop::FeatureStep& s) override;

  // o outlives the object.
  SystemDNSFeature(const RunOpts& o, SystemDNSHooks hooks) : o_(o), hooks_(std::move(hooks)) {}
  SystemDNSFeature(const SystemDNSFeature&) = delete;
  SystemDNSFeature& operator=(const SystemDNSFeature&) = delete;

  // First of all at start, before anything of the machine is touched:
  // while another engine that runs holds this machine's DNS (its mark),
  // this one may take neither DNS, nor the record, nor the lockdown, so it
  // does not start (ErrAnotherEngineHoldsDNS, one sentence). A service waits
  // up to `wait` for the holder to end, as it waits for the port: its own
  // predecessor may still be handing DNS back.
  [[nodiscard]] Status RefuseBesideHolder(const Context& ctx, Duration wait);
  // At start, before the listen port: the DNS an earlier run left applied
  // put back. A record that cannot be read fails the start.
  [[nodiscard]] Status Recover(const Context& ctx);
  // Whether the resolver answered its self-test (or it was skipped); set by
  // the start, before the feature table runs.
  void SetAnswered(bool answered) { answered_ = answered; }
  // The feature table's step (system_dns.apply): the takeover.
  [[nodiscard]] Status TakeOver(const Context& ctx);
  // Whether a manager exists and reports DNS applied.
  bool Owns() const;
  // How DNS management ended.
  DoneQueue& Done() { return done_; }
  // At stop: the machine's DNS handed back, when it was taken.
  [[nodiscard]] Status Restore(const Context& ctx);

  // The feature table's step: the lockdown in line with the settings in
  // force while the engine owns DNS, lifted while it does not.
  [[nodiscard]] Status ApplyEgress(const Context& ctx);
  // The handler's upstream record, its unfiltered sibling used only when
  // the lockdown lets it through.
  void ApplyUpstream();
  // Removes the lockdown (when c has it on and the process is elevated)
  // while the engine is not the machine's resolver; logs, never fails.
  void LiftEgress(const Context& ctx, std::string_view reason, const config::Config& c);
  // After a failed start from a console: every lockdown rule lifted,
  // unless this machine's DNS points at Brisel without this run having
  // taken it (the stop that follows hands back what this run took, and
  // then leaves those rules alone too).
  void LiftAfterFailedStart();
  // After a failed start as a service, where nothing runs after it: the
  // DNS this run took and what an earlier run left pointed at Brisel
  // handed back from the snapshot, and every lockdown rule lifted whatever
  // the settings say, so the machine can still look names up; DNS and
  // rules of another engine that is running are left to it.
  void LeaveNetworkWorking();
  // At the engine's stop: the lockdown lifted as LiftEgress does, unless a
  // failed start found it to be another running engine's.
  void LiftAtStop(const Context& ctx, const config::Config& c);

 private:
  // Restores what an earlier run left applied (true when it did); a record
  // that cannot be read is an error that says what to do.
  [[nodiscard]] Result<bool> recoverEarlier(const Context& ctx);
  // Where the DNS record lives: -dns-snapshot, else the default.
  [[nodiscard]] Result<std::string> snapshotPath() const;
  // Whether this machine's DNS points at Brisel, not taken by this run, and
  // the record there names an engine that is running (or there is none
  // here to tell).
  bool anotherEngineHoldsDNS() const;
  // Whether another process holds this machine's DNS mark now: the engine
  // that is its resolver, whose lockdown this one neither lifts nor writes.
  bool anotherEngineHoldsMark() const;
  // After a failed start: every lockdown rule lifted whatever the settings
  // say, unless held (the rules then stay, for the stop too).
  void liftUnlessHeld(const Context& ctx, bool held);
  [[nodiscard]] Result<std::shared_ptr<netcfg::Manager>> newManager(std::shared_ptr<resolver::Resolver> res,
                                                                    const config::Config& c);
  void liftLocked(const Context& ctx, std::string_view reason, const config::Config& c);
  void set(std::shared_ptr<netcfg::Manager> m);
  std::shared_ptr<netcfg::Manager> manager() const;
  // The manager's watch, and the retake after each failsafe hand-back.
  void run(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res);
  bool retake(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res, Duration first);
  bool waitForAnswer(const Context& ctx, std::shared_ptr<resolver::Resolver> res, Duration wait);
  Duration retakeDelay(int failed) const { return RetakeDelay(o_.dnsRetakeDelay, failed); }

  const RunOpts& o_;
  const SystemDNSHooks hooks_;
  bool answered_ = false;  // written by the start only
  // Set when a failed start left the lockdown to the engine that holds DNS;
  // written before the stop that reads it, on the same thread.
  bool egressKept_ = false;
  DoneQueue done_;
  std::mutex egressMu_;
  mutable std::mutex mu_;
  std::shared_ptr<netcfg::Manager> dns_;  // under mu_
};

// The DNS egress lockdown as a feature over system DNS: it follows the
// egress section, the handler's upstream follows it on a change even when
// it fails (at start the resolver's own start set the upstream), and it is
// lifted at the engine's stop.
// Thread safety: as SystemDNSFeature.
class EgressLockdownFeature final : public engineloop::Feature {
 public:
  explicit EgressLockdownFeature(SystemDNSFeature& dns) : dns_(dns) {}
  std::string_view Name() const override { return "DNS egress lockdown"; }
  bool Changed(const config::Config& p, const config::Config& n) const override { return config::EgressChanged(p, n); }
  engineloop::FeatureFailure Failure() const override { return {.failed = "could not apply the DNS egress lockdown"}; }
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep& s) override {
    Status st = dns_.ApplyEgress(ctx);
    if (!s.starting()) dns_.ApplyUpstream();
    return st;
  }
  [[nodiscard]] Status Stop(const Context& ctx, const engineloop::FeatureStep& s) override {
    dns_.LiftAtStop(ctx, s.next);
    return Ok();
  }

 private:
  SystemDNSFeature& dns_;
};

}  // namespace brisel::svc
