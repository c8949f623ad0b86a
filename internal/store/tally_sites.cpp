// Usage figures of one site read from the tallies: the sites active in a
// window with their lookups, blocks and the minutes of each. Every site of
// a window is read by the walk of its ten minutes in time order; the
// usage screen's few most active sites by one of two walks, whichever the
// window's first figures say is cheaper: the sites from the most active
// over everything kept down, which ends soon when the window holds sites
// looked up often, and the window's ten minutes in time order, which ends
// soon when it holds few lookups.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/hashing.h"
#include "internal/store/best.h"
#include "internal/store/read.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

// One site's figures while they are gathered; minutes as minute numbers.
struct SiteAcc {
  SiteUsage u;
  int64_t first = std::numeric_limits<int64_t>::max();
  int64_t last = std::numeric_limits<int64_t>::min();
  void Seen(int64_t slot, uint64_t minutes) {
    if (minutes == 0) return;
    first = std::min(first, slot * kSlotMinutes + std::countr_zero(minutes));
    last = std::max(last, slot * kSlotMinutes + 63 - std::countl_zero(minutes));
  }
};
using SiteMap = TextMap<SiteAcc>;

// A site's first row of the window (from ?3 on): one look-up down the
// (kind, name, hour) key, the columns read in the same step.
constexpr const char* kFirstInWindow =
    "SELECT hour, am | bm, before_a, before_b, before_am, before_bm FROM tally_hours "
    "WHERE kind = ?1 AND name = ?2 AND hour >= ?3 ORDER BY hour LIMIT 1";

// Every site's rows of the window (from ?2 on) in the order of their ten
// minutes, from the index by time that holds the same columns: the sites'
// first rows lie together at the window's start, a few pages for all of
// them, where a look-up a site touches a page of its own. Named, so that a
// file an older engine left without that index fails to prepare it, rather
// than sorting every site's rows: the sites are then looked up one by one.
constexpr const char* kWindowRows =
    "SELECT name, hour, am | bm, before_a, before_b, before_am, before_bm FROM tally_hours "
    "INDEXED BY tally_hours_window WHERE kind = ?1 AND hour >= ?2 ORDER BY hour";

// How many of the window's rows a site active in it may cost before the
// rest are looked up one by one: a site seen first late in a long window
// would otherwise cost a walk of every row before it.
constexpr int64_t kWindowRowsASite = 8;

// A site's totals as tally_totals keeps them: a, b, am, bm, and its
// newest ten minutes with their minutes.
struct SiteTotals {
  int64_t a, b, am, bm, lastSlot;
  uint64_t lastBits;
};

// A site's totals read by r from column `at` on.
SiteTotals TotalsAt(const sqlite::Stmt& r, int at) {
  return {r.Int(at), r.Int(at + 1), r.Int(at + 2), r.Int(at + 3), r.Int(at + 4), static_cast<uint64_t>(r.Int(at + 5))};
}

// A site's first row of a window: its ten minutes, their minutes, and
// its four "before" figures.
struct FirstRow {
  int64_t slot = 0;
  uint64_t bits = 0;
  int64_t a = 0, b = 0, am = 0, bm = 0;
};

// The first row read by f from column `at` on as hour, minutes, then the
// four "before" figures.
FirstRow RowAt(const sqlite::Stmt& f, int at) {
  return {f.Int(at), static_cast<uint64_t>(f.Int(at + 1)), f.Int(at + 2), f.Int(at + 3), f.Int(at + 4), f.Int(at + 5)};
}

// Adds one site's whole ten minutes: its totals less the "before" figures
// of its first row in the window.
void AddWindow(const SiteTotals& t, const FirstRow& f, SiteAcc* s) {
  s->u.Lookups += t.a - f.a;
  s->u.Blocked += t.b - f.b;
  s->u.ActiveMinutes += t.am - f.am;
  s->u.BlockedMinutes += t.bm - f.bm;
  s->Seen(f.slot, f.bits);
  s->Seen(t.lastSlot, t.lastBits);
}

// One site's whole ten minutes from `from` on, by a look-up of its first
// row in the window.
Status SiteWindow(sqlite::Conn& c, std::string_view name, const SiteTotals& t, int64_t from, SiteMap* sites) {
  auto first = c.Prepare(kFirstInWindow);
  if (!first) return Fail(first.error());
  (*first)->Bind(1, kTallySite).Bind(2, name).Bind(3, from);
  auto row = (*first)->Step();
  if (!row) return Fail(row.error());
  if (*row) AddWindow(t, RowAt(**first, 0), &(*sites)[std::string(name)]);
  return Ok();
}

// The totals of every site whose newest row lies in the window.
Status ActiveSites(sqlite::Conn& c, int64_t from, TextMap<SiteTotals>* out) {
  auto q = c.Prepare(
      "SELECT name, a, b, am, bm, last_hour, last_bits FROM tally_totals WHERE kind = ?1 AND last_hour >= ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, kTallySite).Bind(2, from);
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    out->emplace(std::string((*q)->Text(0)), TotalsAt(**q, 1));
  }
}

// Sites of whole ten minutes from `from` on: the window's rows in time
// order (where the file has their index) until every active site's first
// row was met or the walk grew too long, then one look-up for each site not
// met.
Status WholeHours(sqlite::Conn& c, int64_t from, SiteMap* sites) {
  TextMap<SiteTotals> left;
  if (auto st = ActiveSites(c, from, &left); !st) return st;
  auto q = c.Prepare(kWindowRows);
  if (q) (*q)->Bind(1, kTallySite).Bind(2, from);
  const int64_t walk = q ? kWindowRowsASite * static_cast<int64_t>(left.size()) : 0;
  for (int64_t budget = walk; !left.empty() && budget > 0; budget--) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    auto it = left.find((*q)->Text(0));
    if (it == left.end()) continue;
    AddWindow(it->second, RowAt(**q, 1), &(*sites)[it->first]);
    left.erase(it);
  }
  // In key order, as the look-ups then walk the key's pages in order and
  // find the last one's still in SQLite's cache.
  std::vector<std::pair<std::string_view, const SiteTotals*>> rest;
  rest.reserve(left.size());
  for (const auto& [name, t] : left) rest.emplace_back(name, &t);
  std::sort(rest.begin(), rest.end());
  for (const auto& [name, t] : rest) {
    if (auto st = SiteWindow(c, name, *t, from, sites); !st) return st;
  }
  return Ok();
}

// Sites of the query-log rows from `from` up to before `to`, all within
// one ten minutes.
Status PartHour(sqlite::Conn& c, int64_t from, int64_t to, const std::string& repeats, SiteMap* sites) {
  std::unordered_map<std::string, HourFigures> parts;
  if (auto st = ReadSiteRows(c, from, to, repeats, &parts); !st) return st;
  const int64_t slot = SlotOf(from);
  for (const auto& [site, p] : parts) {
    SiteAcc& s = (*sites)[site];
    s.u.Lookups += p.a;
    s.u.Blocked += p.b;
    s.u.ActiveMinutes += std::popcount(p.am);
    s.u.BlockedMinutes += std::popcount(p.bm);
    s.Seen(slot, p.am | p.bm);
  }
  return Ok();
}

// The oldest time the query log holds; false when it is empty.
Result<bool> Oldest(sqlite::Conn& c, int64_t* ts) {
  auto q = c.Prepare("SELECT min(ts) FROM queries");
  if (!q) return Fail(q.error());
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (!*row || (*q)->IsNull(0)) return false;
  *ts = (*q)->Int(0);
  return true;
}


// Where a window's sites are read from: the query log's part of ten
// minutes at the window's start, and the tallies' whole ten minutes from
// `whole` on. Rows the query log no longer holds (past the row cap) are
// not counted, as a read of the log would not count them.
struct SiteSpan {
  bool any = false;  // the query log holds rows
  int64_t whole = 0;
  SiteMap part;
};

Status Span(sqlite::Conn& c, int64_t cutoff, const std::string& repeats, SiteSpan* out) {
  int64_t oldest = 0;
  auto any = Oldest(c, &oldest);
  if (!any) return Fail(any.error());
  out->any = *any;
  if (!*any) return Ok();
  // A window from the oldest row on takes the oldest row's ten minutes
  // whole: the tallies hold of them what the log holds, as pruning
  // recounts them.
  if (cutoff <= oldest) {
    out->whole = SlotOf(oldest);
    return Ok();
  }
  out->whole = (cutoff + kSlotMillis - 1) / kSlotMillis;
  if (out->whole * kSlotMillis == cutoff) return Ok();
  return PartHour(c, cutoff, out->whole * kSlotMillis, repeats, &out->part);
}

bool Empty(const SiteAcc& s) { return s.first == std::numeric_limits<int64_t>::max(); }

SiteUsage Done(std::string site, SiteAcc s) {
  s.u.Site = std::move(site);
  s.u.First = Time::Unix(s.first * 60);
  s.u.Last = Time::Unix(s.last * 60);
  return std::move(s.u);
}

using TopSites = Best<SiteUsage, MoreActive>;

// About how many rows of the index by time, read in its order, cost what
// a step of the walk by minutes costs: a look-up at random down a key.
constexpr int64_t kRowsALookUp = 3;
// The steps down the most active taken before the two walks' costs are
// weighed: enough to fill a list of 25 with sites of the window.
constexpr int kFirstSteps = 50;
// The sites with at least so many minutes over everything kept (?1), up
// to a count (?2): the steps left to the walk down the most active when
// its list needs that many, counted only as far as they could be the
// cheaper way.
constexpr const char* kSitesWithMinutes =
    "SELECT count(*) FROM (SELECT 1 FROM tally_totals INDEXED BY tally_totals_minutes "
    "WHERE kind = 2 AND am + bm >= ?1 LIMIT ?2)";

int64_t MinutesOf(const SiteUsage& u) { return u.ActiveMinutes + u.BlockedMinutes; }

constexpr const char* kSiteTotals =
    "SELECT a, b, am, bm, last_hour, last_bits FROM tally_totals WHERE kind = 2 AND name = ?1";

// A site met by a walk: its first row of the window (none for a site of
// the part alone) and its minutes in the window so far.
struct Met {
  FirstRow first;
  int64_t minutes = 0;
};
using MetMap = TextMap<Met>;

// The list from the sites met: those with at least `least` minutes (the
// n-th most of all), ties included, are looked up for their totals, which
// give their lookups and blocks, and ranked.
Result<std::vector<SiteUsage>> RankMet(sqlite::Conn& c, const MetMap& met, const SiteSpan& span, size_t n,
                                       int64_t least) {
  TopSites top(n);
  for (const auto& [site, m] : met) {
    if (m.minutes < least) continue;
    SiteAcc s;
    if (auto p = span.part.find(site); p != span.part.end()) s = p->second;
    if (m.first.bits != 0) {
      auto total = c.Prepare(kSiteTotals);
      if (!total) return Fail(total.error());
      (*total)->Bind(1, site);
      auto found = (*total)->Step();
      if (!found) return Fail(found.error());
      if (*found) AddWindow(TotalsAt(**total, 0), m.first, &s);
    }
    if (!Empty(s)) top.Offer(Done(site, std::move(s)));
  }
  return top.Sorted();
}

// The sites by their minutes over everything kept, the most first, from
// the index that orders them so and holds the minutes (of the sites' rows
// alone, so the kind is written out as the index's condition is). Named,
// so that a file an older engine left without that index fails to prepare
// it.
constexpr const char* kSitesByMinutes =
    "SELECT name, am, bm FROM tally_totals INDEXED BY tally_totals_minutes WHERE kind = 2 ORDER BY am + bm DESC";

// The walk from the most active down, a site a step with one look-up of
// its first row in the window: a site's minutes in any window are at most
// its minutes over everything kept, so once those fall below the n-th
// most of the window so far, no site after it can enter.
class ByMinutes {
 public:
  ByMinutes(sqlite::Conn& c, sqlite::Stmt& walk, const SiteSpan& span, size_t n)
      : c_(c), walk_(walk), span_(span), n_(n) {}

  Result<bool> Step() {
    auto row = walk_.Step();
    if (!row) return Fail(row.error());
    if (!*row) return true;
    const int64_t all = walk_.Int(1) + walk_.Int(2);
    if (all < Least()) return true;
    const std::string_view name = walk_.Text(0);
    Met m;
    if (auto p = span_.part.find(name); p != span_.part.end()) m.minutes = MinutesOf(p->second.u);
    auto first = c_.Prepare(kFirstInWindow);
    if (!first) return Fail(first.error());
    (*first)->Bind(1, kTallySite).Bind(2, name).Bind(3, span_.whole);
    auto found = (*first)->Step();
    if (!found) return Fail(found.error());
    if (*found) {
      m.first = RowAt(**first, 0);
      m.minutes += all - m.first.am - m.first.bm;
    }
    if (m.minutes == 0) return false;
    met_.emplace(std::string(name), m);
    least_.push(m.minutes);
    if (least_.size() > n_) least_.pop();
    return false;
  }

  Result<std::vector<SiteUsage>> Sorted() { return RankMet(c_, met_, span_, n_, Least()); }
  // The fewest minutes a site needs to enter the list so far; 0 until it
  // is full.
  int64_t Least() const { return least_.size() < n_ ? 0 : least_.top(); }

 private:
  sqlite::Conn& c_;
  sqlite::Stmt& walk_;
  const SiteSpan& span_;
  size_t n_;
  MetMap met_;
  // The n most minutes met, the fewest on top.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> least_;
};

// The window's rows in time order (from ?1 on), read from the tallies'
// index by time alone: a site's minutes are its rows' minutes, and its
// first row met is its first in the window.
constexpr const char* kSiteRowsInTime =
    "SELECT name, hour, am, bm, before_a, before_b, before_am, before_bm FROM tally_hours "
    "INDEXED BY tally_hours_window WHERE kind = 2 AND hour >= ?1 ORDER BY hour";

// The walk of the window's ten minutes in time order, a row a step in the
// index's order, without a look-up: it counts each site's minutes and
// keeps its first row. It has the list when the window's rows end.
class ByTime {
 public:
  ByTime(sqlite::Conn& c, sqlite::Stmt& rows, const SiteSpan& span, size_t n)
      : c_(c), rows_(rows), span_(span), n_(n) {}

  Result<bool> Step() {
    auto row = rows_.Step();
    if (!row) return Fail(row.error());
    if (!*row) return true;
    const std::string_view name = rows_.Text(0);
    const auto am = static_cast<uint64_t>(rows_.Int(2)), bm = static_cast<uint64_t>(rows_.Int(3));
    auto it = met_.find(name);
    if (it == met_.end()) {
      const FirstRow first{rows_.Int(1), am | bm, rows_.Int(4), rows_.Int(5), rows_.Int(6), rows_.Int(7)};
      it = met_.emplace(std::string(name), Met{first, 0}).first;
    }
    it->second.minutes += std::popcount(am) + std::popcount(bm);
    return false;
  }

  Result<std::vector<SiteUsage>> Sorted() {
    for (const auto& [site, p] : span_.part) {
      met_.try_emplace(site).first->second.minutes += MinutesOf(p.u);
    }
    std::vector<int64_t> minutes;
    minutes.reserve(met_.size());
    for (const auto& [site, m] : met_) minutes.push_back(m.minutes);
    const size_t nth = std::min(n_, minutes.size());
    if (nth == 0) return std::vector<SiteUsage>{};
    std::nth_element(minutes.begin(), minutes.begin() + static_cast<ptrdiff_t>(nth - 1), minutes.end(),
                     std::greater<>());
    return RankMet(c_, met_, span_, n_, minutes[nth - 1]);
  }

 private:
  sqlite::Conn& c_;
  sqlite::Stmt& rows_;
  const SiteSpan& span_;
  size_t n_;
  MetMap met_;
};

// Steps a walk until it has the list.
template <typename Walk>
Status Finish(Walk& w) {
  for (;;) {
    auto done = w.Step();
    if (!done) return Fail(done.error());
    if (*done) return Ok();
  }
}

// Whether the walk down the most active is the cheaper way to the list,
// and then takes it to the end. Its first steps give the fewest minutes a
// site needs to enter, which bounds the steps left: the sites with that
// many over everything kept. The walk in time order takes a row for each
// site and ten minutes of the window, at most the window's lookups; about
// half of them on a long tail, where most sites are looked up once in ten
// minutes.
Result<bool> WalkDown(sqlite::Conn& c, ByMinutes& byMinutes, int64_t whole) {
  for (int i = 0; i < kFirstSteps; i++) {
    auto done = byMinutes.Step();
    if (!done) return Fail(done.error());
    if (*done) return true;
  }
  auto lookups = HourSums(c, whole * kSlotMillis / kHourMillis, std::numeric_limits<int64_t>::max());
  if (!lookups) return Fail(lookups.error());
  const int64_t budget = lookups->first / 2 / kRowsALookUp;
  auto left = c.Prepare(kSitesWithMinutes);
  if (!left) return Fail(left.error());
  (*left)->Bind(1, byMinutes.Least()).Bind(2, budget + 1);
  auto row = (*left)->Step();
  if (!row) return Fail(row.error());
  if (!*row || (*left)->Int(0) > budget) return false;
  if (auto st = Finish(byMinutes); !st) return Fail(st.error());
  return true;
}

}  // namespace

bool MoreActive::operator()(const SiteUsage& a, const SiteUsage& b) const {
  const int64_t ma = MinutesOf(a), mb = MinutesOf(b);
  if (ma != mb) return ma > mb;
  const int64_t ca = a.Lookups + a.Blocked, cb = b.Lookups + b.Blocked;
  if (ca != cb) return ca > cb;
  return a.Site < b.Site;
}

Result<std::vector<SiteUsage>> SitesFrom(sqlite::Conn& c, int64_t cutoff, const std::string& repeats) {
  const OneRead together(c);
  SiteSpan span;
  if (auto st = Span(c, cutoff, repeats, &span); !st) return Fail(st.error());
  if (!span.any) return std::vector<SiteUsage>{};
  SiteMap& sites = span.part;
  if (auto st = WholeHours(c, span.whole, &sites); !st) return Fail(st.error());
  std::vector<SiteUsage> out;
  out.reserve(sites.size());
  for (auto& [site, s] : sites) out.push_back(Done(site, std::move(s)));
  return out;
}

Result<std::vector<SiteUsage>> TopSitesFrom(sqlite::Conn& c, int64_t cutoff, const std::string& repeats, int n) {
  if (n <= 0) return SitesFrom(c, cutoff, repeats);
  auto walk = c.Prepare(kSitesByMinutes);
  auto rows = c.Prepare(kSiteRowsInTime);
  // A file an older engine left without either index: every site.
  if (!walk || !rows) return SitesFrom(c, cutoff, repeats);
  const OneRead together(c);
  SiteSpan span;
  if (auto st = Span(c, cutoff, repeats, &span); !st) return Fail(st.error());
  if (!span.any) return std::vector<SiteUsage>{};
  (*rows)->Bind(1, span.whole);
  ByMinutes byMinutes(c, **walk, span, static_cast<size_t>(n));
  auto down = WalkDown(c, byMinutes, span.whole);
  if (!down) return Fail(down.error());
  if (*down) return byMinutes.Sorted();
  ByTime byTime(c, **rows, span, static_cast<size_t>(n));
  if (auto st = Finish(byTime); !st) return Fail(st.error());
  return byTime.Sorted();
}

}  // namespace brisel::store
