#include "internal/store/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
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

// Clears the connection's time limit when a write or a prune's piece ends.
struct LimitScope {
  sqlite::Conn& c;
  LimitScope(sqlite::Conn& conn, sqlite::Conn::Until until) : c(conn) { c.Limit(nullptr, until); }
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
  LimitScope limit(*conn_, sqlite::Conn::After(kBatchTimeLimit));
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
    if (auto st = addNotRecorded(); !st) return st;
    if (auto st = conn_->Exec("COMMIT"); !st) return Fail(Wrapf(st.error(), "committing"));
    return Ok();
  };
  if (auto st = body(); !st) {
    (void)conn_->Exec("ROLLBACK");
    return st;
  }
  notRecorded_ = 0;
  // Only committed rows may absorb later repeats.
  for (auto& [k, f] : made) folds_[k] = f;
  std::erase_if(folds_, [newest](const auto& kv) { return kv.second.until <= newest; });
  // The fold is bounded: past kMaxFolds names a repeat simply gets a row
  // of its own again.
  if (folds_.size() > kMaxFolds) folds_.clear();
  return Ok();
}

void Store::Writer::NotRecorded(uint64_t n, int64_t sinceMillis, int64_t lastMillis) {
  if (n == 0) return;
  if (notRecorded_ == 0 || sinceMillis < notRecordedSince_) notRecordedSince_ = sinceMillis;
  notRecordedLast_ = std::max(notRecordedLast_, lastMillis);
  notRecorded_ += n;
}

// The count of lookups not recorded lives in the file, so the reports and
// the screens of other processes read it beside the figures it qualifies;
// its start is the first lookup ever not recorded, and the latest tells a
// loss that goes on from one long past.
Status Store::Writer::addNotRecorded() {
  if (notRecorded_ == 0) return Ok();
  auto add = conn_->Prepare(
      "INSERT INTO meta (key, value) VALUES ('not_recorded', ?1) "
      "ON CONFLICT (key) DO UPDATE SET value = CAST(value AS INTEGER) + excluded.value");
  if (!add) return Fail(Wrapf(add.error(), "counting the lookups not recorded"));
  (*add)->Bind(1, static_cast<int64_t>(notRecorded_));
  if (auto st = (*add)->Run(); !st) return Fail(Wrapf(st.error(), "counting the lookups not recorded"));
  auto since = conn_->Prepare("INSERT OR IGNORE INTO meta (key, value) VALUES ('not_recorded_since', ?1)");
  if (!since) return Fail(Wrapf(since.error(), "counting the lookups not recorded"));
  (*since)->Bind(1, notRecordedSince_);
  if (auto st = (*since)->Run(); !st) return Fail(Wrapf(st.error(), "counting the lookups not recorded"));
  auto last = conn_->Prepare(
      "INSERT INTO meta (key, value) VALUES ('not_recorded_last', ?1) "
      "ON CONFLICT (key) DO UPDATE SET value = MAX(CAST(value AS INTEGER), CAST(excluded.value AS INTEGER))");
  if (!last) return Fail(Wrapf(last.error(), "counting the lookups not recorded"));
  (*last)->Bind(1, notRecordedLast_);
  if (auto st = (*last)->Run(); !st) return Fail(Wrapf(st.error(), "counting the lookups not recorded"));
  return Ok();
}

Status Store::Writer::NoteNotRecorded() {
  if (notRecorded_ == 0) return Ok();
  LimitScope limit(*conn_, sqlite::Conn::After(kBatchTimeLimit));
  if (auto st = conn_->Exec("BEGIN IMMEDIATE"); !st) return Fail(Wrapf(st.error(), "beginning transaction"));
  Status st = addNotRecorded();
  if (st) st = conn_->Exec("COMMIT");
  if (!st) {
    (void)conn_->Exec("ROLLBACK");
    return st;
  }
  notRecorded_ = 0;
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

// One piece of a prune: up to `size` rows that `sql` selects with bound
// value v deleted and, with the tallies kept, what they counted taken out
// of the ten minutes they were in, in one transaction: an interruption (the time limit, the
// engine's stop, a killed process) leaves either both or neither, so the
// tallies always equal the log.
Status DeletePiece(sqlite::Conn& c, const std::string& sql, int64_t v, int64_t size, bool tallied, int64_t* n) {
  *n = 0;
  if (auto st = c.Exec("BEGIN IMMEDIATE"); !st) return st;
  auto body = [&]() -> Status {
    auto del = c.Prepare(sql);
    if (!del) return Fail(del.error());
    (*del)->Bind(1, v).Bind(2, size);
    SlotLosses losses;
    TextMap<std::string> sites;
    for (;;) {
      auto row = (*del)->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      if (tallied) AddLoss((*del)->Int(0), (*del)->Text(1), (*del)->Int(2) != 0, (*del)->Int(3), &sites, &losses);
      (*n)++;
    }
    if (tallied && *n > 0) {
      auto oldest = c.Prepare("SELECT min(ts) FROM queries");
      if (!oldest) return Fail(oldest.error());
      auto first = (*oldest)->Step();
      if (!first) return Fail(first.error());
      std::optional<int64_t> left;
      if (*first && !(*oldest)->IsNull(0)) left = (*oldest)->Int(0);
      (*oldest)->Reset();
      if (auto st = PruneTallySites(c, left, losses); !st) return st;
      if (auto st = MarkTallies(c); !st) return st;
    }
    return c.Exec("COMMIT");
  };
  Status st = body();
  if (!st) {
    *n = 0;
    (void)c.Exec("ROLLBACK");
  }
  return st;
}

// The rows a piece takes: as many as keep one piece near kPieceTime, so
// the writer's batches and the screens' next look never wait long behind
// it. A piece's cost grows with the ten minutes its rows were in, which
// the rows' order of writing does not bound, so the size follows what the
// last piece cost.
constexpr Duration kPieceTime = Millisecond * 100;
constexpr int64_t kFirstTalliedPiece = 500;
constexpr int64_t kSmallestPiece = 50;

int64_t NextPieceSize(int64_t size, int64_t rows, Duration took) {
  if (rows < size) return size;
  const int64_t us = std::max<int64_t>(1, took.Nanoseconds() / 1000);
  const int64_t fit = size * (kPieceTime.Nanoseconds() / 1000) / us;
  return std::clamp(fit, std::max<int64_t>(kSmallestPiece, size / 4), std::min(kPruneChunk, size * 4));
}

// Deletes the rows `sql` selects with bound value v in pieces until a piece
// deletes fewer than asked, the time is up or the steps' between says to
// stop. *unfinished: rows may be left for the next prune.
Status DeletePieces(sqlite::Conn& c, const std::string& sql, int64_t v, bool tallied, sqlite::Conn::Until until,
                    const PruneSteps& steps, int64_t* deleted, bool* unfinished) {
  int64_t own = 0;
  int64_t& size = steps.pieceSize ? *steps.pieceSize : own;
  if (size <= 0) size = tallied ? kFirstTalliedPiece : kPruneChunk;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    {
      LimitScope limit(c, until);
      if (auto st = DeletePiece(c, sql, v, size, tallied, &n); !st) {
        if (!sqlite::Conn::Passed(until)) return st;
        // The time ran out inside a piece: it rolled back whole. After
        // earlier pieces, or with a smaller piece yet to try, the next
        // prune goes on from there.
        if (*deleted == 0 && size <= kSmallestPiece) return st;
        size = std::max(kSmallestPiece, size / 8);
        *unfinished = true;
        return Ok();
      }
    }
    *deleted += n;
    if (n < size) return Ok();
    size = NextPieceSize(size, n, Duration(std::chrono::steady_clock::now() - start));
    if (sqlite::Conn::Passed(until) || (steps.between && !steps.between())) {
      *unfinished = true;
      return Ok();
    }
  }
}

// The rollup's hours before the cutoff's go, and the tallies' hours with
// them, in one transaction.
Status PruneHours(sqlite::Conn& c, int64_t beforeHour, bool tallied) {
  if (auto st = c.Exec("BEGIN IMMEDIATE"); !st) return st;
  auto body = [&]() -> Status {
    auto roll = c.Prepare("DELETE FROM rollup WHERE hour < ?1");
    if (!roll) return Fail(roll.error());
    (*roll)->Bind(1, beforeHour);
    if (auto st = (*roll)->Run(); !st) return st;
    if (tallied) {
      if (auto st = PruneTallyHours(c, beforeHour); !st) return st;
      if (auto st = MarkTallies(c); !st) return st;
    }
    return c.Exec("COMMIT");
  };
  Status st = body();
  if (!st) (void)c.Exec("ROLLBACK");
  return st;
}

// A prune's pieces touch the same pages of the log's indexes and of the
// tallies piece after piece, and a piece dirties more of them than the
// writer's small cache holds: SQLite then spills them into the journal
// mid-transaction and reads them back at the next piece. And each piece's
// commit filled the journal past its checkpoint, so every piece copied its
// pages into the files again and waited for the disk. While a prune runs
// both files keep a larger cache and the journal a checkpoint every 32 MiB
// rather than 4; after it the connection's own settings come back, the
// pages beyond its cache are let go, and the writer's next commit
// checkpoints.
constexpr int kPruneCacheKiB = 65536;
constexpr int64_t kPruneCheckpointPages = 8192;

// A pragma's value on the connection; nullopt when it cannot be read.
std::optional<int64_t> PragmaValue(sqlite::Conn& c, const std::string& pragma) {
  auto q = c.Prepare("PRAGMA " + pragma);
  if (!q) return std::nullopt;
  auto row = (*q)->Step();
  if (!row || !*row) return std::nullopt;
  return (*q)->Int(0);
}

class PruneSettings {
 public:
  explicit PruneSettings(sqlite::Conn& c) : c_(c) {
    for (size_t i = 0; i < kSchemas.size(); i++) {
      if (i > 0 && !TalliesAttached(c_)) break;
      auto had = PragmaValue(c_, fmt::format("{}.cache_size", kSchemas[i]));
      if (!had || !c_.Exec(fmt::format("PRAGMA {}.cache_size = -{}", kSchemas[i], kPruneCacheKiB))) break;
      cache_[i] = *had;
      raised_ = i + 1;
    }
    auto had = PragmaValue(c_, "wal_autocheckpoint");
    if (had && *had > 0 && *had < kPruneCheckpointPages &&
        c_.Exec(fmt::format("PRAGMA wal_autocheckpoint = {}", kPruneCheckpointPages))) {
      checkpoint_ = *had;
    }
  }
  ~PruneSettings() {
    if (checkpoint_ > 0) (void)c_.Exec(fmt::format("PRAGMA wal_autocheckpoint = {}", checkpoint_));
    for (size_t i = 0; i < raised_; i++) {
      (void)c_.Exec(fmt::format("PRAGMA {}.cache_size = {}", kSchemas[i], cache_[i]));
    }
  }
  PruneSettings(const PruneSettings&) = delete;
  PruneSettings& operator=(const PruneSettings&) = delete;

 private:
  static constexpr std::array<const char*, 2> kSchemas{"main", "tallies"};
  sqlite::Conn& c_;
  std::array<int64_t, 2> cache_{};  // the connection's own sizes, to put back
  size_t raised_ = 0;
  int64_t checkpoint_ = 0;  // the connection's own, to put back; 0 unchanged
};

// The rows' deletions, lowest ids first; each returns what the deleted
// rows counted (time, name, blocked or not, with repeats), which the
// tallies then lose.
constexpr const char* kDeleteExpired =
    "DELETE FROM queries WHERE id IN (SELECT id FROM queries WHERE ts < ?1 ORDER BY id LIMIT ?2) "
    "RETURNING ts, domain, action = 'block', 1 + repeats";
constexpr const char* kDeleteCapped =
    "DELETE FROM queries WHERE id IN (SELECT id FROM queries WHERE id <= ?1 ORDER BY id LIMIT ?2) "
    "RETURNING ts, domain, action = 'block', 1 + repeats";

}  // namespace

Status PruneWith(sqlite::Conn& c, const Config& cfg, bool tallied, const PruneSteps& steps, int64_t* deleted) {
  *deleted = 0;
  PruneSettings settings(c);
  // The limit on the steady clock, the cutoff on the wall clock the rows'
  // times were read from.
  const sqlite::Conn::Until until = sqlite::Conn::After(cfg.PruneTimeLimit);
  const int64_t cutoff = UnixMillis(Time::Now() - cfg.Retention);
  bool unfinished = false;
  bool* left = steps.unfinished ? steps.unfinished : &unfinished;
  *left = false;
  // The row cap goes by the order of writing, so when a clock ran behind,
  // it takes rows from ten minutes later than the oldest it leaves: each
  // piece takes its rows out of the ten minutes they were in.
  Status st = DeletePieces(c, kDeleteExpired, cutoff, tallied, until, steps, deleted, left);
  if (!st) return Fail(Wrapf(st.error(), "deleting expired rows"));
  if (!*left) {
    int64_t cap = 0;
    {
      auto top = c.Prepare("SELECT max(id) FROM queries");
      if (!top) return Fail(Wrapf(top.error(), "finding the row cap"));
      auto row = (*top)->Step();
      if (!row) return Fail(Wrapf(row.error(), "finding the row cap"));
      if (*row && !(*top)->IsNull(0)) cap = (*top)->Int(0) - cfg.MaxRows;
    }
    if (cap > 0) st = DeletePieces(c, kDeleteCapped, cap, tallied, until, steps, deleted, left);
    if (!st) return Fail(Wrapf(st.error(), "enforcing row cap"));
  }
  // With the time up and rows left, the hours wait for the next prune,
  // which goes on at the writer's next tick: run now, they would only be
  // interrupted.
  if (*left && sqlite::Conn::Passed(until)) return Ok();
  {
    LimitScope limit(c, until);
    st = PruneHours(c, cutoff / kHourMillis, tallied);
  }
  if (!st) return Fail(Wrapf(st.error(), "pruning the rollup"));
  if (*deleted > 0) {
    LimitScope limit(c, until);
    if (auto r = c.Exec(fmt::format("PRAGMA incremental_vacuum({})", kReclaimPages)); !r) {
      log::Debug("could not reclaim space after pruning", {{"err", r.error()}});
    }
  }
  return Ok();
}

}  // namespace brisel::store
