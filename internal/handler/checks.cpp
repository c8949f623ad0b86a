// The handler's single checks: what a pause keeps blocked, spent sites,
// schedules, look-alikes, the upstream's own blocks, blocked aliases and
// rebinding answers, and the two answers it writes itself (block and safe
// search) and the event it records.
#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/dohtable/dohtable.h"
#include "internal/handler/query.h"
#include "internal/handler/rebinding.h"

namespace brisel::handler {

using decision::ActionBlock;
using decision::ActionNone;
using filter::Blocker;
using filter::Verdict;

Verdict BlockVerdict(std::string rule, int64_t list, std::string_view listName) {
  Verdict v;
  v.Action = std::string(ActionBlock);
  v.Rule = std::move(rule);
  v.ListID = list;
  v.ListName = std::string(listName);
  return v;
}

bool Debug() { return log::Enabled(log::Level::Debug); }

bool Handler::spentSite(Query& q, const handler::Policy& p, std::string* site) const {
  const std::string_view n = q.Lower();
  for (const std::string& s : p.Spent) {
    if (n == s || (n.size() > s.size() && n.ends_with(s) && n[n.size() - s.size() - 1] == '.')) {
      *site = s;
      return true;
    }
  }
  return false;
}

// During a pause only serious blocks and look-alikes stay. *v is left with
// the lists' verdict when nothing is kept.
bool Handler::pauseKeeps(Query& q, const handler::Policy& p, Verdict* v) const {
  engine_->Check(q.Lower(), v);
  if (v->Action == ActionNone) return lookalike(q, p, v);
  return v->Action == ActionBlock && inForce(*v, p, q.start) && engine_->Serious(v->ListID);
}

bool Handler::scheduleExempts(const schedule::Table* t, int64_t list, Time at) const {
  if (!t || t->Len() == 0) return false;
  auto it = groups_.find(list);
  return it != groups_.end() && !t->Blocking(it->second, at);
}

// Whether a block verdict stands at this time: a schedule may suspend its
// list, in which case another list that blocks the name takes over.
bool Handler::inForce(Verdict& v, const handler::Policy& p, Time at) const {
  const schedule::Table* t = p.Schedule.get();
  if (!scheduleExempts(t, v.ListID, at)) return true;
  for (const Blocker& b : v.Also) {
    if (!scheduleExempts(t, b.ListID, at)) {
      v.Action.assign(ActionBlock);
      v.Rule.assign(b.Rule);
      v.ListID = b.ListID;
      v.ListName.assign(b.ListName);
      return true;
    }
  }
  return false;
}

// Whether the allow that answered the name lifted a block that would be in
// force now: a block of the owner's or of a list (a list its schedule
// suspends lifts nothing), or a look-alike's. Asked only when an allow
// answered, so other lookups pay nothing for it.
bool Handler::liftsBlock(Query& q, const handler::Policy& p) const {
  Verdict& v = q.s.beneath;
  engine_->CheckBlocks(q.Lower(), &v);
  if (v.Action == ActionBlock) return inForce(v, p, q.start);
  return lookalike(q, p, &v);
}

bool Handler::lookalike(Query& q, const handler::Policy& p, Verdict* v) const {
  if (!p.Lookalikes) return false;
  auto match = p.Lookalikes->Imitates(q.name.View());
  if (!match) return false;
  *v = BlockVerdict(match->String(), decision::kLookalikeList, decision::kLookalikeListName);
  return true;
}

// A filtering upstream's own block answer becomes the recorded verdict; the
// answer itself is passed on as it came.
bool Handler::upstreamBlocked(Query& q, const handler::Policy& p, Verdict* v) {
  const handler::Upstream& up = p.Upstream;
  if (!up.Filters || q.d.res.empty()) return false;
  if (up.Allowed && q.d.custom_upstream == up.Allowed) return false;
  const std::string_view why = UpstreamBlockReason(q.d.res);
  if (why.empty()) return false;
  counts_.Add(kBlocked);
  const std::string_view name = up.Name.empty() ? decision::kUnnamedUpstream : std::string_view(up.Name);
  if (Debug()) {
    log::Debug("blocked by the upstream resolver", {{"host", q.name.View()}, {"upstream", name}, {"why", why},
                                                     {"allowed", v->Action == decision::ActionAllow}});
  }
  *v = BlockVerdict(std::string(why), 0, fmt::format("{}{}", name, decision::kUpstreamSuffix));
  return true;
}

bool Handler::answerBlocked(Query& q, const handler::Policy& p, Verdict* out) const {
  const auto& res = q.d.res;
  if (res.size() < dnsproxy::kHeaderSize || ResponseCode(res) != dnsproxy::rcode::NoError ||
      dnsproxy::Get16(&res[6]) == 0) {
    return false;
  }
  if (aliasBlocked(q, p, out)) return true;
  return !p.AllowRebinding && rebinding(q, out);
}

bool Handler::aliasBlocked(Query& q, const handler::Policy& p, Verdict* out) const {
  const std::string_view n = q.Lower();
  return AnyCNAME(q.d.res, [&](std::string_view t) {
    if (t == n) return false;
    Verdict c = engine_->Check(t);
    if (c.Action != ActionBlock || !inForce(c, p, q.start) || !engine_->Serious(c.ListID)) return false;
    c.Rule = fmt::format("an alias of {}, which {} blocks ({})", t, c.ListName, c.Rule);
    *out = std::move(c);
    return true;
  });
}

// The answer's addresses are looked at first: nearly every answer holds
// none on this network, and then the name's public suffix need not be
// looked up on the serving loop at all.
bool Handler::rebinding(Query& q, Verdict* out) const {
  const uint8_t* local = nullptr;
  size_t localLen = 0;
  AnyAddress(q.d.res, [&](const uint8_t* addr, size_t len) {
    if (!OnThisNetwork(addr, len)) return false;
    local = addr;
    localLen = len;
    return true;
  });
  if (local == nullptr) return false;
  thread_local std::string host;
  host.assign(q.Lower());
  if (!PublicName(host) || RebindingAllowed(host)) return false;
  *out = BlockVerdict(
      fmt::format("a public name answering with {}, an address on this network", AddressText(local, localLen)),
      decision::kRebindingList, decision::kRebindingListName);
  return true;
}

// Asks for the safe-search host instead of the name (SVCB and HTTPS are
// answered empty here): the request is swapped for one asking the host,
// and the original kept to be put back by safeSearchAnswered.
Status Handler::askSafeSearch(Query& q, std::string_view target) {
  dnsproxy::DNSContext& d = q.d;
  if (d.q.qtype == dnsproxy::qtype::SVCB || d.q.qtype == dnsproxy::qtype::HTTPS) {
    EmptyReply(d.req, d.q, dnsproxy::rcode::NoError, &d.res);
    return Ok();
  }
  thread_local std::string fqdn;
  fqdn.assign(target);
  if (!fqdn.ends_with('.')) fqdn.push_back('.');
  if (!ReplaceQuestionName(d.req, d.q, fqdn, &q.s.asked)) {
    return Fail(Errorf("safe search target {} is not a valid name", fqdn));
  }
  // The original question, written in full, for putting the asked name back.
  q.s.question.assign(d.q.wire, d.q.wire + d.q.wire_len);
  const uint8_t tail[4] = {static_cast<uint8_t>(d.q.qtype >> 8), static_cast<uint8_t>(d.q.qtype),
                           static_cast<uint8_t>(d.q.qclass >> 8), static_cast<uint8_t>(d.q.qclass)};
  q.s.question.insert(q.s.question.end(), tail, tail + 4);
  q.s.original = d.q;
  d.req.swap(q.s.asked);
  dnsproxy::ParseQuestion(d.req, &d.q);
  return Ok();
}

void Handler::safeSearchAnswered(Query& q) {
  dnsproxy::DNSContext& d = q.d;
  d.req.swap(q.s.asked);
  d.q = q.s.original;
  if (!d.res.empty() && !Relabel(d.res, q.s.question)) d.res.clear();
}

void Handler::blockAnswer(Query& q, const handler::Policy& p) {
  std::string_view mode = p.Mode.empty() ? decision::ModeNXDomain : std::string_view(p.Mode);
  if (dohtable::IsCanary(q.name.Bare())) mode = decision::ModeNXDomain;
  BlockResponse(q.d.req, q.d.q, mode, &q.d.res);
}

namespace {

// A serving thread's events since its last Flush, in events[0, n). The
// events stay from round to round and are written over in place, so their
// strings keep their buffers and recording allocates nothing once warm. A
// thread that has never flushed (a test calling ServeDNS, a tool) hands
// each event on at once.
struct Gathered {
  const void* owner = nullptr;
  bool flushes = false;
  std::vector<decision::Event> events;
  size_t n = 0;
};
thread_local Gathered gathered;

void Fill(decision::Event& e, Time start, std::string_view domain, const Verdict& v, const std::string& client,
          uint16_t qtype, Duration elapsed) {
  e.Time = start;
  e.Domain.assign(domain);
  e.Rule.assign(v.Rule);
  e.ListName.assign(v.ListName);
  e.Client.assign(client);
  e.Action.assign(v.Action);
  e.ListID = v.ListID;
  e.QType = qtype;
  e.Elapsed = elapsed;
}

}  // namespace

void Handler::record(Query& q, const Verdict& v) {
  // The engine's own probes test this road, but they are nobody's
  // browsing: no statistics, usage, notices or companions of an allowed
  // site come from them.
  if (!rec_ || q.d.own) return;
  const Duration elapsed(std::chrono::steady_clock::now() - q.started);
  Gathered& g = gathered;
  if (!g.flushes || g.owner != this) {
    decision::Event e;
    Fill(e, q.start, q.name.Bare(), v, q.d.client_ip, q.d.q.qtype, elapsed);
    return rec_->Record(std::move(e));
  }
  if (g.n == g.events.size()) g.events.emplace_back();
  Fill(g.events[g.n++], q.start, q.name.Bare(), v, q.d.client_ip, q.d.q.qtype, elapsed);
}

void Handler::Flush() {
  Gathered& g = gathered;
  if (g.owner != this && g.n > 0) return;  // another handler's, which flushes them
  g.owner = this;
  g.flushes = rec_ != nullptr;
  if (g.n == 0) return;
  rec_->RecordBatch(std::span<const decision::Event>(g.events.data(), g.n));
  g.n = 0;
}

}  // namespace brisel::handler
