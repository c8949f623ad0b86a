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

#include "internal/store/tally.h"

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

int64_t Ones(int64_t bits) { return std::popcount(static_cast<uint64_t>(bits)); }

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
    WindowFigures& f = (*out)[std::string((*q)->Text(0))];
    f.a += sign * (*q)->Int(1);
    f.b += sign * (*q)->Int(2);
    f.am += sign * Ones((*q)->Int(3));
    f.bm += sign * Ones((*q)->Int(4));
  }
}

Status SetFrom(sqlite::Conn& c, const WindowDef& w, int64_t from) {
  auto q = c.Prepare("INSERT OR REPLACE INTO window_ranges (win, kind, from_unit) VALUES (?1, ?2, ?3)");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, w.win).Bind(2, w.kind).Bind(3, from);
  return (*q)->Run();
}

// Moves one window from `had` (none: not kept) to `from`.
Status Move(sqlite::Conn& c, const WindowDef& w, std::optional<int64_t> had, int64_t from, int64_t nowUnit) {
  std::unordered_map<std::string, WindowFigures> change;
  // Taking out (or adding) the units between the two starts costs those
  // units, summing afresh the units from the new start: the cheaper.
  if (had && std::max(*had, from) - std::min(*had, from) < nowUnit + 1 - from) {
    const int64_t sign = *had < from ? -1 : 1;
    if (auto st = SumUnits(c, w.kind, std::min(*had, from), std::max(*had, from), sign, &change); !st) return st;
  } else {
    auto del = c.Prepare("DELETE FROM window_sums WHERE win = ?1");
    if (!del) return Fail(del.error());
    (*del)->Bind(1, w.win);
    if (auto st = (*del)->Run(); !st) return st;
    if (auto st = SumUnits(c, w.kind, from, std::numeric_limits<int64_t>::max(), 1, &change); !st) return st;
  }
  for (const auto& [name, d] : change) {
    if (d.Zero()) continue;
    if (auto st = AddSums(c, w.win, name, d); !st) return st;
  }
  return SetFrom(c, w, from);
}

}  // namespace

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

Status AdvanceWindows(sqlite::Conn& c, Time now) {
  auto kept = LoadWindows(c);
  if (!kept) return Fail(Wrapf(kept.error(), "moving the tallies' windows"));
  bool begun = false;
  Status st = Ok();
  for (const WindowDef& w : kWindows) {
    const int64_t from = FromOf(w, now);
    std::optional<int64_t> had;
    for (const auto& k : kept->all) {
      if (k.win == w.win && k.kind == w.kind) had = k.from;
    }
    if (had == from) continue;
    if (!begun) {
      if (st = c.Exec("BEGIN IMMEDIATE"); !st) break;
      begun = true;
    }
    if (st = Move(c, w, had, from, UnixMillis(now) / UnitMillis(w.kind)); !st) break;
  }
  if (begun && st) st = c.Exec("COMMIT");
  if (!st) {
    if (begun) (void)c.Exec("ROLLBACK");
    return Fail(Wrapf(st.error(), "moving the tallies' windows"));
  }
  return Ok();
}

}  // namespace brisel::store
