#include "internal/store/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "internal/base/log.h"
#include "internal/store/tally.h"

namespace brisel::store {
namespace {

constexpr const char* kInsert =
    "INSERT INTO queries (ts, domain, qtype, client, action, list_id, list, rule, elapsed_us) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kAddRepeats = "UPDATE queries SET repeats = repeats + ?1 WHERE id = ?2";
constexpr const char* kBumpTotal =
    "INSERT INTO totals (key, count) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET count = count + excluded.count";
constexpr const char* kBumpRollup =
    "INSERT INTO rollup (hour, action, list_id, list, domain, count) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (hour, action, list_id, domain) "
    "DO UPDATE SET count = count + excluded.count, list = excluded.list";

constexpr Duration kBatchTimeLimit = Second * 30;
constexpr Duration kPruneTimeLimit = Second * 20;

// Clears the connection's time limit when a write or prune ends.
struct LimitScope {
  sqlite::Conn& c;
  LimitScope(sqlite::Conn& conn, Duration d) : c(conn) { c.Limit(nullptr, Time::Now() + d); }
  ~LimitScope() { c.Unlimit(); }
};

}  // namespace

int64_t UnixMillis(Time t) { return t.UnixSeconds() * 1000 + t.Nanos() / 1'000'000; }

size_t Store::Writer::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<std::string>{}(k.domain);
  h = h * 31 + std::hash<std::string>{}(k.client);
  return h * 31 + k.qtype;
}

Status Store::Writer::WriteBatch(std::span<const decision::Event> batch) {
  LimitScope limit(*conn_, kBatchTimeLimit);
  if (auto st = conn_->Exec("BEGIN IMMEDIATE"); !st) {
    return Fail(Wrapf(st.error(), "beginning transaction"));
  }
  Folds made;
  int64_t newest = 0;
  std::vector<int64_t> rowTs;
  rowTs.reserve(batch.size());
  auto body = [&]() -> Status {
    if (!cfg_.NoQueryLog) {
      std::unordered_map<int64_t, int64_t> repeats;
      if (auto st = insertRows(batch, &made, &repeats, &newest, &rowTs); !st) return st;
      if (!repeats.empty()) {
        if (auto st = addRepeats(repeats); !st) return st;
      }
    }
    if (auto st = bumpTotals(batch); !st) return st;
    if (auto st = bumpRollup(batch); !st) return st;
    if (tallied_) {
      if (auto st = TallyBatch(*conn_, batch, rowTs, cfg_.NoQueryLog); !st) return st;
      if (auto st = MarkTallies(*conn_); !st) return st;
    }
    if (auto st = conn_->Exec("COMMIT"); !st) return Fail(Wrapf(st.error(), "committing"));
    return Ok();
  };
  if (auto st = body(); !st) {
    (void)conn_->Exec("ROLLBACK");
    return st;
  }
  // Only committed rows may absorb later repeats.
  for (auto& [k, f] : made) folds_[k] = f;
  std::erase_if(folds_, [newest](const auto& kv) { return kv.second.until <= newest; });
  // The fold is bounded: past kMaxFolds names a repeat simply gets a row
  // of its own again.
  if (folds_.size() > kMaxFolds) folds_.clear();
  return Ok();
}

Status Store::Writer::insertRows(std::span<const decision::Event> batch, Folds* made,
                                 std::unordered_map<int64_t, int64_t>* repeats,
                                 int64_t* newest, std::vector<int64_t>* rowTs) {
  auto ins = conn_->Prepare(kInsert);
  if (!ins) return Fail(Wrapf(ins.error(), "preparing insert"));
  Key key;
  for (const decision::Event& e : batch) {
    const int64_t ts = UnixMillis(e.Time);
    *newest = std::max(*newest, ts);
    const bool block = e.Action == decision::ActionBlock;
    if (block) {
      key.domain = e.Domain;
      key.client = e.Client;
      key.qtype = e.QType;
      auto it = made->find(key);
      const Fold* f = it != made->end() ? &it->second : nullptr;
      if (!f) {
        auto jt = folds_.find(key);
        if (jt != folds_.end()) f = &jt->second;
      }
      if (f && ts < f->until) {
        (*repeats)[f->id]++;
        // A repeat counts at its row's time, as the log reads it.
        rowTs->push_back(f->until - kFoldWindowMillis);
        continue;
      }
    }
    rowTs->push_back(ts);
    (*ins)->Bind(1, ts).Bind(2, e.Domain).Bind(3, int64_t{e.QType}).Bind(4, e.Client);
    (*ins)->Bind(5, e.Action).Bind(6, e.ListID).Bind(7, e.ListName).Bind(8, e.Rule);
    (*ins)->Bind(9, e.Elapsed.Nanoseconds() / 1000);
    auto st = (*ins)->Run();
    (*ins)->Reset();
    if (!st) return Fail(Wrapf(st.error(), "inserting query"));
    if (block) {
      const int64_t id = conn_->LastInsertRowid();
      if (id > 0) (*made)[key] = Fold{id, ts + kFoldWindowMillis};
    }
  }
  return Ok();
}

Status Store::Writer::addRepeats(const std::unordered_map<int64_t, int64_t>& repeats) {
  auto up = conn_->Prepare(kAddRepeats);
  if (!up) return Fail(Wrapf(up.error(), "preparing the repeat count"));
  for (const auto& [id, n] : repeats) {
    (*up)->Bind(1, n).Bind(2, id);
    auto st = (*up)->Run();
    (*up)->Reset();
    if (!st) return Fail(Wrapf(st.error(), "counting repeats"));
  }
  return Ok();
}

Status Store::Writer::bumpTotals(std::span<const decision::Event> batch) {
  int64_t total = 0, blocked = 0, allowed = 0;
  for (const decision::Event& e : batch) {
    total++;
    if (e.Action == decision::ActionBlock) blocked++;
    if (e.Action == decision::ActionAllow) allowed++;
  }
  for (auto [key, n] : {std::pair<const char*, int64_t>{"total", total},
                        {"blocked", blocked},
                        {"allowed", allowed}}) {
    if (n == 0) continue;
    auto up = conn_->Prepare(kBumpTotal);
    if (!up) return Fail(Wrapf(up.error(), "updating {} total", key));
    (*up)->Bind(1, std::string_view(key)).Bind(2, n);
    if (auto st = (*up)->Run(); !st) return Fail(Wrapf(st.error(), "updating {} total", key));
  }
  return Ok();
}

Status Store::Writer::bumpRollup(std::span<const decision::Event> batch) {
  // rollupKey: hour, action, list name, list id, domain; the groups are
  // written in the order each was last seen, so the newest list name of a
  // (hour, action, list id, domain) row wins.
  using RKey = std::tuple<int64_t, std::string_view, std::string_view, int64_t, std::string_view>;
  struct Group {
    int64_t count = 0;
    size_t last = 0;
  };
  std::map<RKey, Group> groups;
  for (size_t i = 0; i < batch.size(); i++) {
    const decision::Event& e = batch[i];
    std::string_view domain = cfg_.NoQueryLog ? std::string_view() : std::string_view(e.Domain);
    Group& g = groups[RKey{UnixMillis(e.Time) / kHourMillis, e.Action, e.ListName, e.ListID, domain}];
    g.count++;
    g.last = i;
  }
  std::vector<std::pair<const RKey*, const Group*>> order;
  order.reserve(groups.size());
  for (const auto& [k, g] : groups) order.emplace_back(&k, &g);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.second->last < b.second->last; });
  auto up = conn_->Prepare(kBumpRollup);
  if (!up) return Fail(Wrapf(up.error(), "preparing rollup upsert"));
  for (const auto& [k, g] : order) {
    const auto& [hour, action, list, listID, domain] = *k;
    (*up)->Bind(1, hour).Bind(2, action).Bind(3, listID).Bind(4, list).Bind(5, domain);
    (*up)->Bind(6, g->count);
    auto st = (*up)->Run();
    (*up)->Reset();
    if (!st) return Fail(Wrapf(st.error(), "updating the rollup"));
  }
  return Ok();
}

namespace {

// Deletes, 10,000 lowest ids at a time, the rows that `sql` selects with
// bound value v, until a chunk deletes fewer or the time is up. With slots
// given, `sql` returns each deleted row's time, and the ten minutes of
// every one join them.
Status DeleteChunked(sqlite::Conn& c, const std::string& sql, int64_t v, Time until, int64_t* deleted,
                     std::set<int64_t>* slots) {
  for (;;) {
    auto del = c.Prepare(sql);
    if (!del) return Fail(del.error());
    (*del)->Bind(1, v).Bind(2, kPruneChunk);
    int64_t n = 0;
    if (slots) {
      for (;;) {
        auto row = (*del)->Step();
        if (!row) return Fail(row.error());
        if (!*row) break;
        slots->insert(SlotOf((*del)->Int(0)));
        n++;
      }
    } else {
      if (auto st = (*del)->Run(); !st) return st;
      n = c.Changes();
    }
    *deleted += n;
    if (n < kPruneChunk || !Time::Now().Before(until)) return Ok();
  }
}

// The rows' deletions; with tallies kept, each returns the deleted rows'
// times, whose ten minutes the tallies then recount.
std::string Deleting(const char* sql, bool tallied) { return tallied ? std::string(sql) + " RETURNING ts" : sql; }

// The tallies after the log's prune: the sites' ten minutes that lost rows
// are set to what the log still holds of them.
Status pruneTallies(sqlite::Conn& c, int64_t cutoff, const std::set<int64_t>& slots) {
  std::optional<int64_t> left;
  if (!slots.empty()) {
    auto oldest = c.Prepare("SELECT min(ts) FROM queries");
    if (!oldest) return Fail(Wrapf(oldest.error(), "pruning the tallies"));
    auto first = (*oldest)->Step();
    if (!first) return Fail(Wrapf(first.error(), "pruning the tallies"));
    // An empty log: every site hour goes.
    if (!*first || (*oldest)->IsNull(0)) {
      return PruneTallies(c, cutoff / kHourMillis, std::numeric_limits<int64_t>::max(), {});
    }
    left = (*oldest)->Int(0);
  }
  return PruneTallies(c, cutoff / kHourMillis, left, slots);
}

}  // namespace

Status PruneWith(sqlite::Conn& c, const Config& cfg, bool tallied, int64_t* deleted) {
  *deleted = 0;
  const Time start = Time::Now();
  const Time until = start + kPruneTimeLimit;
  LimitScope limit(c, kPruneTimeLimit);
  const int64_t cutoff = UnixMillis(start - cfg.Retention);
  // The ten minutes the deleted rows were in: the row cap goes by the
  // order of writing, so when a clock ran behind, it takes rows from ten
  // minutes later than the oldest it leaves.
  std::set<int64_t> slots;
  std::set<int64_t>* lost = tallied ? &slots : nullptr;
  Status st = DeleteChunked(c,
                            Deleting("DELETE FROM queries WHERE id IN "
                                     "(SELECT id FROM queries WHERE ts < ?1 ORDER BY id LIMIT ?2)",
                                     tallied),
                            cutoff, until, deleted, lost);
  if (!st) return Fail(Wrapf(st.error(), "deleting expired rows"));

  auto top = c.Prepare("SELECT max(id) FROM queries");
  if (!top) return Fail(Wrapf(top.error(), "finding the row cap"));
  auto row = (*top)->Step();
  if (!row) return Fail(Wrapf(row.error(), "finding the row cap"));
  if (*row && !(*top)->IsNull(0)) {
    const int64_t cap = (*top)->Int(0) - cfg.MaxRows;
    (*top)->Reset();
    st = DeleteChunked(c,
                       Deleting("DELETE FROM queries WHERE id IN "
                                "(SELECT id FROM queries WHERE id <= ?1 ORDER BY id LIMIT ?2)",
                                tallied),
                       cap, until, deleted, lost);
    if (!st) return Fail(Wrapf(st.error(), "enforcing row cap"));
  }
  auto roll = c.Prepare("DELETE FROM rollup WHERE hour < ?1");
  if (!roll) return Fail(Wrapf(roll.error(), "pruning the rollup"));
  (*roll)->Bind(1, cutoff / kHourMillis);
  if (auto r = (*roll)->Run(); !r) return Fail(Wrapf(r.error(), "pruning the rollup"));
  if (tallied) {
    if (auto r = pruneTallies(c, cutoff, slots); !r) return r;
  }
  if (*deleted > 0) {
    if (auto r = c.Exec(fmt::format("PRAGMA incremental_vacuum({})", kReclaimPages)); !r) {
      log::Debug("could not reclaim space after pruning", {{"err", r.error()}});
    }
  }
  return Ok();
}

}  // namespace brisel::store
