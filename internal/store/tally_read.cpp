// The reads of the tallies by the hour: a few rows a hour for the counts
// and lists, and the query log's rows of part of ten minutes by site. The
// blocked names are read in tally_blocked.cpp, the sites in tally_sites.cpp.
#include <unordered_map>

#include "internal/base/hashing.h"
#include "internal/store/read.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {

Status ReadSiteRows(sqlite::Conn& c, int64_t from, int64_t to, const std::string& repeats,
                    std::unordered_map<std::string, HourFigures>* out) {
  // Each name seen, with its site's figures: a row costs one look-up by
  // the text SQLite hands back, without a copy.
  TextMap<HourFigures*> siteOf;
  // repeats is one of two fixed texts ("repeats" or "0"), never outside input.
  auto q = c.Prepare("SELECT ts, domain, action = 'block', 1 + " + repeats +
                     " FROM queries WHERE ts >= ?1 AND ts < ?2 AND domain <> ''");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, to);
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    const std::string_view domain = (*q)->Text(1);
    auto it = siteOf.find(domain);
    if (it == siteOf.end()) it = siteOf.emplace(std::string(domain), &(*out)[RegistrableDomain(domain)]).first;
    HourFigures& p = *it->second;
    const bool block = (*q)->Int(2) != 0;
    (block ? p.b : p.a) += (*q)->Int(3);
    (block ? p.bm : p.am) |= SlotBit((*q)->Int(0));
  }
}

Result<std::pair<int64_t, int64_t>> HourSums(sqlite::Conn& c, int64_t from, int64_t to) {
  auto q = c.Prepare(
      "SELECT coalesce(sum(total), 0), coalesce(sum(blocked), 0) FROM hour_counts WHERE hour >= ?1 AND hour < ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, to);
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair{(*q)->Int(0), (*q)->Int(1)};
}

Result<std::map<int64_t, std::pair<uint64_t, uint64_t>>> HourRows(sqlite::Conn& c, int64_t from, bool rollup) {
  auto q = c.Prepare(rollup ? "SELECT hour, sum(count), sum(CASE WHEN action = 'block' THEN count ELSE 0 END) "
                              "FROM rollup WHERE hour >= ?1 GROUP BY hour"
                            : "SELECT hour, total, blocked FROM hour_counts WHERE hour >= ?1");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from);
  std::map<int64_t, std::pair<uint64_t, uint64_t>> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out[(*q)->Int(0)] = {static_cast<uint64_t>((*q)->Int(1)), static_cast<uint64_t>((*q)->Int(2))};
  }
}

Result<std::vector<ListCount>> TopListsFrom(sqlite::Conn& c, int64_t from, int n) {
  auto q = c.Prepare(
      "SELECT list_id, list, sum(count) AS n FROM list_hours WHERE hour >= ?1 "
      "GROUP BY list_id, list ORDER BY n DESC, list ASC LIMIT ?2");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, from).Bind(2, clampLimit(n));
  std::vector<ListCount> out;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back({std::string((*q)->Text(1)), (*q)->Int(2), (*q)->Int(0)});
  }
}

}  // namespace brisel::store
