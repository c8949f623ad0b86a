// The tallies' first build from what a database already holds: the hourly
// counts, lists and blocked names from the rollup (which the dashboard
// read before), the sites from the query log (which the usage screen read
// before), so a migrated database answers exactly as it did.
#include <algorithm>
#include <bit>
#include <deque>
#include <set>
#include <vector>
#include <map>
#include <string>
#include <unordered_map>

#include "internal/store/store.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

struct Running {
  int64_t a = 0, b = 0, am = 0, bm = 0;
  int64_t lastHour = 0;
  uint64_t lastBits = 0;
};

// Writes hour rows of one kind in ascending hours per name, each with the
// name's running figures before it, then the names' totals.
class RowWriter {
 public:
  RowWriter(sqlite::Conn& c, int64_t kind) : c_(c), kind_(kind) {}

  Status Row(const std::string& name, int64_t hour, const HourFigures& h) {
    Running& r = running_[name];
    auto ins = c_.Prepare(
        "INSERT INTO tally_hours (kind, name, hour, a, b, am, bm, before_a, before_b, before_am, before_bm) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!ins) return Fail(ins.error());
    (*ins)->Bind(1, kind_).Bind(2, name).Bind(3, hour).Bind(4, h.a).Bind(5, h.b);
    (*ins)->Bind(6, static_cast<int64_t>(h.am)).Bind(7, static_cast<int64_t>(h.bm));
    (*ins)->Bind(8, r.a).Bind(9, r.b).Bind(10, r.am).Bind(11, r.bm);
    if (auto st = (*ins)->Run(); !st) return st;
    r.a += h.a;
    r.b += h.b;
    r.am += std::popcount(h.am);
    r.bm += std::popcount(h.bm);
    r.lastHour = hour;
    r.lastBits = h.am | h.bm;
    return Ok();
  }

  Status Totals() {
    for (const auto& [name, r] : running_) {
      auto ins = c_.Prepare(
          "INSERT INTO tally_totals (kind, name, a, b, am, bm, last_hour, last_bits) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      if (!ins) return Fail(ins.error());
      (*ins)->Bind(1, kind_).Bind(2, name).Bind(3, r.a).Bind(4, r.b).Bind(5, r.am).Bind(6, r.bm);
      (*ins)->Bind(7, r.lastHour).Bind(8, static_cast<int64_t>(r.lastBits));
      if (auto st = (*ins)->Run(); !st) return st;
    }
    return Ok();
  }

 private:
  sqlite::Conn& c_;
  int64_t kind_;
  std::unordered_map<std::string, Running> running_;
};

Status BuildBlocked(sqlite::Conn& c) {
  RowWriter w(c, kTallyBlocked);
  auto q = c.Prepare(
      "SELECT domain, hour, sum(count) FROM rollup WHERE action = 'block' AND domain <> '' "
      "GROUP BY domain, hour ORDER BY domain, hour");
  if (!q) return Fail(q.error());
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    if (auto st = w.Row(std::string((*q)->Text(0)), (*q)->Int(1), HourFigures{0, (*q)->Int(2), 0, 0}); !st) return st;
  }
  return w.Totals();
}

// The query log in time order, ten minutes of sites at a time.
class SiteHours {
 public:
  explicit SiteHours(sqlite::Conn& c) : w_(c, kTallySite) {}

  Status Add(int64_t ts, std::string_view domain, bool block, int64_t count) {
    const int64_t slot = SlotOf(ts);
    if (slot != hour_) {
      if (auto st = Flush(); !st) return st;
      hour_ = slot;
    }
    HourFigures& h = now_[&siteOf(domain)];
    (block ? h.b : h.a) += count;
    (block ? h.bm : h.am) |= SlotBit(ts);
    return Ok();
  }

  Status Flush() {
    std::vector<std::pair<const std::string*, HourFigures>> hour(now_.begin(), now_.end());
    std::sort(hour.begin(), hour.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [site, h] : hour) {
      if (auto st = w_.Row(*site, hour_, h); !st) return st;
    }
    now_.clear();
    return Ok();
  }
  Status Totals() { return w_.Totals(); }

 private:
  // A name's site, looked up once; the names are kept so the hour's map
  // can key on the site's text by address.
  const std::string& siteOf(std::string_view domain) {
    auto it = siteOf_.find(domain);
    if (it != siteOf_.end()) return *it->second;
    auto site = sites_.insert(RegistrableDomain(domain)).first;
    names_.emplace_back(domain);
    return *siteOf_.emplace(names_.back(), &*site).first->second;
  }

  RowWriter w_;
  int64_t hour_ = 0;  // the ten minutes being gathered
  std::unordered_map<const std::string*, HourFigures> now_;
  std::set<std::string> sites_;
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, const std::string*> siteOf_;
};

Status BuildSites(sqlite::Conn& c) {
  SiteHours hours(c);
  auto q = c.Prepare(
      "SELECT ts, domain, action = 'block', 1 + repeats FROM queries INDEXED BY queries_ts "
      "WHERE domain <> '' ORDER BY ts");
  if (!q) return Fail(q.error());
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    if (auto st = hours.Add((*q)->Int(0), (*q)->Text(1), (*q)->Int(2) != 0, (*q)->Int(3)); !st) return st;
  }
  if (auto st = hours.Flush(); !st) return st;
  return hours.Totals();
}

Status Build(sqlite::Conn& c) {
  for (const char* sql : {"DELETE FROM tallies.hour_counts", "DELETE FROM tallies.list_hours",
                          "DELETE FROM tallies.tally_hours", "DELETE FROM tallies.tally_totals",
                          "DELETE FROM tallies.window_sums", "DELETE FROM tallies.window_ranges",
                          "INSERT INTO tallies.hour_counts (hour, total, blocked) SELECT hour, sum(count), "
                          "sum(CASE WHEN action = 'block' THEN count ELSE 0 END) FROM rollup GROUP BY hour",
                          "INSERT INTO tallies.list_hours (hour, list_id, list, count) SELECT hour, list_id, list, "
                          "sum(count) FROM rollup WHERE action = 'block' GROUP BY hour, list_id, list"}) {
    if (auto st = c.Exec(sql); !st) return st;
  }
  if (auto st = BuildBlocked(c); !st) return st;
  if (auto st = BuildSites(c); !st) return st;
  return c.Exec("INSERT OR REPLACE INTO tallies.meta (key, value) VALUES ('tallies', '1')");
}

}  // namespace

Status BuildTallies(sqlite::Conn& c) {
  if (auto st = Build(c); !st) return Fail(Wrapf(st.error(), "building the tallies from the existing rows"));
  return Ok();
}

}  // namespace brisel::store
