// The writer's side of the tallies: one batch added, the first build from
// the rows a database already holds, and pruning.
#include "internal/store/tally.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/store/store.h"
#include "internal/store/tally_windows.h"
#include "internal/store/writer.h"

namespace brisel::store {

const char* const kTallySchema = R"sql(
CREATE TABLE IF NOT EXISTS tallies.meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tallies.hour_counts (
  hour    INTEGER PRIMARY KEY,
  total   INTEGER NOT NULL DEFAULT 0,
  blocked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tallies.list_hours (
  hour    INTEGER NOT NULL,
  list_id INTEGER NOT NULL,
  list    TEXT NOT NULL,
  count   INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hour, list_id, list)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS tallies.tally_hours (
  kind INTEGER NOT NULL, name TEXT NOT NULL, hour INTEGER NOT NULL,
  a INTEGER NOT NULL, b INTEGER NOT NULL, am INTEGER NOT NULL, bm INTEGER NOT NULL,
  before_a INTEGER NOT NULL, before_b INTEGER NOT NULL,
  before_am INTEGER NOT NULL, before_bm INTEGER NOT NULL,
  PRIMARY KEY (kind, name, hour)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS tallies.tally_totals (
  kind INTEGER NOT NULL, name TEXT NOT NULL,
  a INTEGER NOT NULL, b INTEGER NOT NULL, am INTEGER NOT NULL, bm INTEGER NOT NULL,
  last_hour INTEGER NOT NULL DEFAULT 0, last_bits INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, name)
) WITHOUT ROWID;
-- The blocked names by their counts: the dashboard's top list walks them
-- from the most blocked down and stops once no later name can enter it.
-- Of the blocked names alone: the sites' rows, written with nearly every
-- lookup, would otherwise move in it with each batch.
CREATE INDEX IF NOT EXISTS tallies.tally_totals_count ON tally_totals (b) WHERE kind = 1;
-- The sites by their minutes, looked up and blocked: the usage screen's
-- most active sites are walked the same way. It holds the two counts of
-- minutes as well, so the walk reads them without a look-up. A batch sets
-- a site's minutes only when it brings a new one, so most batches leave
-- this index alone.
CREATE INDEX IF NOT EXISTS tallies.tally_totals_minutes ON tally_totals (am + bm, am, bm) WHERE kind = 2;
-- The running sums of the windows the screens ask most (tally_windows.h):
-- a name's figures over every tallied unit from its window's start on.
CREATE TABLE IF NOT EXISTS tallies.window_sums (
  win INTEGER NOT NULL, name TEXT NOT NULL,
  a INTEGER NOT NULL, b INTEGER NOT NULL, am INTEGER NOT NULL, bm INTEGER NOT NULL,
  PRIMARY KEY (win, name)
) WITHOUT ROWID;
-- Each window's kind of names and its first ten minutes (or hour).
CREATE TABLE IF NOT EXISTS tallies.window_ranges (
  win INTEGER PRIMARY KEY, kind INTEGER NOT NULL, from_unit INTEGER NOT NULL
);
-- The sites of a window in the usage screen's order, holding what the
-- walk reads; the blocked names (window 1) in the dashboard's.
CREATE INDEX IF NOT EXISTS tallies.window_sums_active ON window_sums
  (win, am + bm DESC, a + b DESC, name, a, b, am, bm) WHERE win >= 2;
CREATE INDEX IF NOT EXISTS tallies.window_sums_blocked ON window_sums (win, b DESC, name) WHERE win = 1;
)sql";
namespace {

// One name's figures: lookups (a), blocks (b), and the minutes of each,
// as bits of one hour (masks) or as counts (running sums); the windows'
// changes are the same four figures.
using Sums = WindowFigures;

int64_t Ones(uint64_t bits) { return std::popcount(bits); }

int64_t HourOf(int64_t ms) { return ms / kHourMillis; }

// Binds kind, name, hour as ?1..?3 and four figures from ?4 on.
void BindKey(sqlite::Stmt& s, int64_t kind, std::string_view name, int64_t hour) {
  s.Bind(1, kind).Bind(2, name).Bind(3, hour);
}
void BindSums(sqlite::Stmt& s, int from, const Sums& v) {
  s.Bind(from, v.a).Bind(from + 1, v.b).Bind(from + 2, v.am).Bind(from + 3, v.bm);
}

constexpr const char* kSelOwn = "SELECT am, bm FROM tally_hours WHERE kind = ?1 AND name = ?2 AND hour = ?3";
constexpr const char* kSelNext =
    "SELECT before_a, before_b, before_am, before_bm FROM tally_hours "
    "WHERE kind = ?1 AND name = ?2 AND hour > ?3 ORDER BY hour LIMIT 1";
constexpr const char* kSelTotal = "SELECT a, b, am, bm FROM tally_totals WHERE kind = ?1 AND name = ?2";
constexpr const char* kBumpLater =
    "UPDATE tally_hours SET before_a = before_a + ?4, before_b = before_b + ?5, "
    "before_am = before_am + ?6, before_bm = before_bm + ?7 WHERE kind = ?1 AND name = ?2 AND hour > ?3";
constexpr const char* kBumpOwn =
    "UPDATE tally_hours SET a = a + ?4, b = b + ?5, am = am | ?6, bm = bm | ?7 "
    "WHERE kind = ?1 AND name = ?2 AND hour = ?3";
// The same when the batch brings the row no new minute: the index by time
// holds the minutes, and SQLite rewrites an index entry whenever an update
// sets one of its columns, so most batches set the counts alone.
constexpr const char* kBumpCounts =
    "UPDATE tally_hours SET a = a + ?4, b = b + ?5 WHERE kind = ?1 AND name = ?2 AND hour = ?3";
constexpr const char* kInsertOwn =
    "INSERT INTO tally_hours (kind, name, hour, a, b, am, bm, before_a, before_b, before_am, before_bm) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// The totals also keep the newest hour and its minutes: an hour newer than
// the one kept replaces it, the same hour adds its minutes.
constexpr const char* kBumpTotal =
    "INSERT INTO tally_totals (kind, name, a, b, am, bm, last_hour, last_bits) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT (kind, name) DO UPDATE SET a = a + excluded.a, b = b + excluded.b, "
    "am = am + excluded.am, bm = bm + excluded.bm, "
    "last_bits = CASE WHEN excluded.last_hour > last_hour THEN excluded.last_bits "
    "WHEN excluded.last_hour = last_hour THEN last_bits | excluded.last_bits ELSE last_bits END, "
    "last_hour = max(last_hour, excluded.last_hour)";
// The same when the batch brings the name no new minute: its minutes,
// which the index of the sites by minutes holds, are not set, so SQLite
// leaves that index's entry as it is.
constexpr const char* kBumpTotalCounts =
    "INSERT INTO tally_totals (kind, name, a, b, am, bm, last_hour, last_bits) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT (kind, name) DO UPDATE SET a = a + excluded.a, b = b + excluded.b, "
    "last_bits = CASE WHEN excluded.last_hour > last_hour THEN excluded.last_bits "
    "WHEN excluded.last_hour = last_hour THEN last_bits | excluded.last_bits ELSE last_bits END, "
    "last_hour = max(last_hour, excluded.last_hour)";

// Reads four figures of the first row of a statement bound already;
// false when there is none.
Result<bool> ReadSums(sqlite::Stmt& s, Sums* out) {
  auto row = s.Step();
  if (!row) return Fail(row.error());
  if (*row) *out = {s.Int(0), s.Int(1), s.Int(2), s.Int(3)};
  return *row;
}

// The running figures before a new hour row: those of the next later row
// (which counts everything before it), else the name's totals.
Result<Sums> BeforeNew(sqlite::Conn& c, int64_t kind, std::string_view name, int64_t hour, bool* later) {
  Sums base;
  auto next = c.Prepare(kSelNext);
  if (!next) return Fail(next.error());
  BindKey(**next, kind, name, hour);
  auto found = ReadSums(**next, &base);
  if (!found) return Fail(found.error());
  *later = *found;
  if (*found) return base;
  auto total = c.Prepare(kSelTotal);
  if (!total) return Fail(total.error());
  (*total)->Bind(1, kind).Bind(2, name);
  if (auto r = ReadSums(**total, &base); !r) return Fail(r.error());
  return base;
}

// The hour row as it stands: whether it exists, and its minute bits.
Result<bool> OwnRow(sqlite::Conn& c, int64_t kind, std::string_view name, int64_t hour, HourFigures* old) {
  auto own = c.Prepare(kSelOwn);
  if (!own) return Fail(own.error());
  BindKey(**own, kind, name, hour);
  auto row = (*own)->Step();
  if (!row) return Fail(row.error());
  if (*row) *old = {0, 0, static_cast<uint64_t>((*own)->Int(0)), static_cast<uint64_t>((*own)->Int(1))};
  return *row;
}

Status RunKeyed(sqlite::Conn& c, const char* sql, int64_t kind, std::string_view name, int64_t hour, const Sums& v) {
  auto s = c.Prepare(sql);
  if (!s) return Fail(s.error());
  BindKey(**s, kind, name, hour);
  BindSums(**s, 4, v);
  return (*s)->Run();
}

// Adds one name's hour to its row, to the "before" figures of its later
// rows, to its totals and to the windows that hold it.
Status AddHour(sqlite::Conn& c, const KeptWindows& kept, int64_t kind, std::string_view name, int64_t hour,
               const HourFigures& add) {
  HourFigures old;
  auto exists = OwnRow(c, kind, name, hour, &old);
  if (!exists) return Fail(exists.error());
  const Sums d{add.a, add.b, Ones(add.am & ~old.am), Ones(add.bm & ~old.bm)};
  bool later = true;
  if (*exists && (d.am != 0 || d.bm != 0)) {
    const Sums own{add.a, add.b, static_cast<int64_t>(add.am), static_cast<int64_t>(add.bm)};
    if (auto st = RunKeyed(c, kBumpOwn, kind, name, hour, own); !st) return st;
  } else if (*exists) {
    auto up = c.Prepare(kBumpCounts);
    if (!up) return Fail(up.error());
    BindKey(**up, kind, name, hour);
    (*up)->Bind(4, add.a).Bind(5, add.b);
    if (auto st = (*up)->Run(); !st) return st;
  } else {
    auto before = BeforeNew(c, kind, name, hour, &later);
    if (!before) return Fail(before.error());
    auto ins = c.Prepare(kInsertOwn);
    if (!ins) return Fail(ins.error());
    BindKey(**ins, kind, name, hour);
    (*ins)->Bind(4, add.a).Bind(5, add.b).Bind(6, static_cast<int64_t>(add.am)).Bind(7, static_cast<int64_t>(add.bm));
    BindSums(**ins, 8, *before);
    if (auto st = (*ins)->Run(); !st) return st;
  }
  if (later) {
    if (auto st = RunKeyed(c, kBumpLater, kind, name, hour, d); !st) return st;
  }
  if (auto st = AddToWindows(c, kept, kind, name, hour, d); !st) return st;
  auto tot = c.Prepare(d.am != 0 || d.bm != 0 ? kBumpTotal : kBumpTotalCounts);
  if (!tot) return Fail(tot.error());
  (*tot)->Bind(1, kind).Bind(2, name);
  BindSums(**tot, 3, d);
  (*tot)->Bind(7, hour).Bind(8, static_cast<int64_t>(add.am | add.bm));
  return (*tot)->Run();
}

using Named = std::map<std::pair<std::string, int64_t>, HourFigures>;

// The batch's named hours: blocked names at their own time, sites at the
// time of the row that counts them.
void Gather(std::span<const decision::Event> batch, std::span<const int64_t> rowTs, bool noQueryLog, Named* blocked,
            Named* sites) {
  std::unordered_map<std::string_view, std::string> siteOf;
  for (size_t i = 0; i < batch.size(); i++) {
    const decision::Event& e = batch[i];
    if (e.Domain.empty()) continue;
    const bool block = e.Action == decision::ActionBlock;
    if (block) {
      const int64_t ms = UnixMillis(e.Time);
      HourFigures& h = (*blocked)[{e.Domain, HourOf(ms)}];
      h.b++;
      h.bm |= MinuteBit(ms);
    }
    if (noQueryLog) continue;
    auto it = siteOf.find(e.Domain);
    if (it == siteOf.end()) it = siteOf.emplace(e.Domain, RegistrableDomain(e.Domain)).first;
    HourFigures& s = (*sites)[{it->second, SlotOf(rowTs[i])}];
    (block ? s.b : s.a)++;
    (block ? s.bm : s.am) |= SlotBit(rowTs[i]);
  }
}

Status AddNamed(sqlite::Conn& c, const KeptWindows& kept, int64_t kind, const Named& named) {
  for (const auto& [key, add] : named) {
    if (auto st = AddHour(c, kept, kind, key.first, key.second, add); !st) return st;
  }
  return Ok();
}

constexpr const char* kBumpHour =
    "INSERT INTO hour_counts (hour, total, blocked) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (hour) DO UPDATE SET total = total + excluded.total, blocked = blocked + excluded.blocked";
constexpr const char* kBumpList =
    "INSERT INTO list_hours (hour, list_id, list, count) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (hour, list_id, list) DO UPDATE SET count = count + excluded.count";

Status AddCounts(sqlite::Conn& c, std::span<const decision::Event> batch) {
  std::map<int64_t, std::pair<int64_t, int64_t>> hours;
  std::map<std::tuple<int64_t, int64_t, std::string_view>, int64_t> lists;
  for (const decision::Event& e : batch) {
    const int64_t hour = HourOf(UnixMillis(e.Time));
    const bool block = e.Action == decision::ActionBlock;
    auto& h = hours[hour];
    h.first++;
    h.second += block ? 1 : 0;
    if (block) lists[{hour, e.ListID, e.ListName}]++;
  }
  for (const auto& [hour, n] : hours) {
    auto up = c.Prepare(kBumpHour);
    if (!up) return Fail(up.error());
    (*up)->Bind(1, hour).Bind(2, n.first).Bind(3, n.second);
    if (auto st = (*up)->Run(); !st) return st;
  }
  for (const auto& [key, n] : lists) {
    auto up = c.Prepare(kBumpList);
    if (!up) return Fail(up.error());
    (*up)->Bind(1, std::get<0>(key)).Bind(2, std::get<1>(key)).Bind(3, std::get<2>(key)).Bind(4, n);
    if (auto st = (*up)->Run(); !st) return st;
  }
  return Ok();
}

}  // namespace

Status TallyBatch(sqlite::Conn& c, std::span<const decision::Event> batch, std::span<const int64_t> rowTs,
                  bool noQueryLog) {
  Named blocked, sites;
  Gather(batch, rowTs, noQueryLog, &blocked, &sites);
  Status st = AddCounts(c, batch);
  auto kept = LoadWindows(c);
  if (st && !kept) st = Fail(kept.error());
  if (st) st = AddNamed(c, *kept, kTallyBlocked, blocked);
  if (st) st = AddNamed(c, *kept, kTallySite, sites);
  if (!st) return Fail(Wrapf(st.error(), "updating the tallies"));
  return Ok();
}

namespace {

// The figures a site's ten minutes lose when they fall from had to now.
Sums Lost(const Sums& had, const HourFigures& now) {
  return {had.a - now.a, had.b - now.b, Ones(static_cast<uint64_t>(had.am)) - Ones(now.am),
          Ones(static_cast<uint64_t>(had.bm)) - Ones(now.bm)};
}

Sums Negated(const Sums& v) { return {-v.a, -v.b, -v.am, -v.bm}; }

constexpr const char* kSetOwn =
    "UPDATE tally_hours SET a = ?4, b = ?5, am = ?6, bm = ?7 WHERE kind = ?1 AND name = ?2 AND hour = ?3";
// The oldest ten minutes the log holds: no window reaches before them, so
// their own "before" figures take what they lose, and the rows after them
// and the totals stay as they are.
constexpr const char* kSetOldest =
    "UPDATE tally_hours SET a = ?4, b = ?5, am = ?6, bm = ?7, before_a = before_a + ?8, "
    "before_b = before_b + ?9, before_am = before_am + ?10, before_bm = before_bm + ?11 "
    "WHERE kind = ?1 AND name = ?2 AND hour = ?3";
constexpr const char* kLessTotal =
    "UPDATE tally_totals SET a = a - ?3, b = b - ?4, am = am - ?5, bm = bm - ?6 WHERE kind = ?1 AND name = ?2";
// A site's newest ten minutes kept beside its totals follow a recount of
// them; emptied, the newest it has left takes their place.
// Not an UPDATE ... FROM a subquery: SQLite compiled that one afresh at
// every run, which cost a prune's piece a fifth of its time.
constexpr const char* kRecountLast =
    "UPDATE tally_totals SET (last_hour, last_bits) = "
    "(SELECT hour, am | bm FROM tally_hours WHERE kind = ?1 AND name = ?2 ORDER BY hour DESC LIMIT 1) "
    "WHERE kind = ?1 AND name = ?2 AND last_hour = ?3 "
    "AND EXISTS (SELECT 1 FROM tally_hours WHERE kind = ?1 AND name = ?2)";

// Takes what one site's ten minutes lost out of the rows after them and
// out of its totals, so windows that start before them count it no more.
Status TakeOut(sqlite::Conn& c, std::string_view name, int64_t slot, const Sums& lost) {
  if (auto st = RunKeyed(c, kBumpLater, kTallySite, name, slot, Negated(lost)); !st) return st;
  auto tot = c.Prepare(kLessTotal);
  if (!tot) return Fail(tot.error());
  (*tot)->Bind(1, kTallySite).Bind(2, name);
  BindSums(**tot, 3, lost);
  return (*tot)->Run();
}

// A name's site, looked up once for a piece of a prune.
const std::string& SiteOf(std::string_view domain, TextMap<std::string>* sites) {
  auto it = sites->find(domain);
  if (it == sites->end()) it = sites->emplace(std::string(domain), RegistrableDomain(domain)).first;
  return it->second;
}

// The minutes (bits of the ten minutes `slot`) in which each site that
// lost rows there still has a row of the query log, read from those
// minutes' rows alone: a prune's piece takes a minute or two of rows, and
// a busy machine's ten minutes hold tens of thousands.
using Left = TextMap<std::pair<uint64_t, uint64_t>>;
Status MinutesLeft(sqlite::Conn& c, int64_t slot, const TextMap<SiteLoss>& lost, TextMap<std::string>* sites,
                   Left* left) {
  uint64_t minutes = 0;
  for (const auto& [site, l] : lost) minutes |= l.am | l.bm;
  for (int64_t m = 0; m < kSlotMinutes; m++) {
    if ((minutes >> m & 1) == 0) continue;
    auto q = c.Prepare("SELECT ts, domain, action = 'block' FROM queries WHERE ts >= ?1 AND ts < ?2 AND domain <> ''");
    if (!q) return Fail(q.error());
    const int64_t from = slot * kSlotMillis + m * 60'000;
    (*q)->Bind(1, from).Bind(2, from + 60'000);
    for (;;) {
      auto row = (*q)->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      const std::string& site = SiteOf((*q)->Text(1), sites);
      if (!lost.contains(site)) continue;
      auto& bits = (*left)[site];
      ((*q)->Int(2) != 0 ? bits.second : bits.first) |= SlotBit((*q)->Int(0));
    }
  }
  return Ok();
}

constexpr const char* kSelSlot = "SELECT a, b, am, bm FROM tally_hours WHERE kind = 2 AND name = ?1 AND hour = ?2";

// Sets the rows of one ten minutes of the sites that lost rows there to
// what the query log still holds of them; rows left with nothing go.
// oldest: they are the oldest ten minutes the log holds.
Status RecountSites(sqlite::Conn& c, const KeptWindows& kept, int64_t slot, bool oldest,
                    const TextMap<SiteLoss>& lost, TextMap<std::string>* sites,
                    std::set<std::pair<int64_t, std::string>>* touched) {
  Left left;
  if (auto st = MinutesLeft(c, slot, lost, sites, &left); !st) return st;
  // In key order, so the look-ups and updates walk the key's pages in order.
  std::vector<std::pair<std::string_view, const SiteLoss*>> order;
  order.reserve(lost.size());
  for (const auto& [site, l] : lost) order.emplace_back(site, &l);
  std::sort(order.begin(), order.end());
  for (const auto& [name, l] : order) {
    Sums had;
    {
      auto own = c.Prepare(kSelSlot);
      if (!own) return Fail(own.error());
      (*own)->Bind(1, name).Bind(2, slot);
      auto found = ReadSums(**own, &had);
      if (!found) return Fail(found.error());
      if (!*found) continue;
    }
    const auto it = left.find(name);
    const uint64_t leftAm = it == left.end() ? 0 : it->second.first;
    const uint64_t leftBm = it == left.end() ? 0 : it->second.second;
    const auto am = static_cast<uint64_t>(had.am), bm = static_cast<uint64_t>(had.bm);
    const HourFigures now{had.a - l->a, had.b - l->b, (am & ~l->am) | (leftAm & l->am),
                          (bm & ~l->bm) | (leftBm & l->bm)};
    if (had.a == now.a && had.b == now.b && am == now.am && bm == now.bm) continue;
    const Sums lostNow = Lost(had, now);
    auto up = c.Prepare(oldest ? kSetOldest : kSetOwn);
    if (!up) return Fail(up.error());
    BindKey(**up, kTallySite, name, slot);
    (*up)->Bind(4, now.a).Bind(5, now.b).Bind(6, static_cast<int64_t>(now.am)).Bind(7, static_cast<int64_t>(now.bm));
    if (oldest) BindSums(**up, 8, lostNow);
    if (auto st = (*up)->Run(); !st) return st;
    if (!oldest) {
      if (auto st = TakeOut(c, name, slot, lostNow); !st) return st;
    }
    if (auto st = AddToWindows(c, kept, kTallySite, name, slot, Negated(lostNow)); !st) return st;
    if (now.a <= 0 && now.b <= 0) {
      auto del = c.Prepare("DELETE FROM tally_hours WHERE kind = ?1 AND name = ?2 AND hour = ?3");
      if (!del) return Fail(del.error());
      BindKey(**del, kTallySite, name, slot);
      if (auto st = (*del)->Run(); !st) return st;
      touched->emplace(kTallySite, name);
    }
    auto last = c.Prepare(kRecountLast);
    if (!last) return Fail(last.error());
    BindKey(**last, kTallySite, name, slot);
    if (auto st = (*last)->Run(); !st) return st;
  }
  return Ok();
}

// The names whose hour rows a deletion took: those left without any go
// from the totals too.
using Touched = std::set<std::pair<int64_t, std::string>>;

// Runs a deletion of tally_hours rows that returns each row's kind, name,
// hour and figures, bound to v as ?1, keeps the names it touched and takes
// the rows out of the windows that held them.
Status DropHours(sqlite::Conn& c, const KeptWindows& kept, const char* sql, int64_t v, Touched* touched) {
  auto del = c.Prepare(sql);
  if (!del) return Fail(del.error());
  (*del)->Bind(1, v);
  for (;;) {
    auto row = (*del)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    const int64_t kind = (*del)->Int(0);
    const std::string_view name = (*del)->Text(1);
    const WindowFigures gone{-(*del)->Int(3), -(*del)->Int(4), -Ones(static_cast<uint64_t>((*del)->Int(5))),
                             -Ones(static_cast<uint64_t>((*del)->Int(6)))};
    if (auto st = AddToWindows(c, kept, kind, name, (*del)->Int(2), gone); !st) return st;
    touched->emplace(kind, std::string(name));
  }
}

// Drops the totals of the touched names that have no hour row left. Only
// those: a walk of every name's totals would cost as much as the names
// kept, at every piece of a prune.
Status DropBare(sqlite::Conn& c, const Touched& touched) {
  for (const auto& [kind, name] : touched) {
    auto del = c.Prepare(
        "DELETE FROM tally_totals WHERE kind = ?1 AND name = ?2 AND NOT EXISTS "
        "(SELECT 1 FROM tally_hours h WHERE h.kind = ?1 AND h.name = ?2)");
    if (!del) return Fail(del.error());
    (*del)->Bind(1, kind).Bind(2, name);
    if (auto st = (*del)->Run(); !st) return st;
  }
  return Ok();
}

}  // namespace

Status PruneTallyHours(sqlite::Conn& c, int64_t beforeHour) {
  Status st = Ok();
  for (const char* sql : {"DELETE FROM hour_counts WHERE hour < ?1", "DELETE FROM list_hours WHERE hour < ?1"}) {
    auto del = c.Prepare(sql);
    if (!del) {
      st = Fail(del.error());
      break;
    }
    (*del)->Bind(1, beforeHour);
    if (st = (*del)->Run(); !st) break;
  }
  Touched touched;
  auto kept = LoadWindows(c);
  if (st && !kept) st = Fail(kept.error());
  if (st) {
    st = DropHours(c, *kept, "DELETE FROM tally_hours WHERE kind = 1 AND hour < ?1 RETURNING kind, name, hour, a, b, am, bm",
                   beforeHour, &touched);
  }
  if (st) st = DropBare(c, touched);
  if (!st) return Fail(Wrapf(st.error(), "pruning the tallies"));
  return Ok();
}

void AddLoss(int64_t ts, std::string_view domain, bool block, int64_t count, TextMap<std::string>* sites,
             SlotLosses* losses) {
  if (domain.empty()) return;
  SiteLoss& l = (*losses)[SlotOf(ts)][SiteOf(domain, sites)];
  (block ? l.b : l.a) += count;
  (block ? l.bm : l.am) |= SlotBit(ts);
}

Status PruneTallySites(sqlite::Conn& c, std::optional<int64_t> oldest, const SlotLosses& losses) {
  // An empty log takes every site's ten minutes with it: none is left to
  // recount, and their bounds in milliseconds would not fit.
  const int64_t sitesBefore = oldest ? SlotOf(*oldest) : std::numeric_limits<int64_t>::max();
  Touched touched;
  auto kept = LoadWindows(c);
  if (!kept) return Fail(Wrapf(kept.error(), "pruning the tallies"));
  Status st = DropHours(c, *kept, "DELETE FROM tally_hours WHERE kind = 2 AND hour < ?1 RETURNING kind, name, hour, a, b, am, bm",
                        sitesBefore, &touched);
  // Ten minutes before the oldest row's went whole above.
  TextMap<std::string> sites;
  for (auto it = losses.lower_bound(sitesBefore); st && oldest && it != losses.end(); ++it) {
    st = RecountSites(c, *kept, it->first, it->first == sitesBefore, it->second, &sites, &touched);
  }
  if (st) st = DropBare(c, touched);
  if (!st) return Fail(Wrapf(st.error(), "pruning the tallies"));
  return Ok();
}

}  // namespace brisel::store
