// The response cache: answers keyed by question (the name's wire form
// lower-cased, type, class and the DO and CD bits), kept for their TTL and
// bounded in bytes. Sharded, each shard an LRU list under its own lock, so
// lookups from many threads rarely meet.
// Thread safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

class Cache {
 public:
  // max_bytes bounds the sum of keys, answers and per-entry overhead.
  explicit Cache(int64_t max_bytes);

  // Copies a live answer for query q into out, fitted to the query (its ID,
  // question, flags and EDNS; see FitAnswer), TTLs lowered by the time
  // spent in the cache. False on a miss.
  bool Get(const Packet& query, const Question& q, Packet* out);
  // Stores an answer: only NOERROR and NXDOMAIN, not truncated, with a
  // TTL above 0.
  void Set(const Question& q, const Packet& query, const Packet& answer);

  int64_t Bytes() const;
  size_t Len() const;

  static constexpr int kShards = 16;
  static constexpr int64_t kEntryOverhead = 96;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct Entry {
    std::string key;
    Packet answer;
    SteadyTime stored;
    SteadyTime expires;
    int64_t Size() const { return static_cast<int64_t>(key.size() + answer.size()) + kEntryOverhead; }
  };
  struct Shard {
    mutable std::mutex mu;
    std::list<Entry> lru;  // front: most recently used
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
    int64_t bytes = 0;
  };
  static void Key(const Question& q, const Edns& e, std::string* key);
  Shard& ShardFor(const std::string& key);
  void EraseLocked(Shard& s, std::list<Entry>::iterator it);

  int64_t shard_max_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace brisel::dnsproxy
