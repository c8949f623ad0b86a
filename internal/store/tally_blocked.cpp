// The dashboard's most blocked names of a window, read from the tallies by
// two walks in turn: the blocked names from the most blocked over
// everything kept down, which ends soon when the window holds names
// blocked often; and the window's own hours in time order, which ends soon
// when it holds few. Whichever ends first gives the list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/hashing.h"
#include "internal/store/best.h"
#include "internal/store/read.h"
#include "internal/store/tally.h"
#include "internal/store/tally_windows.h"

namespace brisel::store {
namespace {

// Most blocks first, then by name, as the rollup's read orders them.
struct MoreBlocked {
  bool operator()(const DomainCount& a, const DomainCount& b) const {
    return a.Count > b.Count || (a.Count == b.Count && a.Domain < b.Domain);
  }
};
using TopCounts = Best<DomainCount, MoreBlocked>;

// The blocked names by their counts over everything kept, the highest
// first, from the index that orders them so (of the blocked names' rows
// alone, so the kind is written out as the index's condition is), each
// with its blocks before its first hour in the window (from ?1 on; NULL
// when it has none there), looked up as the walk reaches it. Named, so
// that a file an older engine left without that index fails to prepare it.
constexpr const char* kBlockedByCount =
    "SELECT t.name, t.b, (SELECT before_b FROM tally_hours WHERE kind = 1 AND name = t.name AND hour >= ?1 "
    "ORDER BY hour LIMIT 1) FROM tally_totals AS t INDEXED BY tally_totals_count WHERE t.kind = 1 ORDER BY t.b DESC";

// The blocked names' hours of the window (from ?1 on) in time order, with
// the blocks before each, from the tallies' index by time: a name's first
// row met is its first hour in the window. Named, as above.
constexpr const char* kBlockedHours =
    "SELECT name, before_b FROM tally_hours INDEXED BY tally_hours_window WHERE kind = 1 AND hour >= ?1 "
    "ORDER BY hour";
constexpr const char* kBlockedTotal = "SELECT b FROM tally_totals WHERE kind = 1 AND name = ?1";

// The walk from the most blocked down. A name's count in any window is at
// most its count over everything kept: once that falls below the last of
// a full list, no name after it can enter.
class ByCount {
 public:
  ByCount(sqlite::Stmt& walk, size_t n) : walk_(walk), top_(n) {}

  Result<bool> Step() {
    auto row = walk_.Step();
    if (!row) return Fail(row.error());
    if (!*row || (top_.Full() && walk_.Int(1) < top_.Last().Count)) return true;
    if (!walk_.IsNull(2)) top_.Offer({std::string(walk_.Text(0)), walk_.Int(1) - walk_.Int(2)});
    return false;
  }
  std::vector<DomainCount> Sorted() { return top_.Sorted(); }

 private:
  sqlite::Stmt& walk_;
  TopCounts top_;
};

// The walk of the window's hours: each name met the first time is looked
// up once for its count over everything kept, less its blocks before the
// window. It has the list when the window's hours end.
class ByHour {
 public:
  ByHour(sqlite::Conn& c, sqlite::Stmt& hours, size_t n) : c_(c), hours_(hours), top_(n) {}

  Result<bool> Step() {
    auto row = hours_.Step();
    if (!row) return Fail(row.error());
    if (!*row) return true;
    const std::string_view name = hours_.Text(0);
    if (seen_.contains(name)) return false;
    seen_.emplace(name);
    auto total = c_.Prepare(kBlockedTotal);
    if (!total) return Fail(total.error());
    (*total)->Bind(1, name);
    auto found = (*total)->Step();
    if (!found) return Fail(found.error());
    if (*found) top_.Offer({std::string(name), (*total)->Int(0) - hours_.Int(1)});
    return false;
  }
  std::vector<DomainCount> Sorted() { return top_.Sorted(); }

 private:
  sqlite::Conn& c_;
  sqlite::Stmt& hours_;
  TopCounts top_;
  TextSet seen_;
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

Result<std::vector<DomainCount>> TopBlockedFrom(sqlite::Conn& c, int64_t from, int n) {
  const OneRead together(c);
  const auto want = static_cast<size_t>(clampLimit(n));
  // The kept window's sums, when it is near: a walk of the list alone.
  auto kept = WindowTopBlocked(c, from, want);
  if (!kept) return Fail(kept.error());
  if (*kept) return std::move(**kept);
  auto walk = c.Prepare(kBlockedByCount);
  if (!walk) return EveryBlockedName(c, from, n);
  (*walk)->Bind(1, from);
  ByCount byCount(**walk, want);
  auto hours = c.Prepare(kBlockedHours);
  if (!hours) {
    // A file an older engine left without the index by time: the walk
    // from the most blocked down alone.
    if (auto st = Finish(byCount); !st) return Fail(st.error());
    return byCount.Sorted();
  }
  (*hours)->Bind(1, from);
  ByHour byHour(c, **hours, want);
  bool first = false;
  if (auto st = Race(byCount, byHour, &first); !st) return Fail(st.error());
  return first ? byCount.Sorted() : byHour.Sorted();
}

}  // namespace brisel::store
