#include "internal/resolver/fallback.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::resolver {

using dnsproxy::Packet;

Result<Packet> FallbackTier::exchange(const Packet& query) const {
  if (Ups.size() == 1) return Ups.front()->Exchange(query);
  auto r = dnsproxy::ExchangeParallel(Ups, query);
  if (!r) return Fail(r.error());
  return std::move(r->msg);
}

void FallbackTier::exchangeAsync(Packet query, dnsproxy::ExchangeDone done) const {
  if (Ups.size() == 1) return Ups.front()->ExchangeAsync(std::move(query), std::move(done));
  dnsproxy::ExchangeParallelAsync(Ups, std::move(query), [done = std::move(done)](Result<dnsproxy::Answer> r) {
    if (!r) return done(Fail(r.error()));
    done(std::move(r->msg));
  });
}

bool FallbackTier::failedOn(const Packet& query, int64_t nowNs) {
  dnsproxy::Question q;
  // A query that does not parse counts as a name of its own.
  const uint64_t name = dnsproxy::ParseQuestion(query, &q) ? std::hash<std::string_view>{}(q.Name()) | 1 : 1;
  Failure& slot = Failures[NextFailure.fetch_add(1, std::memory_order_relaxed) % Failures.size()];
  slot.Name.store(name, std::memory_order_relaxed);
  slot.At.store(nowNs, std::memory_order_relaxed);
  std::array<uint64_t, std::tuple_size_v<decltype(Failures)>> seen{};
  size_t distinct = 0;
  for (const Failure& f : Failures) {
    const uint64_t n = f.Name.load(std::memory_order_relaxed);
    if (n == 0 || nowNs - f.At.load(std::memory_order_relaxed) > kFailureWindow.Nanoseconds()) continue;
    if (std::find(seen.begin(), seen.begin() + distinct, n) != seen.begin() + distinct) continue;
    seen[distinct++] = n;
  }
  return distinct >= static_cast<size_t>(kFailedNamesToRest);
}

void FallbackTier::answered(int64_t startNs) {
  int64_t seen = AnsweredFrom.load(std::memory_order_relaxed);
  while (seen < startNs && !AnsweredFrom.compare_exchange_weak(seen, startNs, std::memory_order_relaxed)) {
  }
}

std::string FallbackTier::describe() const {
  std::vector<std::string> addrs;
  addrs.reserve(Ups.size());
  for (const auto& u : Ups) addrs.push_back(u->Address());
  return fmt::format("{} ({})", Name, JoinStrings(addrs, ", "));
}

Tiered::Tiered(std::vector<std::unique_ptr<FallbackTier>> tiers, FallbackFunc told, NowFunc now)
    : tiers_(std::move(tiers)), told_(std::move(told)), now_(std::move(now)) {
  if (!now_) now_ = [] { return Time::Now(); };
}

Result<Packet> Tiered::ask(FallbackTier& t, const Packet& query, int64_t nowNs, bool* walkOn) {
  return settle(t, query, nowNs, t.exchange(query), walkOn);
}

Result<Packet> Tiered::settle(FallbackTier& t, const Packet& query, int64_t nowNs, Result<Packet> r, bool* walkOn) {
  *walkOn = true;
  if (!r) {
    log::Debug("a DNS fallback failed", {{"fallback", t.Name}, {"err", r.error()}});
    if (t.answeredSince(nowNs)) {
      // The tier answered a query that began after this one: it works, and
      // this name is one it cannot answer (a site whose own servers are
      // down, or names made up to flood us). Neither a rest nor the other
      // tiers are due; walking on would only hold the query longer.
      *walkOn = false;
      return Fail(Wrapf(r.error(), "{} fallback", t.Name));
    }
    // Every other failure counts alike: a time-out, a refused connection,
    // a DoH answer with an HTTP error status.
    if (t.failedOn(query, nowNs)) t.RestUntil.store(nowNs + kRestPeriod.Nanoseconds(), std::memory_order_relaxed);
    return Fail(Wrapf(r.error(), "{} fallback", t.Name));
  }
  t.answered(nowNs);
  t.RestUntil.store(0, std::memory_order_relaxed);
  if (t.Name != kPrimaryTier && told_) told_(t.Name);
  return r;
}

Result<Packet> Tiered::Exchange(const Packet& query) {
  // One instant decides every rest of this query.
  const int64_t nowNs = now_().UnixNano();
  std::vector<Error> errs;
  size_t resting = 0;
  for (auto& t : tiers_) {
    if (t->RestUntil.load(std::memory_order_relaxed) > nowNs) {
      resting++;
      continue;
    }
    bool walkOn = true;
    auto r = ask(*t, query, nowNs, &walkOn);
    if (r) return r;
    errs.push_back(r.error());
    if (!walkOn) return Fail(Error::Join(std::move(errs)));
  }
  if (!tiers_.empty() && resting == tiers_.size()) {
    // Everything rests: refusing the query would help nobody, so try them
    // all again in order.
    for (auto& t : tiers_) {
      bool walkOn = true;
      auto r = ask(*t, query, nowNs, &walkOn);
      if (r) return r;
      errs.push_back(r.error());
      if (!walkOn) break;
    }
  }
  // A chain without tiers is never built; should one appear, say so rather
  // than hand the proxy an empty answer.
  if (errs.empty()) return Fail(Error("no upstream tiers"));
  return Fail(Error::Join(std::move(errs)));
}

// One query's way down the chain without waiting: the same walk as
// Exchange, each tier asked with exchangeAsync and the walk taken up again
// in its answer's callback.
struct Tiered::Walk {
  Packet query;
  int64_t nowNs = 0;
  size_t next = 0;
  size_t resting = 0;
  bool again = false;  // the second pass, when every tier rested
  std::vector<Error> errs;
  dnsproxy::ExchangeDone done;
};

void Tiered::ExchangeAsync(Packet query, dnsproxy::ExchangeDone done) {
  auto w = std::make_shared<Walk>();
  w->query = std::move(query);
  w->nowNs = now_().UnixNano();
  w->done = std::move(done);
  step(std::move(w));
}

void Tiered::step(std::shared_ptr<Walk> w) {
  for (;;) {
    if (w->next == tiers_.size()) {
      if (!w->again && !tiers_.empty() && w->resting == tiers_.size()) {
        w->again = true;
        w->next = 0;
        continue;
      }
      if (w->errs.empty()) return w->done(Fail(Error("no upstream tiers")));
      return w->done(Fail(Error::Join(std::move(w->errs))));
    }
    FallbackTier& t = *tiers_[w->next++];
    if (!w->again && t.RestUntil.load(std::memory_order_relaxed) > w->nowNs) {
      w->resting++;
      continue;
    }
    // The chain is kept alive by its walk while it is shared.
    t.exchangeAsync(w->query, [this, self = weak_from_this().lock(), w, &t](Result<Packet> r) {
      bool walkOn = true;
      auto out = settle(t, w->query, w->nowNs, std::move(r), &walkOn);
      if (out) return w->done(std::move(out));
      w->errs.push_back(out.error());
      if (!walkOn) return w->done(Fail(Error::Join(std::move(w->errs))));
      step(w);
    });
    return;
  }
}

const dnsproxy::Upstream* Tiered::DirectFirst() const {
  if (tiers_.empty() || tiers_.front()->Name != kPrimaryTier) return nullptr;
  const FallbackTier& t = *tiers_.front();
  if (t.Ups.size() != 1 || t.Ups.front()->Datagram() == nullptr) return nullptr;
  // A resting tier is skipped by the walk, which the loop then asks whole.
  const int64_t rest = t.RestUntil.load(std::memory_order_relaxed);
  if (rest != 0 && rest > now_().UnixNano()) return nullptr;
  return t.Ups.front().get();
}

void Tiered::ContinueAsync(Packet query, Error err, dnsproxy::ExchangeDone done) {
  auto w = std::make_shared<Walk>();
  w->query = std::move(query);
  w->nowNs = now_().UnixNano();
  w->done = std::move(done);
  bool walkOn = true;
  w->errs.push_back(settle(*tiers_.front(), w->query, w->nowNs, Fail(std::move(err)), &walkOn).error());
  // A working primary that cannot answer this name ends the walk here, as
  // in Exchange.
  if (!walkOn) return w->done(Fail(Error::Join(std::move(w->errs))));
  w->next = 1;
  step(std::move(w));
}

std::string Tiered::Address() const {
  std::vector<std::string> parts;
  parts.reserve(tiers_.size());
  for (const auto& t : tiers_) parts.push_back(t->describe());
  return "fallback: " + JoinStrings(parts, ", then ");
}

Status Tiered::Close() {
  std::vector<Error> errs;
  for (const auto& t : tiers_) {
    for (const auto& u : t->Ups) {
      if (auto st = u->Close(); !st) errs.push_back(st.error());
    }
  }
  return JoinStatus(std::move(errs));
}

}  // namespace brisel::resolver
