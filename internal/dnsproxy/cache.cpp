#include "internal/dnsproxy/cache.h"

#include <cstring>

#include "internal/dnsproxy/cache_shard.h"

namespace brisel::dnsproxy {

Cache::Cache(int64_t max_bytes)
    : epoch_(std::chrono::steady_clock::now()), shards_(std::make_unique<Shard[]>(kShards)) {
  for (int i = 0; i < kShards; i++) shards_[i].Init(max_bytes / kShards);
}

Cache::~Cache() = default;

int64_t Cache::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

// The key is the name's wire form lower-cased, so labels keep their
// lengths: the one label "a.b" and the two labels "a" and "b" never share
// an entry.
void Cache::Key(const Question& q, const Edns& e, std::string* key) {
  key->resize(q.wire_len + 5);
  for (size_t i = 0; i < q.wire_len; i++) {
    const uint8_t c = q.wire[i];
    (*key)[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  char* tail = key->data() + q.wire_len;
  tail[0] = static_cast<char>(q.qtype >> 8);
  tail[1] = static_cast<char>(q.qtype);
  tail[2] = static_cast<char>(q.qclass >> 8);
  tail[3] = static_cast<char>(q.qclass);
  tail[4] = static_cast<char>((e.dnssec_ok ? 1 : 0) | ((q.flags & 0x0010) ? 2 : 0));
}

uint64_t Cache::Hash(const std::string& key) { return std::hash<std::string_view>{}(key); }

// The shard from the hash's high bits; the index uses its low bits.
Cache::Shard& Cache::ShardFor(uint64_t hash) const { return shards_[(hash >> 58) % kShards]; }

bool Cache::Get(const Packet& query, const Question& q, Packet* out) {
  thread_local std::string key;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &key);
  const uint64_t h = Hash(key);
  Shard& s = ShardFor(h);
  int64_t held = 0;
  {
    std::lock_guard lock(s.mu);
    if (!s.Find(static_cast<uint32_t>(h), key, NowMs(), out, &held)) return false;
  }
  // The stored header is the answer's own; the question is the key's.
  Question aq;
  aq.flags = Get16(&(*out)[2]);
  aq.ancount = Get16(&(*out)[6]);
  aq.nscount = Get16(&(*out)[8]);
  aq.arcount = Get16(&(*out)[10]);
  aq.question_end = kHeaderSize + q.wire_len + 4;
  if (held > 0) AgeTTLs(*out, aq, static_cast<uint32_t>(held));
  // The asker's own ID, question, flags and EDNS, never the first asker's.
  FitAnswerTo(*out, aq, q, asked);
  return true;
}

// The end of what is worth keeping of an answer: before its OPT record
// when that is the last record and carries no extended rcode, since every
// asker gets an OPT record of its own. Lowers *arcount to match.
namespace {
size_t KeptEnd(const Packet& answer, const Question& a, uint16_t* arcount) {
  size_t end = answer.size();
  if (a.arcount == 0) return end;
  ForEachRecord(std::span<const uint8_t>(answer), a, [&](const Record& r) {
    if (r.section != 3 || r.type != qtype::OPT) return true;
    if (r.rdata_off + r.rdlength == answer.size() && (r.ttl >> 24) == 0) {
      end = r.name_off;
      (*arcount)--;
    }
    return false;
  });
  return end;
}
}  // namespace

void Cache::Set(const Question& q, const Packet& query, const Packet& answer) {
  Question a;
  if (!ParseQuestion(answer, &a) || a.Truncated() || !SameQuestion(a, q)) return;
  // Only an answer whose question is written in full can be fitted to
  // later askers.
  if (a.question_end != kHeaderSize + a.wire_len + 4) return;
  if (a.Rcode() != rcode::NoError && a.Rcode() != rcode::NXDomain) return;
  if (answer.size() > UINT16_MAX) return;
  uint32_t ttl = MinTTL(answer, a, 0);
  if (ttl == 0) return;
  thread_local std::string key;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &key);
  const uint64_t h = Hash(key);
  uint16_t arcount = a.arcount;
  const size_t end = KeptEnd(answer, a, &arcount);
  uint8_t head[Shard::kAnswerHead];
  std::memcpy(head, answer.data() + 2, sizeof head);
  Put16(head + 8, arcount);
  const std::span<const uint8_t> body(answer.data() + a.question_end, end - a.question_end);
  Shard& s = ShardFor(h);
  std::lock_guard lock(s.mu);
  s.Store(static_cast<uint32_t>(h), key, head, body, ttl, NowMs());
}

// The sum of one figure over the shards, each read under its lock.
template <class F>
int64_t Cache::SumShards(F figure) const {
  int64_t n = 0;
  for (int i = 0; i < kShards; i++) {
    std::lock_guard lock(shards_[i].mu);
    n += static_cast<int64_t>(figure(shards_[i]));
  }
  return n;
}

int64_t Cache::Bytes() const {
  return SumShards([](const Shard& s) { return s.LiveBytes(); });
}

int64_t Cache::Allocated() const {
  return SumShards([](const Shard& s) { return s.Allocated(); });
}

size_t Cache::Len() const {
  return static_cast<size_t>(SumShards([](const Shard& s) { return s.Count(); }));
}

}  // namespace brisel::dnsproxy
