// The running sums of the windows the screens ask most often, kept by the
// writer so that a screen's top list costs the same however many names
// its window holds: per window and name, the lookups, blocks and minutes
// of every tallied ten minutes (of a site) or hour (of a blocked name)
// from the window's start on ("window_sums"), with an index by the order
// the top lists take, and each window's start ("window_ranges"). The
// windows: the blocked names of the last day, and the sites of the last
// day, the last week, and this local day, week and month.
//
// A window always holds exactly what tally_hours holds from its start on:
// every change to a tallied ten minutes or hour (a batch, a prune's
// recount, a deletion) is made to the windows that hold it in the same
// transaction, and moving a start takes out (or adds) the ten minutes it
// passes. A read takes the window whose start is nearest its own, and
// mends the difference from tally_hours: a few ten minutes at most while
// the engine runs; past a bound, or with no window kept, the caller reads
// as before.
// Private to the store.
// Thread safety: functions over a connection its caller holds alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"

namespace brisel::store {

struct SiteSpan;

// One name's change in a window: lookups, blocks, and minutes of each.
struct WindowFigures {
  int64_t a = 0, b = 0, am = 0, bm = 0;
  bool Zero() const { return a == 0 && b == 0 && am == 0 && bm == 0; }
  WindowFigures& operator+=(const WindowFigures& d) {
    a += d.a;
    b += d.b;
    am += d.am;
    bm += d.bm;
    return *this;
  }
};

// One tally_hours row's figures as a window counts them, times sign: the
// lookups and blocks in columns col and col + 1, the minutes' bit masks in
// the two after.
WindowFigures UnitFigures(const sqlite::Stmt& q, int col, int64_t sign = 1);

// The windows kept and where each starts (in ten minutes for sites, hours
// for blocked names), as read once for a transaction's changes.
struct KeptWindows {
  struct One {
    int64_t win, kind, from;
  };
  std::vector<One> all;
};

// The windows' starts as the file holds them. Errors are SQLite's.
[[nodiscard]] Result<KeptWindows> LoadWindows(sqlite::Conn& c);

// Adds d to name's sums in every kept window of kind that holds unit (a
// ten minutes or an hour); a name left with nothing goes. Errors are
// SQLite's.
[[nodiscard]] Status AddToWindows(sqlite::Conn& c, const KeptWindows& kept, int64_t kind, std::string_view name,
                                  int64_t unit, const WindowFigures& d);

// Moves every window's start toward where it belongs at now, one window
// one step a transaction, for about a second at most (the writer's next
// tick goes on): the ten minutes or hours passed are taken out (or, for a
// start moved back, added), an hour a step, or, when their rows are
// more than those of the window from its new start (a new period, a
// machine that was off, a window not kept yet), the window is summed
// afresh. Errors: "moving the tallies' windows: <cause>".
[[nodiscard]] Status AdvanceWindows(sqlite::Conn& c, Time now);

// Every window summed afresh at now, in the caller's transaction: the
// first build of the tallies sums them with it, so no stop can leave the
// tallies without their windows. Errors: "summing the tallies' windows:
// <cause>".
[[nodiscard]] Status SumWindows(sqlite::Conn& c, Time now);

// Whether every window starts where it belongs at now. Errors are SQLite's.
[[nodiscard]] Result<bool> WindowsInPlace(sqlite::Conn& c, Time now);

// The n most active sites of the window whose whole ten minutes start at
// span.whole (with span.part before them), from the nearest kept window;
// nothing when no kept window is near enough. Errors are SQLite's.
[[nodiscard]] Result<std::optional<std::vector<SiteUsage>>> WindowTopSites(sqlite::Conn& c, const SiteSpan& span,
                                                                           size_t n);

// The n most blocked names of the hours from `from` on, as TopBlockedFrom,
// from the kept window of blocked names; nothing when it is not near
// enough. Errors are SQLite's.
[[nodiscard]] Result<std::optional<std::vector<DomainCount>>> WindowTopBlocked(sqlite::Conn& c, int64_t from,
                                                                               size_t n);

}  // namespace brisel::store
