#include "internal/dnsproxy/cache.h"

#include <functional>

namespace brisel::dnsproxy {

Cache::Cache(int64_t max_bytes)
    : shard_max_(max_bytes / kShards), shards_(std::make_unique<Shard[]>(kShards)) {}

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

Cache::Shard& Cache::ShardFor(const std::string& key) {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

void Cache::EraseLocked(Shard& s, std::list<Entry>::iterator it) {
  s.bytes -= it->Size();
  s.index.erase(std::string_view(it->key));
  s.lru.erase(it);
}

bool Cache::Get(const Packet& query, const Question& q, Packet* out) {
  thread_local std::string key;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &key);
  Shard& s = ShardFor(key);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(s.mu);
  auto it = s.index.find(std::string_view(key));
  if (it == s.index.end()) return false;
  auto e = it->second;
  if (e->expires <= now) {
    EraseLocked(s, e);
    return false;
  }
  s.lru.splice(s.lru.begin(), s.lru, e);
  out->assign(e->answer.begin(), e->answer.end());
  // Set stored only answers repeating this question in full, so the
  // stored header is all there is to read.
  Question aq;
  aq.flags = Get16(&(*out)[2]);
  aq.ancount = Get16(&(*out)[6]);
  aq.nscount = Get16(&(*out)[8]);
  aq.arcount = Get16(&(*out)[10]);
  aq.question_end = kHeaderSize + q.wire_len + 4;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - e->stored).count();
  if (elapsed > 0) AgeTTLs(*out, aq, static_cast<uint32_t>(elapsed));
  // The asker's own ID, question, flags and EDNS, never the first asker's.
  FitAnswerTo(*out, aq, q, asked);
  return true;
}

void Cache::Set(const Question& q, const Packet& query, const Packet& answer) {
  Question a;
  if (!ParseQuestion(answer, &a) || a.Truncated() || !SameQuestion(a, q)) return;
  // Only an answer whose question is written in full can be fitted to
  // later askers.
  if (a.question_end != kHeaderSize + a.wire_len + 4) return;
  if (a.Rcode() != rcode::NoError && a.Rcode() != rcode::NXDomain) return;
  uint32_t ttl = MinTTL(answer, a, 0);
  if (ttl == 0) return;
  Entry e;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &e.key);
  e.answer = answer;
  e.stored = std::chrono::steady_clock::now();
  e.expires = e.stored + std::chrono::seconds(ttl);
  if (e.Size() > shard_max_) return;
  Shard& s = ShardFor(e.key);
  std::lock_guard lock(s.mu);
  if (auto it = s.index.find(std::string_view(e.key)); it != s.index.end()) EraseLocked(s, it->second);
  s.bytes += e.Size();
  s.lru.push_front(std::move(e));
  s.index.emplace(std::string_view(s.lru.front().key), s.lru.begin());
  while (s.bytes > shard_max_ && !s.lru.empty()) EraseLocked(s, std::prev(s.lru.end()));
}

int64_t Cache::Bytes() const {
  int64_t n = 0;
  for (int i = 0; i < kShards; i++) {
    std::lock_guard lock(shards_[i].mu);
    n += shards_[i].bytes;
  }
  return n;
}

size_t Cache::Len() const {
  size_t n = 0;
  for (int i = 0; i < kShards; i++) {
    std::lock_guard lock(shards_[i].mu);
    n += shards_[i].lru.size();
  }
  return n;
}

}  // namespace brisel::dnsproxy
