// The usage store's reads over periods: totals, summaries and chart
// series over hours and folded days, and the programs' hourly view.
#include <fmt/format.h>

#include <map>

#include "internal/usage/store.h"
#include "internal/usage/store_internal.h"

namespace brisel::usage {
namespace {

using store::sqlite::Stmt;

// Steps every row of q, calling each; a failure is wrapped as what.
template <class F>
Status eachRow(Stmt& q, std::string_view what, F each) {
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(rowsErr(row.error(), what));
    if (!*row) return Ok();
    each(q);
  }
}

Time nextStep(Time t, std::string_view step) {
  if (step == "hour") return t + Hour;
  const CivilTime c = t.LocalCivil();
  if (step == "month") return Time::Local(c.year, c.month + 1, c.day, c.hour, c.minute, c.second);
  return Time::Local(c.year, c.month, c.day + 1, c.hour, c.minute, c.second);
}

}  // namespace

std::string Store::periodRows() const {
  std::string rows =
      "SELECT name, millis, switches, hour AS at, '' AS day FROM usage WHERE kind = ?1 AND hour >= ?2 AND hour < ?3";
  if (daily_) {
    rows += " UNION ALL SELECT name, millis, switches, 0, day FROM usage_daily "
            "WHERE kind = ?1 AND day >= ?4 AND day < ?5";
  }
  return rows;
}

namespace {

void bindPeriod(Stmt& q, std::string_view kind, Time from, Time to, bool daily) {
  q.Bind(1, kind).Bind(2, from.UnixSeconds()).Bind(3, to.UnixSeconds());
  if (daily) q.Bind(4, from.Day()).Bind(5, to.Day());
}

}  // namespace

Result<std::vector<NamedTotal>> Store::Totals(const Context& ctx, std::string_view kind, Time from, Time to) {
  // Summed first and joined after, so each name looks up its program once
  // rather than once per row.
  const std::string sql =
      "SELECT r.name, COALESCE(a.name, ''), COALESCE(a.path, ''), r.ms, r.sw FROM ("
      "SELECT name, SUM(millis) AS ms, SUM(switches) AS sw FROM (" +
      periodRows() +
      ") GROUP BY name HAVING ms > 0 OR sw > 0) r LEFT JOIN apps a ON a.exe = r.name "
      "ORDER BY r.ms DESC, r.name ASC";
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<std::vector<NamedTotal>> {
    auto q = db.Prepare(sql);
    if (!q) return Fail(Error::Wrap("reading usage for a period", q.error()));
    bindPeriod(**q, kind, from, to, daily_);
    std::vector<NamedTotal> out;
    auto st = eachRow(**q, "usage totals", [&](Stmt& r) {
      NamedTotal t{std::string(r.Text(0)), std::string(r.Text(1)), std::string(r.Text(2)), r.Int(3), r.Int(4)};
      if (kind != kApp || t.display.empty()) t.display = t.name;
      out.push_back(std::move(t));
    });
    if (!st) return Fail(st.error());
    return out;
  });
}

Result<Summary> Store::PeriodSummary(const Context& ctx, std::string_view kind, Time from, Time to) {
  const std::string sql = "SELECT COALESCE(SUM(millis), 0), COALESCE(SUM(switches), 0), "
                          "COUNT(DISTINCT CASE WHEN millis > 0 THEN name END) FROM (" +
                          periodRows() + ")";
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<Summary> {
    auto q = db.Prepare(sql);
    if (!q) return Fail(Error::Wrap("summarising a period", q.error()));
    bindPeriod(**q, kind, from, to, daily_);
    auto row = (*q)->Step();
    if (!row) return Fail(Error::Wrap("summarising a period", row.error()));
    return Summary{(*q)->Int(0), (*q)->Int(1), (*q)->Int(2)};
  });
}

Result<std::vector<Point>> Store::Series(const Context& ctx, std::string_view kind, Time from, Time to,
                                          std::string_view step) {
  std::vector<Point> points;
  for (Time t = from; t < to; t = nextStep(t, step)) points.push_back(Point{t});
  const std::string sql = "SELECT millis, switches, at, day FROM (" + periodRows() + ")";
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<std::vector<Point>> {
    auto q = db.Prepare(sql);
    if (!q) return Fail(Error::Wrap("reading a period's chart", q.error()));
    bindPeriod(**q, kind, from, to, daily_);
    // A day's rows come together (the daily table's key starts with the
    // day), so its midnight is worked out once, not once per name.
    std::string lastDay;
    Time lastMidnight;
    auto st = eachRow(**q, "a period's chart", [&](Stmt& r) {
      Time at = Time::Unix(r.Int(2));
      if (!r.Text(3).empty()) {
        if (r.Text(3) != lastDay) {
          auto day = Time::ParseDay(r.Text(3));
          if (!day) return;
          lastDay = r.Text(3);
          lastMidnight = *day;
        }
        at = lastMidnight;
      }
      // The last point that starts at or before the row.
      auto it = std::upper_bound(points.begin(), points.end(), at, [](Time t, const Point& p) { return t < p.from; });
      if (it == points.begin()) return;
      --it;
      it->millis += r.Int(0);
      it->switches += r.Int(1);
    });
    if (!st) return Fail(st.error());
    return points;
  });
}

Result<std::vector<HourBucket>> Store::Hourly(const Context& ctx, Time from, Time to) {
  const Time lo = hourOf(from), last = hourOf(to);
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<std::vector<HourBucket>> {
    auto q = db.Prepare("SELECT hour, SUM(millis), SUM(switches) FROM usage WHERE kind = 'app' AND hour >= ?1 "
                        "AND hour < ?2 GROUP BY hour");
    if (!q) return Fail(Error::Wrap("reading hourly usage", q.error()));
    (*q)->Bind(1, lo.UnixSeconds()).Bind(2, (last + Hour).UnixSeconds());
    std::map<int64_t, std::pair<int64_t, int64_t>> byHour;
    auto st = eachRow(**q, "hourly usage", [&](Stmt& r) { byHour[r.Int(0)] = {r.Int(1), r.Int(2)}; });
    if (!st) return Fail(st.error());
    std::vector<HourBucket> out;
    for (Time h = lo; h <= last; h = h + Hour) {
      const auto it = byHour.find(h.UnixSeconds());
      out.push_back(it == byHour.end() ? HourBucket{h} : HourBucket{h, it->second.first, it->second.second});
    }
    return out;
  });
}

Result<Summary> Store::Summarise(const Context& ctx, Time from, Time to) {
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<Summary> {
    auto q = db.Prepare("SELECT COALESCE(SUM(millis), 0), COALESCE(SUM(switches), 0), COUNT(DISTINCT name) "
                        "FROM usage WHERE kind = 'app' AND hour >= ?1 AND hour < ?2");
    if (!q) return Fail(Error::Wrap("summarising usage", q.error()));
    (*q)->Bind(1, hourOf(from).UnixSeconds()).Bind(2, (hourOf(to) + Hour).UnixSeconds());
    auto row = (*q)->Step();
    if (!row) return Fail(Error::Wrap("summarising usage", row.error()));
    return Summary{(*q)->Int(0), (*q)->Int(1), (*q)->Int(2)};
  });
}

Result<Duration> Store::Total(const Context& ctx, Time from, Time to) {
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<Duration> {
    auto q = db.Prepare("SELECT COALESCE(SUM(millis), 0) FROM usage WHERE kind = 'app' AND hour >= ?1 AND hour < ?2");
    if (!q) return Fail(Error::Wrap("totalling usage", q.error()));
    (*q)->Bind(1, hourOf(from).UnixSeconds()).Bind(2, (hourOf(to) + Hour).UnixSeconds());
    auto row = (*q)->Step();
    if (!row) return Fail(Error::Wrap("totalling usage", row.error()));
    return Millisecond * (*q)->Int(0);
  });
}

}  // namespace brisel::usage
