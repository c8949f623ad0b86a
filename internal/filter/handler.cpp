#include "internal/filter/handler.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/dohguard/dohguard.h"
#include "internal/filter/answers.h"
#include "internal/filter/rebinding.h"
#include "internal/filter/user_rules.h"

namespace brisel::filter {

using dnsproxy::DNSContext;
using dnsproxy::Proxy;

struct Handler::Query {
  const Context& ctx;
  Proxy& proxy;
  DNSContext& d;
  SentName name;  // as sent, trailing dot kept
  Time start;
  std::chrono::steady_clock::time_point started;
  // The name lower-cased without its trailing dot (as the proxy parsed it).
  std::string_view Lower() const { return d.q.Name(); }
};

namespace {

Verdict BlockVerdict(std::string rule, int64_t list, std::string_view listName) {
  Verdict v;
  v.Action = std::string(ActionBlock);
  v.Rule = std::move(rule);
  v.ListID = list;
  v.ListName = std::string(listName);
  return v;
}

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

bool Debug() { return log::Enabled(log::Level::Debug); }

}  // namespace

Handler::Handler(HandlerConfig cfg)
    : engine_(std::move(cfg.Engine)),
      rec_(std::move(cfg.Recorder)),
      groups_(std::move(cfg.GroupOfList)),
      clock_(cfg.Clock) {
  SetMode(std::move(cfg.Mode));
  safeSearch_.store(std::move(cfg.SafeSearch));
  sched_.store(std::move(cfg.Schedule));
}

std::unique_ptr<Handler> NewHandler(HandlerConfig cfg) {
  return std::make_unique<Handler>(std::move(cfg));
}

dnsproxy::Handler Handler::ProxyHandler() {
  return [this](Proxy& p, DNSContext& d) {
    static const Context bg = Context::Background();
    return ServeDNS(bg, p, d);
  };
}

// ---- policy ----

void Handler::SetMode(BlockMode mode) {
  if (mode.empty()) mode = std::string(ModeNXDomain);
  mode_.store(std::make_shared<const BlockMode>(std::move(mode)));
}
void Handler::SetSafeSearch(std::shared_ptr<const safesearch::Table> t) {
  safeSearch_.store(std::move(t));
}
void Handler::SetSchedule(std::shared_ptr<const schedule::Table> t) { sched_.store(std::move(t)); }
void Handler::SetPauseUntil(Time until) { pauseUntil_.store(std::make_shared<const Time>(until)); }
void Handler::SetSpentSites(std::vector<std::string> sites) {
  spent_.store(std::make_shared<const std::vector<std::string>>(std::move(sites)));
}
void Handler::SetLookalikes(std::shared_ptr<const lookalike::Matcher> m) {
  lookalikes_.store(std::move(m));
}
void Handler::SetUpstream(Upstream u) {
  upstream_.store(std::make_shared<const Upstream>(std::move(u)));
}
void Handler::SetAllowRebinding(bool allow) { allowRebinding_.store(allow); }

BlockMode Handler::Mode() const {
  auto m = mode_.load();
  return m ? *m : std::string(ModeNXDomain);
}

Time Handler::PausedUntil() const {
  auto p = pauseUntil_.load();
  return p ? *p : Time();
}

bool Handler::paused(Time at) const {
  auto p = pauseUntil_.load();
  return p && !p->IsZero() && at.Before(*p);
}

bool Handler::Paused() const { return paused(now()); }

HandlerCounters Handler::Counters() const {
  return {total_.load(), blocked_.load(), allowed_.load(), paused_.load()};
}

// ---- ServeDNS ----

Status Handler::ServeDNS(const Context& ctx, Proxy& proxy, DNSContext& d) {
  if (d.req.size() < dnsproxy::kHeaderSize || dnsproxy::Get16(&d.req[4]) == 0) {
    return proxy.Resolve(d);
  }
  // The proxy parses the question before calling; a caller that did not
  // gets it parsed here.
  if (d.q.question_end == 0 && !dnsproxy::ParseQuestion(d.req, &d.q)) return proxy.Resolve(d);
  Query q{ctx, proxy, d, {}, now(), std::chrono::steady_clock::now()};
  if (!ReadSentName(d.req, &q.name)) return proxy.Resolve(d);
  total_.fetch_add(1, std::memory_order_relaxed);

  if (paused(q.start)) {
    paused_.fetch_add(1, std::memory_order_relaxed);
    Verdict keep;
    if (pauseKeeps(q, &keep)) {
      blocked_.fetch_add(1, std::memory_order_relaxed);
      logBlocked("blocked while paused", q, keep);
      blockResponse(q);
      record(q, keep);
      return Ok();
    }
    if (auto up = upstream_.load(); up && up->Allowed) d.custom_upstream = up->Allowed;
    Verdict v;
    Status st = resolveUpstream(q, v);
    if (st && v.Action != ActionBlock) {
      Verdict blocked;
      if (answerBlock(q, engine_->Check(q.name.View()), &blocked)) {
        blocked_.fetch_add(1, std::memory_order_relaxed);
        blockResponse(q);
        v = std::move(blocked);
      }
    }
    record(q, v);
    return st;
  }

  if (std::string site; spentSite(q, &site)) {
    blocked_.fetch_add(1, std::memory_order_relaxed);
    blockResponse(q);
    record(q, BlockVerdict(std::move(site), 0, kDailyLimitListName));
    return Ok();
  }

  Verdict v = engine_->Check(q.name.View());
  if (v.Action == ActionBlock && !inForce(v, q.start)) {
    if (Debug()) {
      log::Debug("block suppressed by schedule", {{"host", q.name.View()}, {"list", v.ListName}});
    }
    v = Verdict{};
  }
  if (v.Action == ActionBlock) {
    blocked_.fetch_add(1, std::memory_order_relaxed);
    if (Debug()) {
      log::Debug("blocked", {{"host", q.name.View()}, {"type", TypeName(d.q.qtype)},
                             {"rule", v.Rule}, {"list", v.ListName}, {"client", d.client_ip}});
    }
    blockResponse(q);
    record(q, v);
    return Ok();
  }
  if (v.Action == ActionNone) {
    if (Verdict look; lookalike(q, &look)) {
      blocked_.fetch_add(1, std::memory_order_relaxed);
      if (Debug()) {
        log::Debug("blocked as a look-alike", {{"host", q.name.View()}, {"imitates", look.Rule}});
      }
      blockResponse(q);
      record(q, look);
      return Ok();
    }
  }
  if (v.Action == ActionAllow) {
    allowed_.fetch_add(1, std::memory_order_relaxed);
    if (Debug()) {
      log::Debug("allowed by exception",
                 {{"host", q.name.View()}, {"rule", v.Rule}, {"list", v.ListName}});
    }
    if (v.ListID == kUserAllowList) {
      if (auto up = upstream_.load(); up && up->Allowed) d.custom_upstream = up->Allowed;
    }
  }
  if (auto table = safeSearch_.load()) {
    if (auto target = table->Lookup(q.name.Bare())) {
      Status st = resolveSafeSearch(q, *target);
      if (Debug()) {
        log::Debug("safe search applied", {{"host", q.name.View()}, {"resolved_as", *target}});
      }
      record(q, v);
      return st;
    }
  }
  Status st = resolveUpstream(q, v);
  if (st && v.Action != ActionBlock) {
    if (Verdict blocked; answerBlock(q, v, &blocked)) {
      blocked_.fetch_add(1, std::memory_order_relaxed);
      logBlocked("blocked by its answer", q, blocked);
      blockResponse(q);
      v = std::move(blocked);
    }
  }
  record(q, v);
  return st;
}

// ---- the decisions ----

bool Handler::spentSite(Query& q, std::string* site) const {
  auto spent = spent_.load();
  if (!spent || spent->empty()) return false;
  const std::string_view n = q.Lower();
  for (const std::string& s : *spent) {
    if (n == s || (n.size() > s.size() && n.ends_with(s) && n[n.size() - s.size() - 1] == '.')) {
      *site = s;
      return true;
    }
  }
  return false;
}

bool Handler::pauseKeeps(Query& q, Verdict* v) const {
  Verdict c = engine_->Check(q.name.View());
  if (c.Action == ActionNone) return lookalike(q, v);
  if (c.Action == ActionBlock && inForce(c, q.start) && engine_->Serious(c.ListID)) {
    *v = std::move(c);
    return true;
  }
  return false;
}

bool Handler::scheduleExempts(const schedule::Table* t, int64_t list, Time at) const {
  if (!t || t->Len() == 0) return false;
  auto it = groups_.find(list);
  return it != groups_.end() && !t->Blocking(it->second, at);
}

bool Handler::inForce(Verdict& v, Time at) const {
  auto t = sched_.load();
  if (!scheduleExempts(t.get(), v.ListID, at)) return true;
  for (const Blocker& b : v.Also) {
    if (!scheduleExempts(t.get(), b.ListID, at)) {
      v.Action = std::string(ActionBlock);
      v.Rule = b.Rule;
      v.ListID = b.ListID;
      v.ListName = b.ListName;
      return true;
    }
  }
  return false;
}

bool Handler::lookalike(Query& q, Verdict* v) const {
  auto m = lookalikes_.load();
  if (!m) return false;
  auto match = m->Imitates(q.name.View());
  if (!match) return false;
  *v = BlockVerdict(match->String(), kLookalikeList, kLookalikeListName);
  return true;
}

Status Handler::resolveUpstream(Query& q, Verdict& v) {
  Status st = q.proxy.Resolve(q.d);
  auto up = upstream_.load();
  if (!up || !up->Filters || q.d.res.empty()) return st;
  if (up->Allowed && q.d.custom_upstream == up->Allowed) return st;
  const std::string_view why = UpstreamBlockReason(q.d.res);
  if (why.empty()) return st;
  blocked_.fetch_add(1, std::memory_order_relaxed);
  const std::string_view name = up->Name.empty() ? kUnnamedUpstream : std::string_view(up->Name);
  if (Debug()) {
    log::Debug("blocked by the upstream resolver",
               {{"host", q.name.View()}, {"upstream", name}, {"why", why},
                {"allowed", v.Action == ActionAllow}});
  }
  v = BlockVerdict(std::string(why), 0, fmt::format("{}{}", name, kUpstreamSuffix));
  return st;
}

bool Handler::answerBlock(Query& q, const Verdict& v, Verdict* out) const {
  const auto& res = q.d.res;
  if (res.size() < dnsproxy::kHeaderSize || ResponseCode(res) != dnsproxy::rcode::NoError ||
      dnsproxy::Get16(&res[6]) == 0) {
    return false;
  }
  if (v.Action == ActionAllow && v.ListID == kUserAllowList) return false;
  if (aliasBlocked(q, out)) return true;
  return !allowRebinding_.load(std::memory_order_relaxed) && rebinding(q, out);
}

bool Handler::aliasBlocked(Query& q, Verdict* out) const {
  const std::string_view n = q.Lower();
  return AnyCNAME(q.d.res, [&](std::string_view t) {
    if (t == n) return false;
    Verdict c = engine_->Check(t);
    if (c.Action != ActionBlock || !inForce(c, q.start) || !engine_->Serious(c.ListID)) {
      return false;
    }
    c.Rule = fmt::format("an alias of {}, which {} blocks ({})", t, c.ListName, c.Rule);
    *out = std::move(c);
    return true;
  });
}

bool Handler::rebinding(Query& q, Verdict* out) const {
  thread_local std::string host;
  host.assign(q.Lower());
  if (!PublicName(host) || RebindingAllowed(host)) return false;
  return AnyAddress(q.d.res, [&](const uint8_t* addr, size_t len) {
    if (!OnThisNetwork(addr, len)) return false;
    *out = BlockVerdict(fmt::format("a public name answering with {}, an address on this network",
                                    AddressText(addr, len)),
                        kRebindingList, kRebindingListName);
    return true;
  });
}

Status Handler::resolveSafeSearch(Query& q, std::string_view target) {
  DNSContext& d = q.d;
  if (d.q.qtype == dnsproxy::qtype::SVCB || d.q.qtype == dnsproxy::qtype::HTTPS) {
    EmptyReply(d.req, d.q, dnsproxy::rcode::NoError, &d.res);
    return Ok();
  }
  const std::string fqdn = target.ends_with('.') ? std::string(target) : fmt::format("{}.", target);
  dnsproxy::Packet asked;
  if (!ReplaceQuestionName(d.req, d.q, fqdn, &asked)) {
    return Fail(Errorf("safe search target {} is not a valid name", fqdn));
  }
  // The original question bytes, for putting the asked name back.
  const std::vector<uint8_t> question(d.req.begin() + dnsproxy::kHeaderSize,
                                      d.req.begin() + static_cast<std::ptrdiff_t>(d.q.question_end));
  const dnsproxy::Question original = d.q;
  d.req.swap(asked);
  dnsproxy::ParseQuestion(d.req, &d.q);
  Status st = q.proxy.Resolve(d);
  d.req.swap(asked);
  d.q = original;
  if (!d.res.empty() && !Relabel(d.res, question)) d.res.clear();
  return st;
}

void Handler::blockResponse(Query& q) {
  auto m = mode_.load();
  std::string_view mode = m ? std::string_view(*m) : ModeNXDomain;
  if (dohguard::IsCanary(q.name.Bare())) mode = ModeNXDomain;
  BlockResponse(q.d.req, q.d.q, mode, &q.d.res);
}

void Handler::record(Query& q, const Verdict& v) {
  if (!rec_) return;
  Event e;
  e.Time = q.start;
  e.Domain = std::string(q.name.Bare());
  e.Rule = v.Rule;
  e.ListName = v.ListName;
  e.Client = q.d.client_ip;
  e.Action = v.Action;
  e.ListID = v.ListID;
  e.QType = q.d.q.qtype;
  e.Elapsed = Duration(std::chrono::steady_clock::now() - q.started);
  rec_->Record(std::move(e));
}

void Handler::logBlocked(std::string_view msg, Query& q, const Verdict& v) const {
  if (!Debug()) return;
  log::Debug(msg, {{"host", q.name.View()}, {"rule", v.Rule}, {"list", v.ListName}});
}

}  // namespace brisel::filter
