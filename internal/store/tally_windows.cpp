// The writer's side of the windows' sums: a change to one name's unit
// carried into the windows that hold it, and the windows' starts moved on
// as time passes.
#include "internal/store/tally_windows.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

// The windows kept: id, kind of names, and where each starts at a time.
// Trailing windows start at the first whole ten minutes (or hour, as the
// dashboard's cut-off takes it) a read at that time takes whole, so a read
// made in the same ten minutes as the last move has nothing to mend.
enum class Starts { kTrailing, kDay, kWeek, kMonth };
struct WindowDef {
  int64_t win, kind;
  Starts starts;
  Duration length;
};
constexpr WindowDef kWindows[] = {
    {1, kTallyBlocked, Starts::kTrailing, Hour * 24},  {2, kTallySite, Starts::kTrailing, Hour * 24},
    {3, kTallySite, Starts::kTrailing, Hour * 168},    {4, kTallySite, Starts::kDay, Duration()},
    {5, kTallySite, Starts::kWeek, Duration()},        {6, kTallySite, Starts::kMonth, Duration()},
};

int64_t UnitMillis(int64_t kind) { return kind == kTallySite ? kSlotMillis : kHourMillis; }

// How long one call moves the windows before the writer goes back to its
// batches: a long move goes on at its next ticks.
constexpr Duration kMoveSlice = Second;

// The first instant of a local date, asked at noon, which every day has.
Time LocalMidnight(int year, int month, int day) { return Time::Local(year, month, day, 12).StartOfDay(); }

// The first unit a window holds at now.
int64_t FromOf(const WindowDef& w, Time now) {
  const int64_t unit = UnitMillis(w.kind);
  if (w.starts == Starts::kTrailing) {
    const int64_t cutoff = UnixMillis(now - w.length);
    // The dashboard cuts at the hour that holds its start; the usage
    // screen reads the part of ten minutes at its start from the log.
    return w.kind == kTallyBlocked ? cutoff / unit : (cutoff + unit - 1) / unit;
  }
  const CivilTime c = now.LocalCivil();
  Time start = now.StartOfDay();
  if (w.starts == Starts::kWeek) start = LocalMidnight(c.year, c.month, c.day - (c.weekday + 6) % 7);
  if (w.starts == Starts::kMonth) start = LocalMidnight(c.year, c.month, 1);
  return (UnixMillis(start) + unit - 1) / unit;
}

constexpr const char* kAddSums =
    "INSERT INTO window_sums (win, name, a, b, am, bm) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (win, name) DO UPDATE SET a = a + excluded.a, b = b + excluded.b, am = am + excluded.am, "
    "bm = bm + excluded.bm";
// What a name loses comes off the sums it has; one left with nothing goes.
constexpr const char* kLessSums =
    "UPDATE window_sums SET a = a + ?3, b = b + ?4, am = am + ?5, bm = bm + ?6 WHERE win = ?1 AND name = ?2 "
    "RETURNING a = 0 AND b = 0";
constexpr const char* kDropEmpty = "DELETE FROM window_sums WHERE win = ?1 AND name = ?2";

// Runs sql with a window, a name and a change bound as ?1..?6; *empty
// (when asked) says whether its one row returned came out true.
Status RunChange(sqlite::Conn& c, const char* sql, int64_t win, std::string_view name, const WindowFigures& d,
                 std::optional<bool>* empty = nullptr) {
  auto q = c.Prepare(sql);
  if (!q) return Fail(q.error());
  (*q)->Bind(1, win).Bind(2, name).Bind(3, d.a).Bind(4, d.b).Bind(5, d.am).Bind(6, d.bm);
  if (!empty) return (*q)->Run();
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (*row) *empty = (*q)->Int(0) != 0;
  return Ok();
}

Status AddSums(sqlite::Conn& c, int64_t win, std::string_view name, const WindowFigures& d) {
  if (d.a >= 0 && d.b >= 0) return RunChange(c, kAddSums, win, name, d);
  std::optional<bool> empty;
  if (auto st = RunChange(c, kLessSums, win, name, d, &empty); !st) return st;
  // None to take from (never while the window equals its units): kept
  // as a sum below nothing, which what comes back to it evens out.
  if (!empty) return RunChange(c, kAddSums, win, name, d);
  if (!*empty) return Ok();
  auto del = c.Prepare(kDropEmpty);
  if (!del) return Fail(del.error());
  (*del)->Bind(1, win).Bind(2, name);
  return (*del)->Run();
}

// Each name's figures of the units of kind from `from` up to before `to`,
// times sign.
Status SumUnits(sqlite::Conn& c, int64_t kind, int64_t from, int64_t to, int64_t sign,
                std::unordered_map<std::string, WindowFigures>* out) {
  auto q = c.Prepare("SELECT name, a, b, am, bm FROM tally_hours WHERE kind = ?1 AND hour >= ?2 AND hour < ?3");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, kind).Bind(2, from).Bind(3, to);
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    (*out)[std::string((*q)->Text(0))] += UnitFigures(**q, 1, sign);
  }
}

Status SetFrom(sqlite::Conn& c, const WindowDef& w, int64_t from) {
  auto q = c.Prepare("INSERT OR REPLACE INTO window_ranges (win, kind, from_unit) VALUES (?1, ?2, ?3)");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, w.win).Bind(2, w.kind).Bind(3, from);
  return (*q)->Run();
}

// Moves one window's start from `had` by the units between the two:
// taken out when it moves on, added when it moves back.
Status Shift(sqlite::Conn& c, const WindowDef& w, int64_t had, int64_t from) {
  std::unordered_map<std::string, WindowFigures> change;
  const int64_t sign = had < from ? -1 : 1;
  if (auto st = SumUnits(c, w.kind, std::min(had, from), std::max(had, from), sign, &change); !st) return st;
  // In key order, so the updates walk the window's pages in order.
  std::vector<std::pair<std::string_view, const WindowFigures*>> order;
  order.reserve(change.size());
  for (const auto& [name, d] : change) {
    if (!d.Zero()) order.emplace_back(name, &d);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [name, d] : order) {
    if (auto st = AddSums(c, w.win, name, *d); !st) return st;
  }
  return SetFrom(c, w, from);
}

// A window to sum afresh, and its sums of the name being read.
struct Fresh {
  const WindowDef* w;
  int64_t from;
  WindowFigures sums;
};

// Sums the windows of one kind afresh from their starts on, in one read
// of that kind's units in key order (by name, then time): each name's
// sums are written once, in the order of the windows' keys, where a read
// by time and a write at random for each unit would cost many times more
// on a long history.
Status SumAfresh(sqlite::Conn& c, int64_t kind, std::vector<Fresh>& fresh) {
  int64_t lowest = std::numeric_limits<int64_t>::max();
  for (Fresh& f : fresh) {
    lowest = std::min(lowest, f.from);
    auto del = c.Prepare("DELETE FROM window_sums WHERE win = ?1");
    if (!del) return Fail(del.error());
    (*del)->Bind(1, f.w->win);
    if (auto st = (*del)->Run(); !st) return st;
  }
  if (fresh.empty()) return Ok();
  std::string name;
  const auto write = [&]() -> Status {
    for (Fresh& f : fresh) {
      if (!f.sums.Zero()) {
        if (auto st = AddSums(c, f.w->win, name, f.sums); !st) return st;
      }
      f.sums = {};
    }
    return Ok();
  };
  auto q = c.Prepare("SELECT name, hour, a, b, am, bm FROM tally_hours NOT INDEXED WHERE kind = ?1 AND hour >= ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, kind).Bind(2, lowest);
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    if ((*q)->Text(0) != name) {
      if (auto st = write(); !st) return st;
      name = (*q)->Text(0);
    }
    const int64_t unit = (*q)->Int(1);
    const WindowFigures d = UnitFigures(**q, 2);
    for (Fresh& f : fresh) {
      if (unit >= f.from) f.sums += d;
    }
  }
  if (auto st = write(); !st) return st;
  for (const Fresh& f : fresh) {
    if (auto st = SetFrom(c, *f.w, f.from); !st) return st;
  }
  return Ok();
}

// Sums windows of one kind afresh from their starts on, a name at a time
// from its totals less the figures before its first unit in each window
// (one look-up down the key), for the names whose newest unit lies in the
// window: a new day's window right after midnight, or the last day's
// after a night off, costs the few names seen since, where a read of every
// unit costs the whole history.
Status SumRecent(sqlite::Conn& c, int64_t kind, std::vector<Fresh>& fresh) {
  if (fresh.empty()) return Ok();
  int64_t lowest = std::numeric_limits<int64_t>::max();
  for (Fresh& f : fresh) {
    lowest = std::min(lowest, f.from);
    auto del = c.Prepare("DELETE FROM window_sums WHERE win = ?1");
    if (!del) return Fail(del.error());
    (*del)->Bind(1, f.w->win);
    if (auto st = (*del)->Run(); !st) return st;
  }
  auto names = c.Prepare("SELECT name, a, b, am, bm FROM tally_totals WHERE kind = ?1 AND last_hour >= ?2");
  if (!names) return Fail(names.error());
  (*names)->Bind(1, kind).Bind(2, lowest);
  for (;;) {
    auto row = (*names)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const std::string_view name = (*names)->Text(0);
    const WindowFigures total{(*names)->Int(1), (*names)->Int(2), (*names)->Int(3), (*names)->Int(4)};
    for (const Fresh& f : fresh) {
      auto first = c.Prepare(
          "SELECT before_a, before_b, before_am, before_bm FROM tally_hours WHERE kind = ?1 AND name = ?2 "
          "AND hour >= ?3 ORDER BY hour LIMIT 1");
      if (!first) return Fail(first.error());
      (*first)->Bind(1, kind).Bind(2, name).Bind(3, f.from);
      auto found = (*first)->Step();
      if (!found) return Fail(found.error());
      if (!*found) continue;
      WindowFigures sums = total;
      sums += {-(*first)->Int(0), -(*first)->Int(1), -(*first)->Int(2), -(*first)->Int(3)};
      if (sums.Zero()) continue;
      if (auto st = AddSums(c, f.w->win, name, sums); !st) return st;
    }
  }
  for (const Fresh& f : fresh) {
    if (auto st = SetFrom(c, *f.w, f.from); !st) return st;
  }
  return Ok();
}

// Roughly what moving over the units [from, to) of kind costs: the
// lookups of the hours that hold them.
Result<int64_t> LookupsIn(sqlite::Conn& c, int64_t kind, int64_t from, int64_t to) {
  const int64_t unit = UnitMillis(kind);
  auto sums = HourSums(c, from * unit / kHourMillis, (to * unit + kHourMillis - 1) / kHourMillis);
  if (!sums) return Fail(sums.error());
  return sums->first;
}

// How far one step of a move takes a window's start: an hour of ten
// minutes, or of hours. Each step is a transaction of its own, so a move
// that a night off or a clock set back asks for keeps what it did when its
// time runs out, and the readers meanwhile find a start nearer to theirs.
int64_t StepUnits(int64_t kind) { return kind == kTallySite ? kHourMillis / kSlotMillis : 1; }
// The lookups a step takes out at most, where a smaller step can do.
constexpr int64_t kMostStepLookups = 50'000;

// Where the window w starts as kept; none when it is not kept.
std::optional<int64_t> KeptFrom(const KeptWindows& kept, const WindowDef& w) {
  std::optional<int64_t> had;
  for (const auto& k : kept.all) {
    if (k.win == w.win && k.kind == w.kind) had = k.from;
  }
  return had;
}

// How MoveAll goes about it: everything at once, for the build of the
// tallies; or a step at a time, for the writer's ticks.
enum class Moving { kAtOnce, kStep };

// Whether any window is not kept at all.
bool AnyMissing(const KeptWindows& kept) {
  return std::ranges::any_of(kWindows, [&](const WindowDef& w) { return !KeptFrom(kept, w); });
}

// Moves the windows that are not where they belong at now. At once: every
// window summed, or moved whole. A step: the windows not kept at all (none
// on a file an older engine's stop left without them) summed together, in
// one pass of the units with the indexes made after when none is kept;
// else one window one step. Summed in pieces instead, the windows of a
// long history took three times as long.
// cache: whether to enlarge the page cache for a sum afresh and bound it
// again after (a caller that set it for a build of its own says no).
Status MoveAll(sqlite::Conn& c, const KeptWindows& kept, Time now, Moving moving, bool cache = true) {
  std::vector<Fresh> fresh[2];  // blocked names, sites
  const bool first = kept.all.empty();
  const bool missing = AnyMissing(kept);
  for (const WindowDef& w : kWindows) {
    const int64_t from = FromOf(w, now);
    const std::optional<int64_t> had = KeptFrom(kept, w);
    if (had == from) continue;
    // The windows not kept at all first, together.
    if (had && missing && moving == Moving::kStep) continue;
    // Taking out (or adding) the units between the two starts costs their
    // rows, summing afresh those of the names seen from the new start on:
    // the cheaper, as the lookups of their hours tell. A shift goes a step
    // at a time.
    if (had) {
      const int64_t nowUnit = UnixMillis(now) / UnitMillis(w.kind);
      auto shift = LookupsIn(c, w.kind, std::min(*had, from), std::max(*had, from));
      if (!shift) return Fail(shift.error());
      auto anew = LookupsIn(c, w.kind, from, std::max(from, nowUnit + 1));
      if (!anew) return Fail(anew.error());
      if (*shift <= *anew && moving == Moving::kAtOnce) {
        if (auto st = Shift(c, w, *had, from); !st) return st;
        continue;
      }
      if (*shift <= *anew) {
        // A step of a busy hour is cut down, so that each fits well within
        // the time limit of a move however busy the history.
        int64_t step = StepUnits(w.kind);
        for (; step > 1; step /= 2) {
          const int64_t to = std::clamp(from, *had - step, *had + step);
          auto rows = LookupsIn(c, w.kind, std::min(*had, to), std::max(*had, to));
          if (!rows) return Fail(rows.error());
          if (*rows <= kMostStepLookups) break;
        }
        return Shift(c, w, *had, std::clamp(from, *had - step, *had + step));
      }
      // Summed from its recent names, one window a step, in the order of
      // kWindows: the last day's, which the screens ask first, are in
      // place before a long move of the others is done.
      std::vector<Fresh> one = {{&w, from, {}}};
      if (auto st = SumRecent(c, w.kind, one); !st) return st;
      if (moving == Moving::kStep) return Ok();
      continue;
    }
    fresh[w.kind == kTallySite ? 1 : 0].push_back({&w, from, {}});
  }
  if (fresh[0].empty() && fresh[1].empty()) return Ok();
  // Summed afresh, a window of a long history writes a row for each of
  // hundreds of thousands of names: as the build of the tallies does, a
  // larger page cache meanwhile keeps the pages being written in memory,
  // and the first time (every window new) the indexes by count are made
  // once the rows are there, by one sort, rather than a seek a row.
  Status st = cache ? c.Exec("PRAGMA tallies.cache_size = -131072") : Ok();
  if (st && first) st = c.Exec("DROP INDEX IF EXISTS tallies.window_sums_active");
  if (st && first) st = c.Exec("DROP INDEX IF EXISTS tallies.window_sums_blocked");
  if (st) st = SumAfresh(c, kTallyBlocked, fresh[0]);
  if (st) st = SumAfresh(c, kTallySite, fresh[1]);
  if (st && first) st = c.Exec(kTallySchema);
  if (!cache) return st;
  if (auto bound = BoundWriterCache(c); st && !bound) st = bound;
  return st;
}

}  // namespace

WindowFigures UnitFigures(const sqlite::Stmt& q, int col, int64_t sign) {
  const auto ones = [](int64_t bits) -> int64_t { return std::popcount(static_cast<uint64_t>(bits)); };
  return {sign * q.Int(col), sign * q.Int(col + 1), sign * ones(q.Int(col + 2)), sign * ones(q.Int(col + 3))};
}

Result<KeptWindows> LoadWindows(sqlite::Conn& c) {
  auto q = c.Prepare("SELECT win, kind, from_unit FROM window_ranges");
  if (!q) return Fail(q.error());
  KeptWindows out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.all.push_back({(*q)->Int(0), (*q)->Int(1), (*q)->Int(2)});
  }
}

Status AddToWindows(sqlite::Conn& c, const KeptWindows& kept, int64_t kind, std::string_view name, int64_t unit,
                    const WindowFigures& d) {
  if (d.Zero()) return Ok();
  for (const KeptWindows::One& w : kept.all) {
    if (w.kind != kind || unit < w.from) continue;
    if (auto st = AddSums(c, w.win, name, d); !st) return st;
  }
  return Ok();
}

Result<bool> WindowsInPlace(sqlite::Conn& c, Time now) {
  auto kept = LoadWindows(c);
  if (!kept) return Fail(kept.error());
  return std::ranges::all_of(kWindows, [&](const WindowDef& w) { return KeptFrom(*kept, w) == FromOf(w, now); });
}

Status SumWindows(sqlite::Conn& c, Time now) {
  auto kept = LoadWindows(c);
  Status st = kept ? MoveAll(c, *kept, now, Moving::kAtOnce, false) : Fail(kept.error());
  if (!st) return Fail(Wrapf(st.error(), "summing the tallies' windows"));
  return Ok();
}

Status AdvanceWindows(sqlite::Conn& c, Time now) {
  const sqlite::Conn::Until slice = sqlite::Conn::After(kMoveSlice);
  for (;;) {
    auto kept = LoadWindows(c);
    if (!kept) return Fail(Wrapf(kept.error(), "moving the tallies' windows"));
    // A tick that moves nothing takes no write lock.
    if (std::ranges::all_of(kWindows, [&](const WindowDef& w) { return KeptFrom(*kept, w) == FromOf(w, now); }))
      return Ok();
    Status st = c.Exec("BEGIN IMMEDIATE");
    if (st) st = MoveAll(c, *kept, now, Moving::kStep);
    if (st) st = c.Exec("COMMIT");
    if (!st) {
      (void)c.Exec("ROLLBACK");
      return Fail(Wrapf(st.error(), "moving the tallies' windows"));
    }
    // The steps done stay; the writer's next tick goes on from them. Not
    // while windows are missing: they are summed under the time limit of
    // the writer's start, which a tick's would cut short every time.
    if (sqlite::Conn::Passed(slice) && !AnyMissing(*kept)) return Ok();
  }
}

}  // namespace brisel::store
