// The query handler: decides every DNS query that reaches the engine's
// loopback resolver, in a fixed order (pause, spent daily time, the lists'
// verdict with schedules, look-alikes, allows, safe search, then forwarding
// with the upstream's own blocks, aliases and rebinding checked), answers
// blocks itself in the configured mode, and hands one Event per decided
// query to the recorder, except for the engine's own probes
// (DNSContext::own), which are decided and answered alike but recorded
// nowhere. Serving is two steps: decide gives a Decision from
// the rules and one policy snapshot; answer carries it out and records it.
// Thread safety: safe for concurrent use. ServeDNS takes no lock: the policy
// is one immutable snapshot read once per query (see base/published.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/published.h"
#include "internal/base/striped.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/filter/engine.h"
#include "internal/decision/decision.h"
#include "internal/handler/policy.h"

namespace brisel::handler {

// List number to blocklist group ("ads", "plan-3", ...).
using GroupMap = std::unordered_map<int64_t, std::string>;

struct HandlerConfig {
  // The filter engine; required.
  std::shared_ptr<const filter::Engine> Engine;
  // Receives every event; may be null (nothing is recorded).
  std::shared_ptr<decision::Recorder> Recorder;
  // The first policy; null means the defaults (nxdomain, nothing else).
  std::shared_ptr<const handler::Policy> Policy;
  // List number to group, fixed for the handler's life; empty by default.
  GroupMap GroupOfList;
  // The clock deciding pauses and schedules; null is the real clock.
  const brisel::Clock* Clock = nullptr;
};

// Allowed counts the lookups an allow rule let through past a block in
// force (allowed by exception), not every lookup an allow rule answered.
struct HandlerCounters {
  uint64_t Total = 0, Blocked = 0, Allowed = 0, Paused = 0;
};

// What decide concluded for one query.
struct Decision {
  enum class Kind : uint8_t {
    Block,       // answered here with the block answer of the mode
    Forward,     // resolved upstream; the answer is then checked
    SafeSearch,  // resolved as the safe-search host, relabelled
  };
  // `enum Kind` names the type here, as the field shares its name.
  enum Kind Kind = Kind::Forward;
  // The recorded verdict; for Forward the verdict the answer check starts
  // from. An allow stays only when it lifted a block; over none it is
  // "none", as for any lookup let through.
  filter::Verdict Verdict;
  // Forward to the upstream's unfiltered sibling (a pause, the owner's
  // allow, whether or not it lifted a block), when it has one; out of a
  // pause the owner's allow also skips the answer check.
  bool Unfiltered = false;
  // Forwarded during a pause: the answer check uses Verdict, but what is
  // recorded starts from "none".
  bool Paused = false;
  // The safe-search host; points into the policy's table.
  std::string_view Target;
};

class Handler final : public dnsproxy::RequestHandler {
 public:
  explicit Handler(HandlerConfig cfg);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Decides one request and answers it: a block answer, or a forward
  // through proxy.Resolve (waiting for it) with the answer checked; records
  // one event. Returns the forward's error, if any (the proxy answers
  // SERVFAIL then). For callers with a context of their own.
  [[nodiscard]] Status ServeDNS(const Context& ctx, dnsproxy::Proxy& proxy,
                                dnsproxy::DNSContext& dctx);
  // The two steps as the proxy calls them: Begin decides (and answers a
  // block), Finish checks and records a resolved answer.
  Step Begin(dnsproxy::Proxy& proxy, dnsproxy::DNSContext& dctx) override;
  [[nodiscard]] Status Finish(dnsproxy::Proxy& proxy, dnsproxy::DNSContext& dctx,
                              Status resolved) override;
  // Hands the calling serving thread's gathered events to the recorder.
  void Flush() override;
  // This handler for the proxy's configuration; it does not own the
  // handler, which must outlive the proxy.
  std::shared_ptr<dnsproxy::RequestHandler> ProxyHandler();

  // Publishes a whole new policy (null means the defaults); queries in
  // flight finish with the old one.
  void SetPolicy(std::shared_ptr<const handler::Policy> p);
  // Publishes a copy of the current policy changed by edit. Writers of
  // one field at a time (tests, tools) use it; the engine builds whole
  // policies. Concurrent Updates are serialised.
  void Update(const std::function<void(handler::Policy&)>& edit);
  std::shared_ptr<const handler::Policy> Policy() const { return policy_.Load(); }

  HandlerCounters Counters() const;

 private:
  struct Query;       // one request being decided
  struct QueryState;  // what a request keeps between the two steps
  // The context's state, made on its first query.
  static QueryState& stateOf(dnsproxy::DNSContext& d);

  Time now() const { return clock_ ? clock_->Now() : Time::Now(); }
  void decide(Query& q, const handler::Policy& p, Decision& d);
  bool pauseKeeps(Query& q, const handler::Policy& p, filter::Verdict* v) const;
  bool spentSite(Query& q, const handler::Policy& p, std::string* site) const;
  bool scheduleExempts(const schedule::Table* t, int64_t list, Time at) const;
  bool inForce(filter::Verdict& v, const handler::Policy& p, Time at) const;
  bool lookalike(Query& q, const handler::Policy& p, filter::Verdict* v) const;
  bool liftsBlock(Query& q, const handler::Policy& p) const;
  Step answer(Query& q, const handler::Policy& p, Decision& d);
  [[nodiscard]] Status forwarded(Query& q, const handler::Policy& p, Decision& d, Status st,
                                 filter::Verdict* rec);
  bool upstreamBlocked(Query& q, const handler::Policy& p, filter::Verdict* v);
  bool answerBlocked(Query& q, const handler::Policy& p, filter::Verdict* out) const;
  bool aliasBlocked(Query& q, const handler::Policy& p, filter::Verdict* out) const;
  bool rebinding(Query& q, filter::Verdict* out) const;
  [[nodiscard]] Status askSafeSearch(Query& q, std::string_view target);
  void safeSearchAnswered(Query& q);
  void blockAnswer(Query& q, const handler::Policy& p);
  void record(Query& q, const filter::Verdict& v);

  const std::shared_ptr<const filter::Engine> engine_;
  const std::shared_ptr<decision::Recorder> rec_;
  const GroupMap groups_;
  const brisel::Clock* const clock_;
  Published<handler::Policy> policy_;
  std::mutex updateMu_;  // serialises Update
  enum Count : size_t { kTotal, kBlocked, kAllowed, kPaused };
  StripedCounters<4> counts_;
};

// A handler with the configuration's defaults applied.
std::unique_ptr<Handler> NewHandler(HandlerConfig cfg);

}  // namespace brisel::handler
