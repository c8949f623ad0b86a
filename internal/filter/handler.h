// The query handler: decides every DNS query that reaches the engine's
// loopback resolver, in a fixed order (pause, spent daily time, the lists'
// verdict with schedules, look-alikes, allows, safe search, then forwarding
// with the upstream's own blocks, aliases and rebinding checked), answers
// blocks itself in the configured mode, and hands one Event per decided
// query to the recorder.
// Thread safety: safe for concurrent use. ServeDNS takes no lock: each
// policy item is an immutable value behind its own atomic pointer, loaded
// once at its point of use, and the setters swap whole values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/filter/decision.h"
#include "internal/filter/engine.h"
#include "internal/lookalike/lookalike.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"

namespace brisel::filter {

// List number to blocklist group ("ads", "plan-3", ...).
using GroupMap = std::unordered_map<int64_t, std::string>;

struct HandlerConfig {
  // The filter engine; required.
  std::shared_ptr<const filter::Engine> Engine;
  // Receives every event; may be null (nothing is recorded).
  std::shared_ptr<filter::Recorder> Recorder;
  // The block mode; empty means "nxdomain".
  BlockMode Mode;
  // The safe-search table; null turns safe search off.
  std::shared_ptr<const safesearch::Table> SafeSearch;
  // The schedule table; null means no schedules.
  std::shared_ptr<const schedule::Table> Schedule;
  // List number to group, fixed for the handler's life; empty by default.
  GroupMap GroupOfList;
  // The clock deciding pauses and schedules; null is the real clock.
  const brisel::Clock* Clock = nullptr;
};

// The upstream in use.
struct Upstream {
  std::string Name;  // the provider's display name (may be empty)
  bool Filters = false;  // the provider blocks names by itself
  // The provider's unfiltered sibling as a per-request override; null when
  // it has none.
  std::shared_ptr<dnsproxy::CustomUpstreamConfig> Allowed;
};

struct HandlerCounters {
  uint64_t Total = 0, Blocked = 0, Allowed = 0, Paused = 0;
};

class Handler {
 public:
  explicit Handler(HandlerConfig cfg);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Decides one request: answers it with a block answer or forwards it
  // through proxy.Resolve, checks the answer, records one event. Returns the
  // forward's error, if any (the proxy answers SERVFAIL then).
  [[nodiscard]] Status ServeDNS(const Context& ctx, dnsproxy::Proxy& proxy,
                                dnsproxy::DNSContext& dctx);
  // ServeDNS in the form the proxy's configuration takes.
  dnsproxy::Handler ProxyHandler();

  // Policy setters, each one atomic store.
  void SetMode(BlockMode mode);  // empty stores "nxdomain"
  void SetSafeSearch(std::shared_ptr<const safesearch::Table> t);
  void SetSchedule(std::shared_ptr<const schedule::Table> t);
  void SetPauseUntil(Time until);
  void SetSpentSites(std::vector<std::string> sites);  // lower case, no trailing dot
  void SetLookalikes(std::shared_ptr<const lookalike::Matcher> m);  // null: off
  void SetUpstream(Upstream u);
  void SetAllowRebinding(bool allow);

  BlockMode Mode() const;
  std::shared_ptr<const safesearch::Table> SafeSearch() const { return safeSearch_.load(); }
  std::shared_ptr<const schedule::Table> Schedule() const { return sched_.load(); }
  Time PausedUntil() const;
  bool Paused() const;
  HandlerCounters Counters() const;

 private:
  struct Query;  // one request being decided

  Time now() const { return clock_ ? clock_->Now() : Time::Now(); }
  bool paused(Time at) const;
  bool spentSite(Query& q, std::string* site) const;
  bool pauseKeeps(Query& q, Verdict* v) const;
  bool scheduleExempts(const schedule::Table* t, int64_t list, Time at) const;
  bool inForce(Verdict& v, Time at) const;
  bool lookalike(Query& q, Verdict* v) const;
  [[nodiscard]] Status resolveUpstream(Query& q, Verdict& v);
  bool answerBlock(Query& q, const Verdict& v, Verdict* out) const;
  bool aliasBlocked(Query& q, Verdict* out) const;
  bool rebinding(Query& q, Verdict* out) const;
  [[nodiscard]] Status resolveSafeSearch(Query& q, std::string_view target);
  void blockResponse(Query& q);
  void record(Query& q, const Verdict& v);
  void logBlocked(std::string_view msg, Query& q, const Verdict& v) const;

  const std::shared_ptr<const filter::Engine> engine_;
  const std::shared_ptr<filter::Recorder> rec_;
  const GroupMap groups_;
  const brisel::Clock* const clock_;
  std::atomic<std::shared_ptr<const BlockMode>> mode_;
  std::atomic<std::shared_ptr<const safesearch::Table>> safeSearch_;
  std::atomic<std::shared_ptr<const schedule::Table>> sched_;
  std::atomic<std::shared_ptr<const Time>> pauseUntil_;
  std::atomic<std::shared_ptr<const std::vector<std::string>>> spent_;
  std::atomic<std::shared_ptr<const lookalike::Matcher>> lookalikes_;
  std::atomic<bool> allowRebinding_{false};
  std::atomic<std::shared_ptr<const Upstream>> upstream_;
  std::atomic<uint64_t> total_{0}, blocked_{0}, allowed_{0}, paused_{0};
};

// A handler with the configuration's defaults applied.
std::unique_ptr<Handler> NewHandler(HandlerConfig cfg);

}  // namespace brisel::filter
