// The interface's reads of the statistics database: the window before the
// current one and the hourly chart (both from the hourly counts, or the
// rollup of a file without them, never a scan of the query log), the newest query-log rows and the blocked rows after a
// time (both bounded by the row limit and read in id order).
#include <algorithm>
#include <map>
#include <utility>

#include "internal/store/pool.h"
#include "internal/store/read.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

// A row of the query-log reads: ts, domain, qtype, client, action, then
// the columns the read names in its own order (see the callers).
Entry entryOf(const sqlite::Stmt& q, bool withListID) {
  Entry e;
  int col = 0;
  e.Time = FromMillis(q.Int(col++));
  e.Domain = std::string(q.Text(col++));
  e.QType = static_cast<uint16_t>(q.Int(col++));
  e.Client = std::string(q.Text(col++));
  e.Action = std::string(q.Text(col++));
  if (withListID) e.ListID = q.Int(col++);
  e.List = std::string(q.Text(col++));
  e.Rule = std::string(q.Text(col++));
  e.Elapsed = Microsecond * q.Int(col++);
  e.Repeats = q.Int(col);
  return e;
}

// Steps a query-log read into entries. what names the read ("recent
// queries"), one a single row ("query").
Result<std::vector<Entry>> entries(sqlite::Stmt& q, bool withListID, const char* what, const char* one) {
  std::vector<Entry> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(Wrapf(row.error(), "reading {}", what));
    if (!*row) return out;
    if (q.IsNull(0) || q.IsNull(1)) return Fail(Errorf("scanning {}: a column is NULL", one));
    out.push_back(entryOf(q, withListID));
  }
}

}  // namespace

Result<WindowStats> Store::Prior(const Context& ctx, Duration window) const {
  if (window <= Duration()) return WindowStats{};
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading the previous window"));
  CtxScope limit(**c, ctx);
  if (tallied(**c)) {
    auto sums = HourSums(**c, HourCutoff(window * 2), HourCutoff(window));
    if (!sums) return Fail(Wrapf(sums.error(), "reading the previous window"));
    WindowStats w;
    w.Rows = sums->first;
    w.Queries = static_cast<uint64_t>(sums->first);
    w.Blocked = static_cast<uint64_t>(sums->second);
    return w;
  }
  auto q = (*c)->Prepare(
      "SELECT coalesce(sum(count), 0), "
      "coalesce(sum(CASE WHEN action = 'block' THEN count ELSE 0 END), 0) "
      "FROM rollup WHERE hour >= ?1 AND hour < ?2");
  if (!q) return Fail(Wrapf(q.error(), "reading the previous window"));
  (*q)->Bind(1, HourCutoff(window * 2)).Bind(2, HourCutoff(window));
  auto row = (*q)->Step();
  if (!row) return Fail(Wrapf(row.error(), "reading the previous window"));
  WindowStats w;
  if (*row) {
    w.Rows = (*q)->Int(0);
    w.Queries = static_cast<uint64_t>((*q)->Int(0));
    w.Blocked = static_cast<uint64_t>((*q)->Int(1));
  }
  return w;
}

Result<std::vector<Bucket>> Store::Hourly(const Context& ctx, Duration window) const {
  if (window <= Duration()) window = Hour * 24;
  const int64_t first = HourCutoff(window);
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading hourly stats"));
  CtxScope limit(**c, ctx);
  auto byHour = HourRows(**c, first, !tallied(**c));
  if (!byHour) return Fail(Wrapf(byHour.error(), "reading hourly stats"));
  const int64_t current = UnixMillis(Time::Now()) / kHourMillis;
  std::vector<Bucket> out;
  out.reserve(current >= first ? static_cast<size_t>(current - first + 1) : 0);
  for (int64_t h = first; h <= current; h++) {
    const auto it = byHour->find(h);
    Bucket b{.Hour = Time::Unix(h * 3600)};
    if (it != byHour->end()) std::tie(b.Total, b.Blocked) = it->second;
    out.push_back(b);
  }
  return out;
}

Result<std::vector<Entry>> Store::Recent(const Context& ctx, int n) const {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading recent queries"));
  CtxScope limit(**c, ctx);
  // repeats_ is one of two fixed texts ("repeats" or "0"), never outside input.
  auto q = (*c)->Prepare("SELECT ts, domain, qtype, client, action, list, rule, elapsed_us, " + repeats_ +
                         " FROM queries ORDER BY id DESC LIMIT ?1");
  if (!q) return Fail(Wrapf(q.error(), "reading recent queries"));
  (*q)->Bind(1, clampLimit(n));
  return entries(**q, false, "recent queries", "query");
}

Result<std::vector<Entry>> Store::BlockedSince(const Context& ctx, Time since, int n) const {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading blocked queries"));
  CtxScope limit(**c, ctx);
  auto q = (*c)->Prepare("SELECT ts, domain, qtype, client, action, list_id, list, rule, elapsed_us, " +
                         repeats_ +
                         " FROM queries WHERE action = 'block' AND ts > ?1 ORDER BY id ASC LIMIT ?2");
  if (!q) return Fail(Wrapf(q.error(), "reading blocked queries"));
  (*q)->Bind(1, UnixMillis(since)).Bind(2, clampLimit(n));
  return entries(**q, true, "blocked queries", "blocked query");
}

Result<NotRecorded> Store::NotRecordedSince(const Context& ctx) const {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading the count of lookups not recorded"));
  CtxScope limit(**c, ctx);
  auto q = (*c)->Prepare(
      "SELECT key, value FROM meta WHERE key IN ('not_recorded', 'not_recorded_since', 'not_recorded_last')");
  if (!q) return Fail(Wrapf(q.error(), "reading the count of lookups not recorded"));
  NotRecorded out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading the count of lookups not recorded"));
    if (!*row) break;
    const std::string key((*q)->Text(0));
    const int64_t v = (*q)->Int(1);
    const Time at = Time::Unix(v / 1000, (v % 1000) * 1'000'000);
    if (key == "not_recorded") {
      out.Count = static_cast<uint64_t>(std::max<int64_t>(0, v));
    } else if (key == "not_recorded_since") {
      out.Since = at;
    } else {
      out.Last = at;
    }
  }
  // A file written before the latest was kept knows only the first.
  if (out.Last.IsZero() || out.Last < out.Since) out.Last = out.Since;
  if (out.Count == 0) out.Since = out.Last = Time();
  return out;
}

}  // namespace brisel::store
