// The reads of the tallies: a few rows a hour for the counts and lists,
// the blocked names walked from the most blocked down with a look-up each
// until no later name can enter the top list, and for the sites their
// first rows of the window walked in time order.
#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>

#include "internal/base/hashing.h"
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
using SiteMap = std::unordered_map<std::string, SiteAcc>;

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

// Adds one site's whole ten minutes: its totals less the "before" figures
// of its first row in the window, read by f from column `at` on as hour,
// minutes, then the four "before" figures.
void AddWindow(std::string_view name, const SiteTotals& t, const sqlite::Stmt& f, int at, SiteMap* sites) {
  SiteAcc& s = (*sites)[std::string(name)];
  s.u.Lookups += t.a - f.Int(at + 2);
  s.u.Blocked += t.b - f.Int(at + 3);
  s.u.ActiveMinutes += t.am - f.Int(at + 4);
  s.u.BlockedMinutes += t.bm - f.Int(at + 5);
  s.Seen(f.Int(at), static_cast<uint64_t>(f.Int(at + 1)));
  s.Seen(t.lastSlot, t.lastBits);
}

// One site's whole ten minutes from `from` on, by a look-up of its first
// row in the window.
Status SiteWindow(sqlite::Conn& c, std::string_view name, const SiteTotals& t, int64_t from, SiteMap* sites) {
  auto first = c.Prepare(kFirstInWindow);
  if (!first) return Fail(first.error());
  (*first)->Bind(1, kTallySite).Bind(2, name).Bind(3, from);
  auto row = (*first)->Step();
  if (!row) return Fail(row.error());
  if (*row) AddWindow(name, t, **first, 0, sites);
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
    const sqlite::Stmt& r = **q;
    out->emplace(std::string(r.Text(0)),
                 SiteTotals{r.Int(1), r.Int(2), r.Int(3), r.Int(4), r.Int(5), static_cast<uint64_t>(r.Int(6))});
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
    AddWindow(it->first, it->second, **q, 1, sites);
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

// Holds one read transaction over a read of several statements: they all
// see the same batches, and share the journal's locks instead of each
// statement taking and leaving them (a few system calls each, paid again
// for every site looked up one by one).
class OneRead {
 public:
  explicit OneRead(sqlite::Conn& c) : c_(c), open_(c.Exec("BEGIN").has_value()) {}
  ~OneRead() {
    if (open_) (void)c_.Exec("COMMIT");
  }
  OneRead(const OneRead&) = delete;
  OneRead& operator=(const OneRead&) = delete;

 private:
  sqlite::Conn& c_;
  bool open_;
};

// The blocked names by their counts over everything kept, the highest
// first, from the index that orders them so (of the blocked names' rows
// alone, so the kind is written out as the index's condition is), each
// with its blocks before its first hour in the window (from ?1 on; NULL
// when it has none there), looked up as the walk reaches it. Named, so
// that a file an older engine left without that index fails to prepare it.
constexpr const char* kBlockedByCount =
    "SELECT t.name, t.b, (SELECT before_b FROM tally_hours WHERE kind = 1 AND name = t.name AND hour >= ?1 "
    "ORDER BY hour LIMIT 1) FROM tally_totals AS t INDEXED BY tally_totals_count WHERE t.kind = 1 ORDER BY t.b DESC";

// The n names with the most blocks offered, most first and then by name,
// as the rollup's read orders them.
class TopCounts {
 public:
  explicit TopCounts(size_t n) : n_(n) {}

  // Whether a name of at most `count` blocks can no longer enter.
  bool Beyond(int64_t count) const { return heap_.size() == n_ && count < heap_.front().Count; }

  void Offer(std::string_view name, int64_t count) {
    if (heap_.size() == n_ && !Passes(count, name, heap_.front())) return;
    if (heap_.size() == n_) {
      std::pop_heap(heap_.begin(), heap_.end(), Ahead);
      heap_.pop_back();
    }
    heap_.push_back({std::string(name), count});
    std::push_heap(heap_.begin(), heap_.end(), Ahead);
  }

  std::vector<DomainCount> Sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), Ahead);
    return std::move(heap_);
  }

 private:
  static bool Passes(int64_t count, std::string_view name, const DomainCount& b) {
    return count > b.Count || (count == b.Count && name < b.Domain);
  }
  static bool Ahead(const DomainCount& a, const DomainCount& b) { return Passes(a.Count, a.Domain, b); }

  size_t n_;
  // The list so far, the last in line at the front.
  std::vector<DomainCount> heap_;
};

// The top blocked names of a file without the index by count: every
// blocked name's count in the window, sorted.
Result<std::vector<DomainCount>> EveryBlockedName(sqlite::Conn& c, int64_t from, int n) {
  // A name without an hour in the window has no first row: its n is NULL,
  // which sorts after every count and is skipped.
  auto q = c.Prepare(
      "SELECT t.name, t.b - (SELECT before_b FROM tally_hours WHERE kind = t.kind AND name = t.name "
      "AND hour >= ?2 ORDER BY hour LIMIT 1) AS n FROM tally_totals AS t "
      "WHERE t.kind = ?1 ORDER BY n DESC, t.name ASC LIMIT ?3");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, kTallyBlocked).Bind(2, from).Bind(3, clampLimit(n));
  std::vector<DomainCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    if ((*q)->IsNull(1)) continue;
    out.push_back({std::string((*q)->Text(0)), (*q)->Int(1)});
  }
}

}  // namespace

Status ReadSiteRows(sqlite::Conn& c, int64_t from, int64_t to, const std::string& repeats,
                    std::unordered_map<std::string, HourFigures>* out) {
  // Each name seen, with its site's figures: a row costs one look-up by
  // the text SQLite hands back, without a copy.
  TextMap<HourFigures*> siteOf;
  // repeats is one of two fixed texts ("repeats" or "0"), never outside input.
  auto q = c.Prepare("SELECT ts, domain, action = 'block', 1 + " + repeats +
                     " FROM queries WHERE ts >= ?1 AND ts < ?2 AND domain <> ''");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, to);
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    const std::string_view domain = (*q)->Text(1);
    auto it = siteOf.find(domain);
    if (it == siteOf.end()) it = siteOf.emplace(std::string(domain), &(*out)[RegistrableDomain(domain)]).first;
    HourFigures& p = *it->second;
    const bool block = (*q)->Int(2) != 0;
    (block ? p.b : p.a) += (*q)->Int(3);
    (block ? p.bm : p.am) |= SlotBit((*q)->Int(0));
  }
}

Result<std::pair<int64_t, int64_t>> HourSums(sqlite::Conn& c, int64_t from, int64_t to) {
  auto q = c.Prepare(
      "SELECT coalesce(sum(total), 0), coalesce(sum(blocked), 0) FROM hour_counts WHERE hour >= ?1 AND hour < ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, to);
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair{(*q)->Int(0), (*q)->Int(1)};
}

Result<std::map<int64_t, std::pair<uint64_t, uint64_t>>> HourRows(sqlite::Conn& c, int64_t from, bool rollup) {
  auto q = c.Prepare(rollup ? "SELECT hour, sum(count), sum(CASE WHEN action = 'block' THEN count ELSE 0 END) "
                              "FROM rollup WHERE hour >= ?1 GROUP BY hour"
                            : "SELECT hour, total, blocked FROM hour_counts WHERE hour >= ?1");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from);
  std::map<int64_t, std::pair<uint64_t, uint64_t>> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out[(*q)->Int(0)] = {static_cast<uint64_t>((*q)->Int(1)), static_cast<uint64_t>((*q)->Int(2))};
  }
}

Result<std::vector<DomainCount>> TopBlockedFrom(sqlite::Conn& c, int64_t from, int n) {
  auto walk = c.Prepare(kBlockedByCount);
  if (!walk) return EveryBlockedName(c, from, n);
  (*walk)->Bind(1, from);
  TopCounts top(static_cast<size_t>(clampLimit(n)));
  for (;;) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    // A name's count in any window is at most its count over everything
    // kept: once that falls below the last of a full list, no name after
    // it can enter.
    if (!*row || top.Beyond((*walk)->Int(1))) break;
    if (!(*walk)->IsNull(2)) top.Offer((*walk)->Text(0), (*walk)->Int(1) - (*walk)->Int(2));
  }
  return top.Sorted();
}

Result<std::vector<ListCount>> TopListsFrom(sqlite::Conn& c, int64_t from, int n) {
  auto q = c.Prepare(
      "SELECT list_id, list, sum(count) AS n FROM list_hours WHERE hour >= ?1 "
      "GROUP BY list_id, list ORDER BY n DESC, list ASC LIMIT ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, clampLimit(n));
  std::vector<ListCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back({std::string((*q)->Text(1)), (*q)->Int(2), (*q)->Int(0)});
  }
}

Result<std::vector<SiteUsage>> SitesFrom(sqlite::Conn& c, int64_t cutoff, const std::string& repeats) {
  const OneRead together(c);
  int64_t oldest = 0;
  auto any = Oldest(c, &oldest);
  if (!any) return Fail(any.error());
  if (!*any) return std::vector<SiteUsage>{};
  // Rows the query log no longer holds (past the row cap) are not counted,
  // as a read of the log would not count them.
  const int64_t from = std::max(cutoff, oldest);
  const int64_t whole = (from + kSlotMillis - 1) / kSlotMillis;
  SiteMap sites;
  if (whole * kSlotMillis > from) {
    if (auto st = PartHour(c, from, whole * kSlotMillis, repeats, &sites); !st) return Fail(st.error());
  }
  if (auto st = WholeHours(c, whole, &sites); !st) return Fail(st.error());
  std::vector<SiteUsage> out;
  out.reserve(sites.size());
  for (auto& [site, s] : sites) {
    s.u.Site = site;
    s.u.First = Time::Unix(s.first * 60);
    s.u.Last = Time::Unix(s.last * 60);
    out.push_back(std::move(s.u));
  }
  return out;
}

}  // namespace brisel::store
