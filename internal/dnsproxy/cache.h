// The response cache: answers keyed by question (the name's wire form
// lower-cased, type, class and the DO and CD bits), kept for their TTL and
// bounded in bytes. Sharded, each shard an LRU ring under its own lock, so
// lookups from many threads rarely meet. An entry is one allocation (its
// header, key and answer together) found through an open-addressing index,
// so a cached answer costs little more than its own bytes.
// Thread safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

class Cache {
 public:
  // max_bytes bounds the sum of what the entries take (Entry::Cost).
  explicit Cache(int64_t max_bytes);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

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

 private:
  struct Entry;
  struct Shard;
  static void Key(const Question& q, const Edns& e, std::string* key);
  static uint64_t Hash(const std::string& key);
  Shard& ShardFor(uint64_t hash) const;

  int64_t shard_max_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace brisel::dnsproxy
