// The DNS manager: points every eligible adapter (or the ones named) at the
// engine's loopback addresses, keeps them there when they drift or new ones
// appear, and hands DNS back to the recorded configuration at stop, after a
// run that left it taken, or when the resolver stops answering (the
// failsafe), unless the machine's earlier resolvers do not answer either.
// Every change is recorded first in the snapshot file; every restore
// replays it. A record is never replaced by a later one: a new take-over
// merges with what the file already holds, so the person's own servers
// survive any order of failures.
// Thread safety: safe for concurrent use. opMu_ serialises Apply, Restore,
// RecoverIfNeeded and the watch step (and so every netsh change and every
// use of the record); mu_ guards only the applied flag and is taken after
// opMu_. Run calls them from its own task.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/netcfg/adapters.h"
#include "internal/netcfg/snapshot.h"

namespace brisel::netcfg {

// Failed health checks in a row that hand DNS back, unless configured.
inline constexpr int kFailsafeFailures = 3;

struct ManagerConfig {
  // Whether the engine's resolver answers. Required.
  std::function<Status(const Context&)> Health;
  // Where the record lives; empty: DefaultSnapshotPath().
  std::string SnapshotPath;
  // The machine's own record, when this engine keeps its record elsewhere
  // (beside -db, or -dns-snapshot): the machine's DNS is one, so Apply
  // holds the mark beside that record too, and another engine's mark there
  // means this one takes nothing. Empty, or SnapshotPath: one mark only.
  std::string MachineSnapshotPath;
  // Whether the process may change adapters; empty: IsElevated.
  std::function<bool()> Elevated;
  // Friendly names of the only adapters to manage (any case); empty: all eligible.
  std::vector<std::string> Only;
  Duration WatchInterval;     // how often adapters are checked for drift; 5 s when not positive
  Duration HealthInterval;    // how often Health is asked; 15 s when not positive
  int FailsafeFailures = 0;   // failed checks in a row that hand DNS back; kFailsafeFailures when not positive
  // Asks one earlier resolver; empty: probeResolver on port 53. Tests point
  // it at a resolver of their own.
  std::function<Status(const Context&, const std::string& addr)> Probe;
  Duration ProbeBudget;       // for all the earlier resolvers together; 4 s when not positive
};

class Manager {
 public:
  // Error: "netcfg: Health is required; refusing to take over DNS blind",
  // or DefaultSnapshotPath's.
  [[nodiscard]] static Result<std::unique_ptr<Manager>> New(ManagerConfig cfg);

  bool Applied() const;
  const ManagerConfig& Config() const { return cfg_; }

  // Replays a record a previous run left applied (true when it did). The
  // record of an engine that is still running is left alone (false).
  [[nodiscard]] Result<bool> RecoverIfNeeded(const Context& ctx);
  // Records, then points the targets at loopback; rolls back on failure.
  // While another engine holds the mark beside the record, fails ("another
  // Brisel engine holds this machine's DNS, ...") having taken nothing.
  [[nodiscard]] Status Apply(const Context& ctx);
  // Puts the recorded configuration back; no-op when not applied. A
  // failure for any adapter or family keeps the record and the applied
  // state, so the next Restore tries again.
  [[nodiscard]] Status Restore(const Context& ctx);
  // Watches and checks health until ctx ends (DNS restored) or the
  // failsafe hands DNS back ("resolver unhealthy after {} checks: <cause>").
  [[nodiscard]] Status Run(const Context& ctx);

  // The watch step, for Run and tests.
  [[nodiscard]] Status reapply(const Context& ctx);
  bool alternativeResolverWorks(const Context& ctx);

 private:
  explicit Manager(ManagerConfig cfg) : cfg_(std::move(cfg)) {}
  [[nodiscard]] Result<std::vector<Adapter>> targets() const;
  [[nodiscard]] Status applyTo(const Context& ctx, const std::vector<Adapter>& adapters);
  [[nodiscard]] Status verify(const Context& ctx, const std::vector<Adapter>& adapters);
  [[nodiscard]] Status restoreLocked(const Context& ctx);
  // The marks that say this engine has the machine's DNS, taken (all or
  // none) before the record says so, and dropped as DNS is handed back.
  [[nodiscard]] Status takeMarks();
  void dropMarks();
  bool recordNew(const std::vector<Adapter>& adapters);
  void setApplied(bool v);

  const ManagerConfig cfg_;
  mutable std::mutex opMu_;  // Apply, Restore, RecoverIfNeeded, reapply
  Snapshot snap_;            // under opMu_
  UniqueFd holding_;         // under opMu_: the record's mark, while DNS is taken by Apply
  UniqueFd machineHolding_;  // under opMu_: the machine record's mark beside it, when the record lies elsewhere
  mutable std::mutex mu_;
  bool applied_ = false;     // under mu_
};

// One A query for "bz-probe-<16 hex>.example.com." to addr port `port`.
// Healthy on any reply but SERVFAIL. Errors: "generating a probe name:
// <cause>", "probing {}: <cause>", "probing {}: SERVFAIL".
[[nodiscard]] Status probeResolver(const Context& ctx, const std::string& addr, uint16_t port = 53);
// probeResolver of Brisel's own listener, the lookup marked as Brisel's
// own (dnsproxy::MarkOwn), so the engine records it as nobody's
// browsing. For the interface's test lookup; earlier resolvers on the
// network are asked unmarked.
[[nodiscard]] Status probeOwnResolver(const Context& ctx, const std::string& addr, uint16_t port);

}  // namespace brisel::netcfg
