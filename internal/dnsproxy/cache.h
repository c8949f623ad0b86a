// The response cache: answers keyed by question (the name's wire form
// lower-cased, type, class and the DO and CD bits), kept for their TTL and
// bounded in bytes. Sixteen shards, each under its own lock so lookups
// from many threads rarely meet. Each shard spends its budget on a byte
// arena written as a ring (oldest answers give way first) and a small
// open-addressing index of fixed 8-byte slots (a hash tag and an offset).
// An entry holds only what an asker's question does not give back: its
// key, the answer header less the ID, and the records after the question,
// without the trailing OPT record (each asker gets its own). So an answer
// of one address costs about 70 bytes where a copy of the packet with its
// own allocation and list links cost about 190.
// The budget is a bound, not an allocation: memory is taken as answers
// fill it (see cache_shard.h), and a budget above kMaxBytes is held to it.
// Thread safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

class Cache {
 public:
  // max_bytes bounds the sum of each shard's arena and index; any value
  // is safe, as little is taken up front.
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

  // The bytes the live entries take: their arena records and index slots.
  int64_t Bytes() const;
  size_t Len() const;
  // The bytes taken from the system now, whatever is live.
  int64_t Allocated() const;

  static constexpr int kShards = 16;
  // The largest budget used: 2 GiB a shard, as the index keeps a record's
  // offset in 32 bits.
  static constexpr int64_t kMaxBytes = int64_t{kShards} << 31;

 private:
  class Shard;
  static void Key(const Question& q, const Edns& e, std::string* key);
  static uint64_t Hash(const std::string& key);
  Shard& ShardFor(uint64_t hash) const;
  template <class F>
  int64_t SumShards(F figure) const;
  int64_t NowMs() const;

  std::chrono::steady_clock::time_point epoch_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace brisel::dnsproxy
