// The store's writer: turns batches of events into one transaction each
// (query-log rows with repeated blocks folded, totals, hourly rollup, the
// screens' tallies) and
// prunes the query log. Private to the store.
// Thread safety: confined to the store's writer thread (Prune aside, which
// takes a connection of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <span>
#include <vector>

#include "internal/base/error.h"
#include "internal/decision/decision.h"
#include "internal/store/pool.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"

namespace brisel::store {

inline constexpr int64_t kFoldWindowMillis = 60'000;
inline constexpr int64_t kHourMillis = 3'600'000;
inline constexpr int64_t kPruneChunk = 10'000;
inline constexpr int kReclaimPages = 256;
// Blocked names whose repeats the writer folds at most at once.
inline constexpr size_t kMaxFolds = 4096;

// An event's time as Unix milliseconds (without overflow for any Time).
int64_t UnixMillis(Time t);

class Store::Writer {
 public:
  // Each batch adds to the tallies (tally.h) once Tallied says the file
  // keeps them.
  Writer(const Config& cfg, Pool::Lease conn) : cfg_(cfg), conn_(std::move(conn)) {}

  // Writes one batch in one transaction; on failure nothing of it stays.
  [[nodiscard]] Status WriteBatch(std::span<const decision::Event> batch);
  sqlite::Conn& Conn() { return *conn_; }
  void Tallied(bool on) { tallied_ = on; }
  // Lookups not recorded (n more, the first of them at sinceMillis, the
  // latest at lastMillis): the next batch, or NoteNotRecorded, adds them to
  // the file's count.
  void NotRecorded(uint64_t n, int64_t sinceMillis, int64_t lastMillis);
  // Adds the lookups not recorded yet noted to the file's count in a
  // transaction of its own, when there are any.
  [[nodiscard]] Status NoteNotRecorded();

 private:
  struct Key {
    std::string domain, client;
    uint16_t qtype;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Fold {
    int64_t id;
    int64_t until;
  };
  using Folds = std::unordered_map<Key, Fold, KeyHash>;

  [[nodiscard]] Status insertRows(std::span<const decision::Event> batch, Folds* made,
                                  std::unordered_map<int64_t, int64_t>* repeats,
                                  int64_t* newest, std::vector<int64_t>* rowTs);
  [[nodiscard]] Status addRepeats(const std::unordered_map<int64_t, int64_t>& repeats);
  [[nodiscard]] Status bumpTotals(std::span<const decision::Event> batch);
  [[nodiscard]] Status bumpRollup(std::span<const decision::Event> batch);
  [[nodiscard]] Status addNotRecorded();

  const Config& cfg_;
  Pool::Lease conn_;
  bool tallied_ = false;
  Folds folds_;
  // Lookups not recorded that the file does not count yet, and the time
  // of the first and the latest of them (Unix milliseconds).
  uint64_t notRecorded_ = 0;
  int64_t notRecordedSince_ = 0;
  int64_t notRecordedLast_ = 0;
};

// What a prune does between its pieces, and what it tells of itself.
struct PruneSteps {
  // Called between two pieces (the writer writes what is queued); false
  // ends the prune there (the store is closing). None: the prune goes on.
  std::function<bool()> between;
  // Set when the prune stopped with rows possibly left to delete (its time
  // was up, or between said to stop); the next prune goes on from there.
  bool* unfinished = nullptr;
  // The rows of the next piece, kept by the caller from prune to prune so
  // a piece that ran out of time is followed by a smaller one; zero or
  // none: the prune starts small with the tallies, at 10,000 without.
  int64_t* pieceSize = nullptr;
};

// One prune over a connection (see Store::Prune), in pieces each of its
// own transaction; tallied: each piece keeps the tallies equal to the
// rows it leaves.
[[nodiscard]] Status PruneWith(sqlite::Conn& c, const Config& cfg, bool tallied, const PruneSteps& steps,
                               int64_t* deleted);

}  // namespace brisel::store
