// The usage screen's few most active sites of a window, read from the
// tallies by one of two walks, whichever the window's first figures say
// is cheaper: the sites from the most active over everything kept down,
// which ends soon when the window holds sites looked up often, and the
// window's ten minutes in time order, which ends soon when it holds few
// lookups. Either looks up the totals of only the sites that can enter the
// list, at its end.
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
#include "internal/store/tally_sites.h"
#include "internal/store/tally_windows.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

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
  // The kept window's sums, when one is near: a walk of the list alone.
  auto kept = WindowTopSites(c, span, static_cast<size_t>(n));
  if (!kept) return Fail(kept.error());
  if (*kept) return std::move(**kept);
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
