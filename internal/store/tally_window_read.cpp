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
#include "internal/store/writer.h"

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
// How far a walk goes past the names its kept sums could still lift into
// the list, so that the names a mend lifts need a look-up only when they
// gain more than the distance from where the walk stopped: an index row a
// step, far cheaper than a look-up.
constexpr int64_t kMostExtraSteps = 5'000;
// How many names a walk down a window that starts earlier than the one
// asked looks up for their own figures before the read goes another way:
// a window with a head of busy sites ends its walk within a few hundred,
// and on a flat history, where the bound it takes from the kept window
// stops nothing, the walk would cost more than the long way it spares.
constexpr int64_t kMostExactSteps = 500;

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

// The kept window of kind that starts latest at or before `from`: it holds
// every unit of the window asked, and more; false when none does.
Result<bool> Covering(sqlite::Conn& c, int64_t kind, int64_t from, KeptWindows::One* out) {
  auto q = c.Prepare(
      "SELECT win, from_unit FROM window_ranges WHERE kind = ?1 AND from_unit <= ?2 ORDER BY from_unit DESC LIMIT 1");
  if (!q) return false;
  (*q)->Bind(1, kind).Bind(2, from);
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

// Where a walk down a window's index stopped: every name it did not meet
// comes after that point, so its kept figure (minutes, or blocks) is at
// most `at`; none when the walk met every name of the window.
struct Stop {
  bool walkedAll = true;
  int64_t at = 0;
};

// The names a mend could lift into the list, which the walk did not meet:
// looked up by key. The walk stops where the kept sums alone can no
// longer enter the list; a name after that point enters only by a gain,
// and each name that gains is here. canEnter(at, d) says whether a name
// kept at no more than `at` that gains d could still enter; after a walk
// of every name, a name not met has no kept sums to look up.
template <typename OfferFn, typename CanEnterFn>
Status OfferGainers(sqlite::Conn& c, int64_t win, const Mends& mends, const TextSet& met, const Stop& stop,
                    CanEnterFn canEnter, OfferFn offer) {
  // In key order, so the look-ups walk the window's pages in order.
  std::vector<std::pair<std::string_view, const WindowFigures*>> order;
  for (const auto& [name, d] : mends) {
    if (met.contains(name) || (d.a <= 0 && d.b <= 0 && d.am <= 0 && d.bm <= 0)) continue;
    if (stop.walkedAll) {
      offer(name, d);
      continue;
    }
    if (canEnter(stop.at, d)) order.emplace_back(name, &d);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [name, dp] : order) {
    const WindowFigures& d = *dp;
    // The list's last may have risen meanwhile.
    if (!canEnter(stop.at, d)) continue;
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

// The most a mend raises any one name's minutes (or blocks).
int64_t MostGain(const Mends& mends, bool blocks) {
  int64_t most = 0;
  for (const auto& [name, d] : mends) most = std::max(most, blocks ? d.b : d.am + d.bm);
  return most;
}

// A site's own figures of the window: its whole ten minutes from
// span.whole on, by a look-up of its first row there and one of its
// totals, and its part at the start.
Result<SiteAcc> ExactSite(sqlite::Conn& c, const SiteSpan& span, std::string_view site) {
  SiteAcc s;
  if (auto p = span.part.find(site); p != span.part.end()) s = p->second;
  auto first = c.Prepare(kFirstInWindow);
  if (!first) return Fail(first.error());
  (*first)->Bind(1, kTallySite).Bind(2, site).Bind(3, span.whole);
  auto found = (*first)->Step();
  if (!found) return Fail(found.error());
  if (!*found) return s;
  const FirstRow f = RowAt(**first, 0);
  auto total = c.Prepare(kSiteTotals);
  if (!total) return Fail(total.error());
  (*total)->Bind(1, site);
  auto row = (*total)->Step();
  if (!row) return Fail(row.error());
  if (*row) AddWindow(TotalsAt(**total, 0), f, &s);
  return s;
}

// A site's figures of its units from `from` up to before `to`, times -1:
// what its kept sums of a window starting at `from` hold beyond the
// window asked, which starts at `to`.
constexpr const char* kUnitsBetween =
    "SELECT a, b, am, bm FROM tally_hours WHERE kind = 2 AND name = ?1 AND hour >= ?2 AND hour < ?3";

// The most active sites from a kept window that starts earlier than the
// one asked (a machine that was off, a read while the writer moves the
// window on): its sums are at least each site's own, so the walk down its
// order stops where the kept minutes and the most the part at the start
// adds fall below the list's last. Each site walked loses what it has
// between the two starts (one look-up down its key) and gains its part.
// Nothing when the walk grows too long.
Result<std::optional<std::vector<SiteUsage>>> CoveredTopSites(sqlite::Conn& c, const SiteSpan& span,
                                                              const KeptWindows::One& kept, size_t n) {
  using Out = std::optional<std::vector<SiteUsage>>;
  int64_t mostPart = 0;
  for (const auto& [site, p] : span.part) mostPart = std::max(mostPart, MinutesOf(p.u));
  TopSites top(n);
  TextSet met;
  const auto offer = [&](std::string_view name, const WindowFigures& f) {
    if (f.a + f.b > 0) top.Offer(Ranked(name, f));
  };
  const auto partOf = [&](std::string_view site) {
    auto p = span.part.find(site);
    if (p == span.part.end()) return WindowFigures{};
    return WindowFigures{p->second.u.Lookups, p->second.u.Blocked, p->second.u.ActiveMinutes,
                         p->second.u.BlockedMinutes};
  };
  const auto below = [&](int64_t minutes) { return top.Full() && minutes < MinutesOf(top.Last()); };
  // Nothing looked up from the window's whole ten minutes on (a day begun
  // while the machine was off): the part at the start is all there is,
  // where a walk would look up every site the kept window holds.
  auto since = c.Prepare("SELECT 1 FROM tally_hours WHERE kind = 2 AND hour >= ?1 LIMIT 1");
  if (!since) return Fail(since.error());
  (*since)->Bind(1, span.whole);
  auto any = (*since)->Step();
  if (!any) return Fail(any.error());
  Stop stop;
  if (*any) {
    auto walk = c.Prepare(kSitesInOrder);
    if (!walk) return Fail(walk.error());
    (*walk)->Bind(1, kept.win);
    for (int64_t steps = 0;; steps++) {
      auto row = (*walk)->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      const std::string_view name = (*walk)->Text(0);
      WindowFigures f{(*walk)->Int(1), (*walk)->Int(2), (*walk)->Int(3), (*walk)->Int(4)};
      if (below(f.am + f.bm + mostPart)) {
        stop = {false, f.am + f.bm};
        break;
      }
      if (steps == kMostExactSteps) return Out();
      if (kept.from < span.whole) {
        auto between = c.Prepare(kUnitsBetween);
        if (!between) return Fail(between.error());
        (*between)->Bind(1, name).Bind(2, kept.from).Bind(3, span.whole);
        for (;;) {
          auto unit = (*between)->Step();
          if (!unit) return Fail(unit.error());
          if (!*unit) break;
          f += UnitFigures(**between, 0, -1);
        }
      }
      f += partOf(name);
      offer(name, f);
      met.insert(std::string(name));
    }
  }
  for (const auto& [site, p] : span.part) {
    if (met.contains(site)) continue;
    // Not in the kept window at all: the part is all it has.
    if (stop.walkedAll) {
      offer(site, partOf(site));
      continue;
    }
    if (below(stop.at + MinutesOf(p.u))) continue;
    auto s = ExactSite(c, span, site);
    if (!s) return Fail(s.error());
    offer(site, {s->u.Lookups, s->u.Blocked, s->u.ActiveMinutes, s->u.BlockedMinutes});
  }
  std::vector<SiteUsage> out = top.Sorted();
  for (SiteUsage& u : out) {
    if (auto st = Stamp(c, span, &u); !st) return Fail(st.error());
  }
  return Out(std::move(out));
}

// The most active sites from the kept window nearest the one asked, its
// sums mended by the units between and the part at the start. The walk
// goes on a little past the point where the kept sums alone could still
// enter, while a mend could lift a site after it, so that the sites the
// mends lift which the walk did not meet are mostly too far down to be
// looked up. Nothing when the kept window is not near enough.
Result<std::optional<std::vector<SiteUsage>>> MendedTopSites(sqlite::Conn& c, const SiteSpan& span, size_t n) {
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
  const int64_t mostGain = MostGain(mends, false);
  TopSites top(n);
  TextSet met;
  const auto offer = [&](std::string_view name, const WindowFigures& f) {
    if (f.a + f.b > 0) top.Offer(Ranked(name, f));
  };
  auto walk = c.Prepare(kSitesInOrder);
  if (!walk) return Fail(walk.error());
  (*walk)->Bind(1, kept.win);
  Stop stop;
  for (int64_t extra = 0;;) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const std::string_view name = (*walk)->Text(0);
    const WindowFigures f{(*walk)->Int(1), (*walk)->Int(2), (*walk)->Int(3), (*walk)->Int(4)};
    // Neither this site nor any after it in the index's order can enter
    // by its kept sums; past the most a mend adds, not even by a gain.
    if (top.Full() && !MoreActive{}(Ranked(name, f), top.Last())) {
      if (f.am + f.bm + mostGain < MinutesOf(top.Last()) || ++extra > kMostExtraSteps) {
        stop = {false, f.am + f.bm};
        break;
      }
    }
    met.insert(std::string(name));
    offer(name, Plus(f, mends, name));
  }
  const auto canEnter = [&](int64_t at, const WindowFigures& d) {
    return !top.Full() || at + d.am + d.bm >= MinutesOf(top.Last());
  };
  if (auto st = OfferGainers(c, kept.win, mends, met, stop, canEnter, offer); !st) return Fail(st.error());
  std::vector<SiteUsage> out = top.Sorted();
  for (SiteUsage& u : out) {
    if (auto st = Stamp(c, span, &u); !st) return Fail(st.error());
  }
  return Out(std::move(out));
}

// Most blocks first, then by name, as the rollup's read orders them.
struct BlockedAhead {
  bool operator()(const DomainCount& a, const DomainCount& b) const {
    return a.Count > b.Count || (a.Count == b.Count && a.Domain < b.Domain);
  }
};

// A blocked name's own blocks from the hour `from` on: its total less
// the blocks before its first hour there; none without an hour there.
constexpr const char* kBlockedFrom =
    "SELECT t.b - h.before_b FROM tally_totals AS t, "
    "(SELECT before_b FROM tally_hours WHERE kind = 1 AND name = ?1 AND hour >= ?2 ORDER BY hour LIMIT 1) AS h "
    "WHERE t.kind = 1 AND t.name = ?1";

// The most blocked names from the kept window of blocked names when it
// starts earlier than the window asked, as CoveredTopSites reads sites.
Result<std::optional<std::vector<DomainCount>>> CoveredTopBlocked(sqlite::Conn& c, int64_t from, size_t n) {
  using Out = std::optional<std::vector<DomainCount>>;
  KeptWindows::One kept{};
  auto covers = Covering(c, kTallyBlocked, from, &kept);
  if (!covers) return Fail(covers.error());
  if (!*covers || kept.win != 1) return Out();
  Best<DomainCount, BlockedAhead> top(n);
  auto walk = c.Prepare(kBlockedInOrder);
  if (!walk) return Fail(walk.error());
  for (int64_t steps = 0;; steps++) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    if (!*row || (top.Full() && (*walk)->Int(1) < top.Last().Count)) break;
    if (steps == kMostExactSteps) return Out();
    const std::string_view name = (*walk)->Text(0);
    auto own = c.Prepare(kBlockedFrom);
    if (!own) return Fail(own.error());
    (*own)->Bind(1, name).Bind(2, from);
    auto found = (*own)->Step();
    if (!found) return Fail(found.error());
    if (*found && (*own)->Int(0) > 0) top.Offer({std::string(name), (*own)->Int(0)});
  }
  return Out(top.Sorted());
}

}  // namespace

Result<std::optional<std::vector<SiteUsage>>> WindowTopSites(sqlite::Conn& c, const SiteSpan& span, size_t n) {
  auto mended = MendedTopSites(c, span, n);
  if (!mended || *mended) return mended;
  // No kept window near enough to mend: one that starts earlier still
  // bounds every site's figures.
  KeptWindows::One kept{};
  auto covers = Covering(c, kTallySite, span.whole, &kept);
  if (!covers) return Fail(covers.error());
  if (!*covers || kept.win < 2) return std::optional<std::vector<SiteUsage>>();
  return CoveredTopSites(c, span, kept, n);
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
  if (!*near) return CoveredTopBlocked(c, from, n);
  const int64_t mostGain = MostGain(mends, true);
  Best<DomainCount, BlockedAhead> top(n);
  TextSet met;
  const auto offer = [&](std::string_view name, const WindowFigures& f) {
    if (f.b > 0) top.Offer({std::string(name), f.b});
  };
  auto walk = c.Prepare(kBlockedInOrder);
  if (!walk) return Fail(walk.error());
  Stop stop;
  for (int64_t extra = 0;;) {
    auto row = (*walk)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const std::string_view name = (*walk)->Text(0);
    const WindowFigures f{0, (*walk)->Int(1), 0, 0};
    if (top.Full() && !BlockedAhead{}({std::string(name), f.b}, top.Last())) {
      if (f.b + mostGain < top.Last().Count || ++extra > kMostExtraSteps) {
        stop = {false, f.b};
        break;
      }
    }
    met.insert(std::string(name));
    offer(name, Plus(f, mends, name));
  }
  const auto canEnter = [&](int64_t at, const WindowFigures& d) {
    return !top.Full() || at + d.b >= top.Last().Count;
  };
  if (auto st = OfferGainers(c, kept.win, mends, met, stop, canEnter, offer); !st) return Fail(st.error());
  return Out(top.Sorted());
}

}  // namespace brisel::store
