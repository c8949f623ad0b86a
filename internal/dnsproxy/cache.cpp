#include "internal/dnsproxy/cache.h"

#include "internal/dnsproxy/probing.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace brisel::dnsproxy {

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;
}  // namespace

// One cached answer in one allocation: this header, then the key, then the
// answer.
struct Cache::Entry {
  Entry* prev = nullptr;  // the LRU ring: toward the most recently used
  Entry* next = nullptr;
  uint64_t hash = 0;
  SteadyTime stored, expires;
  uint16_t key_len = 0, answer_len = 0;

  uint8_t* Key() { return reinterpret_cast<uint8_t*>(this + 1); }
  uint8_t* Answer() { return Key() + key_len; }
  bool KeyIs(uint64_t h, const std::string& k) {
    return hash == h && key_len == k.size() && std::memcmp(Key(), k.data(), k.size()) == 0;
  }
  // The bytes it takes: itself, the allocator's header and its two index
  // slots (the index is at most half full).
  int64_t Cost() const {
    return static_cast<int64_t>(sizeof(Entry) + key_len + answer_len + 16 + 2 * sizeof(Entry*));
  }

  static Entry* Make(uint64_t h, const std::string& key, const Packet& answer) {
    void* raw = std::malloc(sizeof(Entry) + key.size() + answer.size());
    if (!raw) return nullptr;
    auto* e = new (raw) Entry;
    e->hash = h;
    e->key_len = static_cast<uint16_t>(key.size());
    e->answer_len = static_cast<uint16_t>(answer.size());
    std::memcpy(e->Key(), key.data(), key.size());
    std::memcpy(e->Answer(), answer.data(), answer.size());
    return e;
  }
  static void Free(Entry* e) {
    e->~Entry();
    std::free(e);
  }
};

// A shard: the LRU ring (head.next is the most recently used) and the
// index, open addressing with linear probing on the key's hash.
struct Cache::Shard {
  mutable std::mutex mu;
  Entry head;
  std::vector<Entry*> index;
  size_t count = 0;
  int64_t bytes = 0;

  Shard() { head.prev = head.next = &head; }
  ~Shard() {
    for (Entry* e = head.next; e != &head;) {
      Entry* next = e->next;
      Entry::Free(e);
      e = next;
    }
  }
  size_t Mask() const { return index.size() - 1; }

  // The index slot holding key, or the empty slot where it would go.
  size_t Slot(uint64_t h, const std::string& key) const {
    size_t i = h & Mask();
    while (index[i] && !index[i]->KeyIs(h, key)) i = (i + 1) & Mask();
    return i;
  }
  void Unlink(Entry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
  }
  void PushFront(Entry* e) {
    e->next = head.next;
    e->prev = &head;
    head.next->prev = e;
    head.next = e;
  }
  void Insert(Entry* e) {
    if ((count + 1) * 2 > index.size()) Grow();
    size_t i = e->hash & Mask();
    while (index[i]) i = (i + 1) & Mask();
    index[i] = e;
    count++;
    bytes += e->Cost();
    PushFront(e);
  }
  void Grow() {
    std::vector<Entry*> old(index.empty() ? 64 : index.size() * 2, nullptr);
    old.swap(index);
    for (Entry* e : old) {
      if (!e) continue;
      size_t i = e->hash & Mask();
      while (index[i]) i = (i + 1) & Mask();
      index[i] = e;
    }
  }
  // Removes the entry at index slot i.
  void Erase(size_t i) {
    Entry* e = index[i];
    EraseShifting(
        i, Mask(), [&](size_t j) { return index[j] != nullptr; },
        [&](size_t j) { return index[j]->hash & Mask(); }, [&](size_t from, size_t to) { index[to] = index[from]; },
        [&](size_t j) { index[j] = nullptr; });
    count--;
    bytes -= e->Cost();
    Unlink(e);
    Entry::Free(e);
  }
  void EraseEntry(Entry* e) {
    thread_local std::string key;
    key.assign(reinterpret_cast<const char*>(e->Key()), e->key_len);
    Erase(Slot(e->hash, key));
  }
};

Cache::Cache(int64_t max_bytes)
    : shard_max_(max_bytes / kShards), shards_(std::make_unique<Shard[]>(kShards)) {}

Cache::~Cache() = default;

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

uint64_t Cache::Hash(const std::string& key) { return std::hash<std::string>{}(key); }

// The shard from the hash's high bits; the index uses its low bits.
Cache::Shard& Cache::ShardFor(uint64_t hash) const { return shards_[(hash >> 58) % kShards]; }

bool Cache::Get(const Packet& query, const Question& q, Packet* out) {
  thread_local std::string key;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &key);
  const uint64_t h = Hash(key);
  Shard& s = ShardFor(h);
  const auto now = std::chrono::steady_clock::now();
  int64_t elapsed = 0;
  {
    std::lock_guard lock(s.mu);
    if (s.count == 0) return false;
    const size_t i = s.Slot(h, key);
    Entry* e = s.index[i];
    if (!e) return false;
    if (e->expires <= now) {
      s.Erase(i);
      return false;
    }
    s.Unlink(e);
    s.PushFront(e);
    out->assign(e->Answer(), e->Answer() + e->answer_len);
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - e->stored).count();
  }
  // Set stored only answers repeating this question in full, so the
  // stored header is all there is to read.
  Question aq;
  aq.flags = Get16(&(*out)[2]);
  aq.ancount = Get16(&(*out)[6]);
  aq.nscount = Get16(&(*out)[8]);
  aq.arcount = Get16(&(*out)[10]);
  aq.question_end = kHeaderSize + q.wire_len + 4;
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
  if (answer.size() > UINT16_MAX) return;
  uint32_t ttl = MinTTL(answer, a, 0);
  if (ttl == 0) return;
  thread_local std::string key;
  Edns asked;
  (void)ReadEdns(query, q, &asked);
  Key(q, asked, &key);
  const uint64_t h = Hash(key);
  Entry* e = Entry::Make(h, key, answer);
  if (!e) return;
  e->stored = std::chrono::steady_clock::now();
  e->expires = e->stored + std::chrono::seconds(ttl);
  if (e->Cost() > shard_max_) return Entry::Free(e);
  Shard& s = ShardFor(h);
  std::lock_guard lock(s.mu);
  if (s.count > 0) {
    if (const size_t i = s.Slot(h, key); s.index[i]) s.Erase(i);
  }
  s.Insert(e);
  while (s.bytes > shard_max_ && s.head.prev != &s.head) s.EraseEntry(s.head.prev);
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
    n += shards_[i].count;
  }
  return n;
}

}  // namespace brisel::dnsproxy
