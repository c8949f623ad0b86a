// Serving one query: the decision, then one answer-and-record step.
#include "internal/handler/handler.h"

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/filter/user_rules.h"
#include "internal/handler/query.h"

namespace brisel::handler {

using dnsproxy::DNSContext;
using dnsproxy::Proxy;
using decision::ActionAllow;
using decision::ActionBlock;
using decision::ActionNone;
using filter::Verdict;

namespace {

std::string TypeName(uint16_t t) {
  switch (t) {
    case 1: return "A";
    case 2: return "NS";
    case 5: return "CNAME";
    case 6: return "SOA";
    case 12: return "PTR";
    case 15: return "MX";
    case 16: return "TXT";
    case 28: return "AAAA";
    case 33: return "SRV";
    case 64: return "SVCB";
    case 65: return "HTTPS";
    case 255: return "ANY";
    default: return fmt::format("TYPE{}", t);
  }
}

}  // namespace

Handler::Handler(HandlerConfig cfg)
    : engine_(std::move(cfg.Engine)),
      rec_(std::move(cfg.Recorder)),
      groups_(std::move(cfg.GroupOfList)),
      clock_(cfg.Clock),
      policy_(cfg.Policy ? std::move(cfg.Policy) : std::make_shared<const handler::Policy>()) {}

std::unique_ptr<Handler> NewHandler(HandlerConfig cfg) {
  return std::make_unique<Handler>(std::move(cfg));
}

std::shared_ptr<dnsproxy::RequestHandler> Handler::ProxyHandler() {
  return std::shared_ptr<dnsproxy::RequestHandler>(std::shared_ptr<void>(), this);
}

void Handler::SetPolicy(std::shared_ptr<const handler::Policy> p) {
  policy_.Store(p ? std::move(p) : std::make_shared<const handler::Policy>());
}

void Handler::Update(const std::function<void(handler::Policy&)>& edit) {
  std::lock_guard lock(updateMu_);
  auto next = std::make_shared<handler::Policy>(*policy_.Load());
  edit(*next);
  policy_.Store(std::move(next));
}

HandlerCounters Handler::Counters() const {
  return {counts_.Sum(kTotal), counts_.Sum(kBlocked), counts_.Sum(kAllowed), counts_.Sum(kPaused)};
}

Handler::QueryState& Handler::stateOf(DNSContext& d) {
  if (!d.state) d.state = std::make_unique<QueryState>();
  return static_cast<QueryState&>(*d.state);
}

Status Handler::ServeDNS(const Context&, Proxy& proxy, DNSContext& d) {
  if (Begin(proxy, d) == Step::Answered) return Ok();
  return Finish(proxy, d, proxy.Resolve(d));
}

Handler::Step Handler::Begin(Proxy& proxy, DNSContext& d) {
  // The proxy parses the question before calling; a caller that did not
  // gets it parsed here. A question that cannot be read is never
  // forwarded: nothing could be decided about it.
  if (d.q.question_end == 0 && !dnsproxy::ParseQuestion(d.req, &d.q) && !dnsproxy::ParseNoQuestion(d.req, &d.q)) {
    d.malformed = true;
    dnsproxy::UnreadableReply(d.req, &d.res);
    return Step::Answered;
  }
  // No question, no name to decide on: forwarded as it is, neither counted
  // nor recorded.
  if (d.q.NoQuestion()) return Step::Resolve;
  Query q{proxy, d, stateOf(d)};
  SentNameOf(d.q, &q.name);
  q.start = now();
  q.started = std::chrono::steady_clock::now();
  counts_.Add(kTotal);
  const handler::Policy& p = policy_.Current();
  decide(q, p, q.s.decision);
  return answer(q, p, q.s.decision);
}

// The order of the decisions: a pause, spent daily time, the lists' verdict
// (which a schedule may suspend), look-alikes, the owner's allows, safe
// search; anything left is forwarded. d is the query slot's own, refilled
// in place so that its strings' memory serves query after query.
void Handler::decide(Query& q, const handler::Policy& p, Decision& d) {
  d.Kind = Decision::Kind::Forward;
  d.Unfiltered = d.Paused = false;
  d.Target = {};
  d.Verdict.Clear();
  if (p.Paused(q.start)) {
    counts_.Add(kPaused);
    if (pauseKeeps(q, p, &d.Verdict)) {
      d.Kind = Decision::Kind::Block;
      if (Debug()) log::Debug("blocked while paused", {{"host", q.name.View()}, {"rule", d.Verdict.Rule}, {"list", d.Verdict.ListName}});
      return;
    }
    d.Unfiltered = d.Paused = true;
    return;
  }
  if (std::string site; spentSite(q, p, &site)) {
    d.Kind = Decision::Kind::Block;
    d.Verdict = BlockVerdict(std::move(site), 0, decision::kDailyLimitListName);
    return;
  }
  // Decided on the real labels: however a first label is spelt, a
  // subdomain of a blocked name is blocked.
  engine_->Check(q.Lower(), &d.Verdict);
  if (d.Verdict.Action == ActionBlock && !inForce(d.Verdict, p, q.start)) {
    if (Debug()) log::Debug("block suppressed by schedule", {{"host", q.name.View()}, {"list", d.Verdict.ListName}});
    d.Verdict.Clear();
  }
  if (d.Verdict.Action == ActionBlock) {
    d.Kind = Decision::Kind::Block;
    if (Debug()) {
      log::Debug("blocked", {{"host", q.name.View()}, {"type", TypeName(q.d.q.qtype)}, {"rule", d.Verdict.Rule},
                             {"list", d.Verdict.ListName}, {"client", q.d.client_ip}});
    }
    return;
  }
  if (d.Verdict.Action == ActionNone && lookalike(q, p, &d.Verdict)) {
    d.Kind = Decision::Kind::Block;
    if (Debug()) log::Debug("blocked as a look-alike", {{"host", q.name.View()}, {"imitates", d.Verdict.Rule}});
    return;
  }
  if (d.Verdict.Action == ActionAllow) {
    d.Unfiltered = d.Verdict.ListID == filter::kUserAllowList;
    if (liftsBlock(q, p)) {
      counts_.Add(kAllowed);
      if (Debug()) {
        log::Debug("allowed by exception", {{"host", q.name.View()}, {"rule", d.Verdict.Rule}, {"list", d.Verdict.ListName}});
      }
    } else {
      // No block stood in its way: an ordinary lookup, recorded and counted
      // as one, though it still takes the allow's road upstream.
      d.Verdict.Clear();
    }
  }
  if (p.SafeSearch) {
    if (auto target = p.SafeSearch->Lookup(q.name.Bare())) {
      d.Kind = Decision::Kind::SafeSearch;
      d.Target = *target;
    }
  }
}

// Carries out a decision: a block is answered and recorded here, the rest
// is resolved first and recorded by Finish.
Handler::Step Handler::answer(Query& q, const handler::Policy& p, Decision& d) {
  if (d.Kind == Decision::Kind::Block) {
    counts_.Add(kBlocked);
    blockAnswer(q, p);
    record(q, d.Verdict);
    return Step::Answered;
  }
  if (d.Unfiltered && p.Upstream.Allowed) q.d.custom_upstream = p.Upstream.Allowed;
  if (d.Kind == Decision::Kind::SafeSearch) {
    if (Status st = askSafeSearch(q, d.Target); !st || !q.d.res.empty()) {
      if (!st) log::Debug("safe search failed", {{"host", q.name.View()}, {"err", st.error()}});
      record(q, d.Verdict);
      return Step::Answered;
    }
  }
  return Step::Resolve;
}

// The answer check reads the policy in force when the answer comes (the
// snapshot of Begin may have been replaced meanwhile).
Status Handler::Finish(Proxy& proxy, DNSContext& d, Status resolved) {
  if (d.q.NoQuestion()) return resolved;
  Query q{proxy, d, stateOf(d)};
  Decision& dec = q.s.decision;
  if (dec.Kind == Decision::Kind::SafeSearch) {
    safeSearchAnswered(q);
    if (Debug()) log::Debug("safe search applied", {{"host", q.name.View()}, {"resolved_as", dec.Target}});
    record(q, dec.Verdict);
    return resolved;
  }
  Verdict& rec = q.s.recorded;
  Status st = forwarded(q, policy_.Current(), dec, std::move(resolved), &rec);
  record(q, rec);
  return st;
}

// Lets the answer overrule the decision: the upstream's own block, a
// blocked alias, a rebinding answer.
Status Handler::forwarded(Query& q, const handler::Policy& p, Decision& d, Status st, Verdict* rec) {
  // The owner's allow, whether or not it lifted a block (the pause's
  // unfiltered road is not one).
  const bool ownerAllowed = d.Unfiltered && !d.Paused;
  // Copied, not moved: both keep their memory for the slot's next query.
  if (d.Paused) {
    rec->Clear();
  } else {
    *rec = d.Verdict;
  }
  if (upstreamBlocked(q, p, rec)) return st;
  if (st && !ownerAllowed && answerBlocked(q, p, rec)) {
    counts_.Add(kBlocked);
    if (Debug()) log::Debug("blocked by its answer", {{"host", q.name.View()}, {"rule", rec->Rule}, {"list", rec->ListName}});
    blockAnswer(q, p);
  }
  return st;
}

}  // namespace brisel::handler
