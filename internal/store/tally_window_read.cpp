// The reads of the windows' sums: the kept window nearest the one asked,
// the difference between them read from tally_hours (and the query log's
// part of ten minutes at the start), and the top list walked down the
// window's index by the list's order until no name further down can enter
// it by its kept sums; the names the difference raises are looked up.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/hashing.h"
#include "internal/store/best.h"
#include "internal/store/tally.h"
#include "internal/store/tally_sites.h"
#include "internal/store/tally_windows.h"

namespace brisel::store {
namespace {

// How far from a kept window's start a read's may lie, and the rows of
// tally_hours it mends the kept window with, at most: a few ten minutes
// of a busy machine. Past either (the engine stopped a while ago, or a
// window far from every kept one) the read takes the long way, which for
// a window far from these is as quick.
constexpr int64_t kMostMendSlots = 12;
constexpr int64_t kMostMendHours = 2;
constexpr int64_t kMostMendRows = 20'000;

// The kept window of kind nearest a start; false when none is kept. The
// tallies hold no unit before `floor` (the oldest row's), so a window
// starting earlier holds what one starting there would.
Result<bool> Nearest(sqlite::Conn& c, int64_t kind, int64_t from, int64_t floor, KeptWindows::One* out) {
  // A file an older engine left has no windows: read the long way.
  auto q = c.Prepare(
      "SELECT win, from_unit FROM window_ranges WHERE kind = ?1 ORDER BY abs(max(from_unit, ?3) - ?2), from_unit "
      "LIMIT 1");
  if (!q) return false;
  (*q)->Bind(1, kind).Bind(2, from).Bind(3, floor);
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (*row) *out = {(*q)->Int(0), kind, (*q)->Int(1)};
  return *row;
}

// What the window asked differs by from the kept one, per name.
using Mends = TextMap<WindowFigures>;

WindowFigures* At(Mends* m, std::string_view name) {
  auto it = m->find(name);
  if (it == m->end()) it = m->emplace(std::string(name), WindowFigures{}).first;
  return &it->second;
}

// The units between the kept window's start (no earlier than floor) and
// the one asked: taken out when the kept one starts earlier, added when it
// starts later. False when they are more than a read mends.
Result<bool> MendUnits(sqlite::Conn& c, KeptWindows::One kept, int64_t from, int64_t floor, Mends* out) {
  kept.from = std::max(kept.from, floor);
  if (kept.from == from) return true;
  const int64_t most = kept.kind == kTallySite ? kMostMendSlots : kMostMendHours;
  if (std::max(kept.from, from) - std::min(kept.from, from) > most) return false;
  const int64_t sign = kept.from < from ? -1 : 1;
  auto q = c.Prepare(
      "SELECT name, a, b, am, bm FROM tally_hours WHERE kind = ?1 AND hour >= ?2 AND hour < ?3 LIMIT ?4");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, kept.kind).Bind(2, std::min(kept.from, from)).Bind(3, std::max(kept.from, from));
  (*q)->Bind(4, kMostMendRows + 1);
  for (int64_t rows = 0;; rows++) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return true;
    if (rows == kMostMendRows) return false;
    *At(out, (*q)->Text(0)) += UnitFigures(**q, 1, sign);
  }
}

WindowFigures Plus(WindowFigures kept, const Mends& mends, std::string_view name) {
  if (auto it = mends.find(name); it != mends.end()) kept += it->second;
  return kept;
}

// The names a mend could lift into the list, which the walk did not meet:
// looked up by key. The walk stops where the kept sums alone can no
// longer enter the list; a name after that point enters only by a gain,
// and each name that gains is here.
template <typename OfferFn>
Status OfferGainers(sqlite::Conn& c, int64_t win, const Mends& mends, const TextSet& met, OfferFn offer) {
  for (const auto& [name, d] : mends) {
    if (met.contains(name) || (d.a <= 0 && d.b <= 0 && d.am <= 0 && d.bm <= 0)) continue;
    auto q = c.Prepare("SELECT a, b, am, bm FROM window_sums WHERE win = ?1 AND name = ?2");
    if (!q) return Fail(q.error());
    (*q)->Bind(1, win).Bind(2, name);
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    WindowFigures kept;
    if (*row) kept = {(*q)->Int(0), (*q)->Int(1), (*q)->Int(2), (*q)->Int(3)};
    kept += d;
    offer(name, kept);
  }
  return Ok();
}

using TopSites = Best<SiteUsage, MoreActive>;

SiteUsage Ranked(std::string_view name, const WindowFigures& f) {
  SiteUsage u;
  u.Site = std::string(name);
  u.Lookups = f.a;
  u.Blocked = f.b;
  u.ActiveMinutes = f.am;
  u.BlockedMinutes = f.bm;
  return u;
}

// A listed site's first and last minutes: those of the part at the
// window's start, of its first ten minutes in the window and of its newest.
Status Stamp(sqlite::Conn& c, const SiteSpan& span, SiteUsage* u) {
  SiteAcc s;
  if (auto p = span.part.find(u->Site); p != span.part.end()) s = p->second;
  auto first = c.Prepare(kFirstInWindow);
  if (!first) return Fail(first.error());
  (*first)->Bind(1, kTallySite).Bind(2, u->Site).Bind(3, span.whole);
  auto found = (*first)->Step();
  if (!found) return Fail(found.error());
  if (*found) {
    const FirstRow f = RowAt(**first, 0);
    s.Seen(f.slot, f.bits);
    auto total = c.Prepare(kSiteTotals);
    if (!total) return Fail(total.error());
    (*total)->Bind(1, u->Site);
    auto row = (*total)->Step();
    if (!row) return Fail(row.error());
    if (*row) {
      const SiteTotals t = TotalsAt(**total, 0);
      s.Seen(t.lastSlot, t.lastBits);
    }
  }
  std::string site = std::move(u->Site);
  s.u = std::move(*u);
  *u = Done(std::move(site), std::move(s));
  return Ok();
}

// The walk down a site window's index, in the usage screen's order.
constexpr const char* kSitesInOrder =
    "SELECT name, a, b, am, bm FROM window_sums INDEXED BY window_sums_active WHERE win = ?1 AND win >= 2 "
    "ORDER BY am + bm DESC, a + b DESC, name";
// The walk down the blocked names' window, in the dashboard's order.
constexpr const char* kBlockedInOrder =
    "SELECT name, b FROM window_sums INDEXED BY window_sums_blocked WHERE win = 1 ORDER BY b DESC, name";

}  // namespace

Result<std::optional<std::vector<SiteUsage>>> WindowTopSites(sqlite::Conn& c, const SiteSpan& span, size_t n) {
  using Out = std::optional<std::vector<SiteUsage>>;
  KeptWindows::One kept{};
  auto any = Nearest(c, kTallySite, span.whole, span.oldest, &kept);
  if (!any) return Fail(any.error());
  if (!*any || kept.win < 2) return Out();
  Mends mends;
  auto near = MendUnits(c, kept, span.whole, span.oldest, &mends);
  if (!near) return Fail(near.error());
  if (!*near) return Out();
  for (const auto& [site, p] : span.part) {
    *At(&mends, site) += {p.u.Lookups, p.u.Blocked, p.u.ActiveMinutes, p.u.BlockedMinutes};
  }
  TopSites top(n);
  TextSet met;
  const auto offer = [&](std::string_view name, const WindowFigures& f) {
    if (f.a + f.b > 0) top.Offer(Ranked(name, f));
  };
  auto walk = c.Prepare(kSitesInOrder);
  if (!walk) return Fail(walk.error());
  (*walk)->Bind(1, kept.win);
  for (;;) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const std::string_view name = (*walk)->Text(0);
    const WindowFigures f{(*walk)->Int(1), (*walk)->Int(2), (*walk)->Int(3), (*walk)->Int(4)};
    // Neither this site nor any after it in the index's order can enter
    // by its kept sums; those that gain are offered below.
    if (top.Full() && !MoreActive{}(Ranked(name, f), top.Last())) break;
    met.insert(std::string(name));
    offer(name, Plus(f, mends, name));
  }
  if (auto st = OfferGainers(c, kept.win, mends, met, offer); !st) return Fail(st.error());
  std::vector<SiteUsage> out = top.Sorted();
  for (SiteUsage& u : out) {
    if (auto st = Stamp(c, span, &u); !st) return Fail(st.error());
  }
  return Out(std::move(out));
}

Result<std::optional<std::vector<DomainCount>>> WindowTopBlocked(sqlite::Conn& c, int64_t from, size_t n) {
  using Out = std::optional<std::vector<DomainCount>>;
  KeptWindows::One kept{};
  constexpr int64_t kNoFloor = std::numeric_limits<int64_t>::min();
  auto any = Nearest(c, kTallyBlocked, from, kNoFloor, &kept);
  if (!any) return Fail(any.error());
  if (!*any || kept.win != 1) return Out();
  Mends mends;
  auto near = MendUnits(c, kept, from, kNoFloor, &mends);
  if (!near) return Fail(near.error());
  if (!*near) return Out();
  struct MoreBlocked {
    bool operator()(const DomainCount& a, const DomainCount& b) const {
      return a.Count > b.Count || (a.Count == b.Count && a.Domain < b.Domain);
    }
  };
  Best<DomainCount, MoreBlocked> top(n);
  TextSet met;
  const auto offer = [&](std::string_view name, const WindowFigures& f) {
    if (f.b > 0) top.Offer({std::string(name), f.b});
  };
  auto walk = c.Prepare(kBlockedInOrder);
  if (!walk) return Fail(walk.error());
  for (;;) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const std::string_view name = (*walk)->Text(0);
    const WindowFigures f{0, (*walk)->Int(1), 0, 0};
    if (top.Full() && !MoreBlocked{}({std::string(name), f.b}, top.Last())) break;
    met.insert(std::string(name));
    offer(name, Plus(f, mends, name));
  }
  if (auto st = OfferGainers(c, kept.win, mends, met, offer); !st) return Fail(st.error());
  return Out(top.Sorted());
}

}  // namespace brisel::store
