// The read side of the store: totals, window counts and the top lists.
// Aggregates over time read the tallies (tally.h) where the file keeps
// them, else the hourly rollup; per-client questions read the query log
// limited to the window by time.
#include <algorithm>
#include <limits>
#include <utility>

#include "internal/store/pool.h"
#include "internal/store/read.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

constexpr int kDefaultLimit = 10;
constexpr int kMaxLimit = 10'000;

}  // namespace

int64_t Cutoff(Duration window) {
  if (window <= Duration()) return 0;
  return UnixMillis(Time::Now() - window);
}
int64_t HourCutoff(Duration window) { return Cutoff(window) / kHourMillis; }

int clampLimit(int n) {
  if (n <= 0) return kDefaultLimit;
  return std::min(n, kMaxLimit);
}

Time FromMillis(int64_t ms) {
  int64_t sec = ms / 1000, rem = ms % 1000;
  if (rem < 0) {
    sec--;
    rem += 1000;
  }
  return Time::Unix(sec, rem * 1'000'000);
}

Status Store::Totals(const Context& ctx, TotalCounts* out) const {
  *out = {};
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading totals"));
  CtxScope limit(**c, ctx);
  auto q = (*c)->Prepare("SELECT key, count FROM totals");
  if (!q) return Fail(Wrapf(q.error(), "reading totals"));
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading totals"));
    if (!*row) return Ok();
    std::string_view key = (*q)->Text(0);
    auto n = static_cast<uint64_t>((*q)->Int(1));
    if (key == "total") out->Total = n;
    if (key == "blocked") out->Blocked = n;
    if (key == "allowed") out->Allowed = n;
  }
}

namespace {

// The rollup's counts of the hours from `from` on: total and blocked.
Result<std::pair<int64_t, int64_t>> RollupSums(sqlite::Conn& c, int64_t from) {
  auto q = c.Prepare(
      "SELECT coalesce(sum(count), 0), "
      "coalesce(sum(CASE WHEN action = 'block' THEN count ELSE 0 END), 0) "
      "FROM rollup WHERE hour >= ?1");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from);
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair{(*q)->Int(0), (*q)->Int(1)};
}

// The smallest or largest query time at or after cutoff, each its own
// statement so either is one step down the time index.
Result<bool> Edge(sqlite::Conn& c, const char* sql, int64_t cutoff, Time* out) {
  auto q = c.Prepare(sql);
  if (!q) return Fail(q.error());
  (*q)->Bind(1, cutoff);
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (!*row || (*q)->IsNull(0)) return false;
  *out = FromMillis((*q)->Int(0));
  return true;
}

}  // namespace

Result<WindowStats> Store::Window(const Context& ctx, Duration window) const {
  const int64_t cutoff = Cutoff(window);
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading window stats"));
  CtxScope limit(**c, ctx);
  WindowStats w;
  auto sums = tallied(**c) ? HourSums(**c, cutoff / kHourMillis, std::numeric_limits<int64_t>::max())
                           : RollupSums(**c, cutoff / kHourMillis);
  if (!sums) return Fail(Wrapf(sums.error(), "reading window stats"));
  w.Rows = sums->first;
  w.Queries = static_cast<uint64_t>(sums->first);
  w.Blocked = static_cast<uint64_t>(sums->second);
  auto oldest = Edge(**c, "SELECT min(ts) FROM queries WHERE ts >= ?1", cutoff, &w.Oldest);
  if (!oldest) return Fail(Wrapf(oldest.error(), "reading the retained window"));
  if (*oldest) {
    auto newest = Edge(**c, "SELECT max(ts) FROM queries WHERE ts >= ?1", cutoff, &w.Newest);
    if (!newest) return Fail(Wrapf(newest.error(), "reading the retained window"));
  }
  return w;
}

Result<std::vector<DomainCount>> Store::topDomains(const Context& ctx, Duration window, int n,
                                                   bool blockedOnly) const {
  const char* what = blockedOnly ? "top blocked domains" : "top queried domains";
  const char* one = blockedOnly ? "blocked domain" : "queried domain";
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading {}", what));
  CtxScope limit(**c, ctx);
  if (blockedOnly && tallied(**c)) {
    auto top = TopBlockedFrom(**c, HourCutoff(window), n);
    if (!top) return Fail(Wrapf(top.error(), "reading {}", what));
    return top;
  }
  auto q = (*c)->Prepare(
      blockedOnly ? "SELECT domain, sum(count) AS n FROM rollup "
                    "WHERE action = 'block' AND hour >= ?1 AND domain <> '' "
                    "GROUP BY domain ORDER BY n DESC, domain ASC LIMIT ?2"
                  : "SELECT domain, sum(count) AS n FROM rollup "
                    "WHERE hour >= ?1 AND domain <> '' "
                    "GROUP BY domain ORDER BY n DESC, domain ASC LIMIT ?2");
  if (!q) return Fail(Wrapf(q.error(), "reading {}", what));
  (*q)->Bind(1, HourCutoff(window)).Bind(2, clampLimit(n));
  std::vector<DomainCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading {}", what));
    if (!*row) return out;
    if ((*q)->IsNull(0)) return Fail(Errorf("scanning {}: the domain is NULL", one));
    out.push_back({std::string((*q)->Text(0)), (*q)->Int(1)});
  }
}

Result<std::vector<DomainCount>> Store::TopBlockedDomains(const Context& ctx, Duration window,
                                                          int n) const {
  return topDomains(ctx, window, n, true);
}

Result<std::vector<DomainCount>> Store::TopQueriedDomains(const Context& ctx, Duration window,
                                                          int n) const {
  return topDomains(ctx, window, n, false);
}

Result<std::vector<ListCount>> Store::TopLists(const Context& ctx, Duration window, int n) const {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading top lists"));
  CtxScope limit(**c, ctx);
  if (tallied(**c)) {
    auto top = TopListsFrom(**c, HourCutoff(window), n);
    if (!top) return Fail(Wrapf(top.error(), "reading top lists"));
    return top;
  }
  auto q = (*c)->Prepare(
      "SELECT list_id, list, sum(count) AS n FROM rollup "
      "WHERE action = 'block' AND hour >= ?1 "
      "GROUP BY list_id, list ORDER BY n DESC, list ASC LIMIT ?2");
  if (!q) return Fail(Wrapf(q.error(), "reading top lists"));
  (*q)->Bind(1, HourCutoff(window)).Bind(2, clampLimit(n));
  std::vector<ListCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading top lists"));
    if (!*row) return out;
    out.push_back({std::string((*q)->Text(1)), (*q)->Int(2), (*q)->Int(0)});
  }
}

Result<std::vector<ClientCount>> Store::TopClients(const Context& ctx, Duration window,
                                                   int n) const {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading top clients"));
  CtxScope limit(**c, ctx);
  // repeats_ is one of two fixed texts ("repeats" or "0"), never outside input.
  auto q = (*c)->Prepare("SELECT client, sum(1 + " + repeats_ +
                         ") AS n FROM queries WHERE ts >= ?1 AND client <> '' "
                         "GROUP BY client ORDER BY n DESC, client ASC LIMIT ?2");
  if (!q) return Fail(Wrapf(q.error(), "reading top clients"));
  (*q)->Bind(1, Cutoff(window)).Bind(2, clampLimit(n));
  std::vector<ClientCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading top clients"));
    if (!*row) return out;
    out.push_back({std::string((*q)->Text(0)), (*q)->Int(1)});
  }
}

}  // namespace brisel::store
