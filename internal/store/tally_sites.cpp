// Usage figures of every site of a window, read from the tallies: the
// sites active in it with their lookups, blocks and the minutes of each,
// by the walk of its ten minutes in time order; and the usage screen's
// order of sites. The most active alone are read in tally_top_sites.cpp.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/hashing.h"
#include "internal/store/read.h"
#include "internal/store/tally.h"
#include "internal/store/tally_sites.h"

namespace brisel::store {
namespace {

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

}  // namespace

Status Span(sqlite::Conn& c, int64_t cutoff, const std::string& repeats, SiteSpan* out) {
  int64_t oldest = 0;
  auto any = Oldest(c, &oldest);
  if (!any) return Fail(any.error());
  out->any = *any;
  if (!*any) return Ok();
  out->oldest = SlotOf(oldest);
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

}  // namespace brisel::store
