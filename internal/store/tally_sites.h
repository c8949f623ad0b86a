// The sites' figures as the reads of the tallies gather them: a site's
// figures while they are gathered, its totals and its first row of a
// window as the tallies keep them, and where a window's sites are read
// from (the part of ten minutes at its start from the query log, whole
// ten minutes from the tallies). Shared by the reads of every site of a
// window (tally_sites.cpp) and of the most active (tally_top_sites.cpp).
// Private to the store.
// Thread safety: plain values, and functions over a connection its caller
// holds alone.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/base/hashing.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/tally.h"

namespace brisel::store {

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
inline constexpr const char* kFirstInWindow =
    "SELECT hour, am | bm, before_a, before_b, before_am, before_bm FROM tally_hours "
    "WHERE kind = ?1 AND name = ?2 AND hour >= ?3 ORDER BY hour LIMIT 1";

// A site's totals as tally_totals keeps them: a, b, am, bm, and its
// newest ten minutes with their minutes.
struct SiteTotals {
  int64_t a, b, am, bm, lastSlot;
  uint64_t lastBits;
};

// A site's totals read by r from column `at` on.
inline SiteTotals TotalsAt(const sqlite::Stmt& r, int at) {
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
inline FirstRow RowAt(const sqlite::Stmt& f, int at) {
  return {f.Int(at), static_cast<uint64_t>(f.Int(at + 1)), f.Int(at + 2), f.Int(at + 3), f.Int(at + 4), f.Int(at + 5)};
}

// Adds one site's whole ten minutes: its totals less the "before" figures
// of its first row in the window.
inline void AddWindow(const SiteTotals& t, const FirstRow& f, SiteAcc* s) {
  s->u.Lookups += t.a - f.a;
  s->u.Blocked += t.b - f.b;
  s->u.ActiveMinutes += t.am - f.am;
  s->u.BlockedMinutes += t.bm - f.bm;
  s->Seen(f.slot, f.bits);
  s->Seen(t.lastSlot, t.lastBits);
}

// Where a window's sites are read from: the query log's part of ten
// minutes at the window's start, and the tallies' whole ten minutes from
// `whole` on. Rows the query log no longer holds (past the row cap) are
// not counted, as a read of the log would not count them.
struct SiteSpan {
  bool any = false;  // the query log holds rows
  int64_t whole = 0;
  int64_t oldest = 0;  // the ten minutes of the oldest row
  SiteMap part;
};

[[nodiscard]] Status Span(sqlite::Conn& c, int64_t cutoff, const std::string& repeats, SiteSpan* out);

inline bool Empty(const SiteAcc& s) { return s.first == std::numeric_limits<int64_t>::max(); }

inline SiteUsage Done(std::string site, SiteAcc s) {
  s.u.Site = std::move(site);
  s.u.First = Time::Unix(s.first * 60);
  s.u.Last = Time::Unix(s.last * 60);
  return std::move(s.u);
}

inline int64_t MinutesOf(const SiteUsage& u) { return u.ActiveMinutes + u.BlockedMinutes; }

inline constexpr const char* kSiteTotals =
    "SELECT a, b, am, bm, last_hour, last_bits FROM tally_totals WHERE kind = 2 AND name = ?1";

}  // namespace brisel::store
