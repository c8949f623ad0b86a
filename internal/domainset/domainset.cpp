#include "internal/domainset/domainset.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace brisel::domainset {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Eight bytes of a name from byte `at` as a big-endian number, zero-padded.
// Comparing these keys orders names as their bytes do, up to ties, so the
// sort mostly compares numbers in one array instead of names in the blob.
uint64_t keyAt(std::string_view s, size_t at) {
  if (at + 8 <= s.size()) {
    uint64_t k;
    std::memcpy(&k, s.data() + at, 8);
    return __builtin_bswap64(k);
  }
  uint64_t k = 0;
  for (size_t i = at; i < at + 8; ++i) {
    k <<= 8;
    if (i < s.size()) k |= static_cast<unsigned char>(s[i]);
  }
  return k;
}

struct SortItem {
  uint64_t key;
  uint32_t idx;
};

// Sorts items by their names, eight bytes a level: by the key of bytes
// [8 * depth, 8 * depth + 8), then each run of equal keys (names that agree
// so far) by the next eight bytes. Past the longest name's depth, or for
// names that differ only by trailing zero bytes, whole names decide.
template <class NameOf>
void sortByName(SortItem* first, SortItem* last, size_t depth, const NameOf& nameOf) {
  for (SortItem* it = first; it != last; ++it) it->key = keyAt(nameOf(it->idx), 8 * depth);
  std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
  for (SortItem* run = first; run != last;) {
    SortItem* end = run + 1;
    while (end != last && end->key == run->key) ++end;
    if (end - run > 1) {
      if (8 * (depth + 1) < kMaxName) {
        sortByName(run, end, depth + 1, nameOf);
      } else {
        std::sort(run, end, [&](const SortItem& a, const SortItem& b) {
          return nameOf(a.idx) < nameOf(b.idx);
        });
      }
    }
    run = end;
  }
}

// Maps each list number to a dense slot of its class, asking the class
// function once per list number.
class ClassSlots {
 public:
  explicit ClassSlots(const ClassFunc& classOf) : classOf_(classOf) {}
  size_t Of(int32_t list) {
    if (list == lastList_ && haveLast_) return lastSlot_;
    auto it = ofList_.find(list);
    if (it == ofList_.end()) {
      const int cls = classOf_ ? classOf_(list) : 0;
      auto [c, added] = ofClass_.emplace(cls, ofClass_.size());
      (void)added;
      it = ofList_.emplace(list, c->second).first;
    }
    haveLast_ = true;
    lastList_ = list;
    lastSlot_ = it->second;
    return lastSlot_;
  }

 private:
  const ClassFunc& classOf_;
  std::unordered_map<int32_t, size_t> ofList_;
  std::unordered_map<int, size_t> ofClass_;
  bool haveLast_ = false;
  int32_t lastList_ = 0;
  size_t lastSlot_ = 0;
};

// Writes the reversed, ASCII-lowered form of name (name.size() bytes) to
// out: the one walk behind appendReversed and the look-ups.
void reverseInto(std::string_view name, char* out) {
  size_t end = name.size();
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] != '.') continue;
    for (size_t j = i + 1; j < end; ++j) *out++ = lowerASCII(name[j]);
    *out++ = '.';
    end = i;
  }
  for (size_t j = 0; j < end; ++j) *out++ = lowerASCII(name[j]);
}

// Whether r is k or a name under k (k followed by a label boundary).
bool coveredBy(std::string_view r, std::string_view k) {
  return r.size() >= k.size() && r.compare(0, k.size(), k) == 0 &&
         (r.size() == k.size() || r[k.size()] == '.');
}

}  // namespace

void appendReversed(std::string& out, std::string_view name) {
  const size_t at = out.size();
  out.resize(at + name.size());
  reverseInto(name, out.data() + at);
}

std::string unreverse(std::string_view reversed) {
  std::string out;
  out.reserve(reversed.size());
  size_t end = reversed.size();
  for (size_t i = reversed.size(); i-- > 0;) {
    if (reversed[i] != '.') continue;
    out.append(reversed.substr(i + 1, end - i - 1));
    out.push_back('.');
    end = i;
  }
  out.append(reversed.substr(0, end));
  return out;
}

size_t Set::unreverseInto(std::string_view reversed, char* out) {
  size_t n = 0;
  size_t end = reversed.size();
  for (size_t i = reversed.size(); i-- > 0;) {
    if (reversed[i] != '.') continue;
    std::memcpy(out + n, reversed.data() + i + 1, end - i - 1);
    n += end - i - 1;
    out[n++] = '.';
    end = i;
  }
  std::memcpy(out + n, reversed.data(), end);
  return n + end;
}

size_t Set::reverseQuery(std::string_view host, char* buf) {
  while (!host.empty() && isSpace(host.front())) host.remove_prefix(1);
  while (!host.empty() && isSpace(host.back())) host.remove_suffix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > kMaxName) return 0;
  reverseInto(host, buf);
  return host.size();
}

size_t Set::find(std::string_view p, uint64_t mixed) const {
  const size_t mask = table_.size() - 1;
  for (size_t i = slotOf(mixed);; i = (i + 1) & mask) {
    const uint32_t v = table_[i];
    if (v == 0) return ids_.size();
    if (nameAt(v - 1) == p) return v - 1;
  }
}

void Set::buildIndex() {
  const size_t n = ids_.size();
  // About eight to sixteen filter bits a name.
  size_t words = 1;
  while (words * 64 < 8 * n) words *= 2;
  filter_.assign(words, 0);
  // Room for one and a half to three slots a distinct name keeps probe
  // runs short.
  size_t distinct = 0;
  for (size_t i = 0; i < n; ++i) distinct += (i == 0 || nameAt(i) != nameAt(i - 1));
  size_t slots = 8;
  int bits = 3;
  while (slots < distinct + distinct / 2) {
    slots *= 2;
    ++bits;
  }
  table_.assign(slots, 0);
  tableShift_ = 64 - bits;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && nameAt(i) == nameAt(i - 1)) continue;
    const uint64_t mixed = hashOf(nameAt(i));
    filter_[(mixed >> 12) & (words - 1)] |= filterBits(mixed);
    size_t slot = slotOf(mixed);
    while (table_[slot] != 0) slot = (slot + 1) & (slots - 1);
    table_[slot] = static_cast<uint32_t>(i + 1);
  }
}

Builder NewBuilder(size_t n) {
  Builder b;
  b.blob_.reserve(18 * n);
  b.offs_.reserve(n + 1);
  b.ids_.reserve(n);
  return b;
}

void Builder::Add(std::string_view name, int32_t list) {
  if (name.empty() || name.size() > kMaxName) return;
  // Offsets are 32-bit: a name that would end past 4 GiB is not stored.
  if (blob_.size() + name.size() > UINT32_MAX) return;
  offs_.push_back(static_cast<uint32_t>(blob_.size()));
  appendReversed(blob_, name);
  ids_.push_back(list);
}

Set Builder::BuildClasses(const ClassFunc& classOf) {
  Set s;
  const size_t n = ids_.size();
  if (n == 0) {
    *this = Builder();
    return s;
  }
  offs_.push_back(static_cast<uint32_t>(blob_.size()));
  auto nameOf = [this](uint32_t i) {
    return std::string_view(blob_).substr(offs_[i], offs_[i + 1] - offs_[i]);
  };

  std::vector<SortItem> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = SortItem{0, i};
  sortByName(order.data(), order.data() + n, 0, nameOf);

  s.blob_.reserve(blob_.size());
  s.offs_.reserve(n + 1);
  s.ids_.reserve(n);

  // The last kept name of each class, by its place in the new blob.
  struct Kept {
    uint32_t off = 0;
    uint32_t len = 0;
    bool set = false;
  };
  ClassSlots slots(classOf);
  std::vector<Kept> last;
  for (const SortItem& item : order) {
    const std::string_view r = nameOf(item.idx);
    const int32_t list = ids_[item.idx];
    const size_t slot = slots.Of(list);
    if (slot >= last.size()) last.resize(slot + 1);
    Kept& k = last[slot];
    if (k.set && coveredBy(r, std::string_view(s.blob_).substr(k.off, k.len))) continue;
    k = Kept{static_cast<uint32_t>(s.blob_.size()), static_cast<uint32_t>(r.size()), true};
    s.offs_.push_back(static_cast<uint32_t>(s.blob_.size()));
    s.blob_.append(r);
    s.ids_.push_back(list);
  }
  s.offs_.push_back(static_cast<uint32_t>(s.blob_.size()));
  *this = Builder();
  s.buildIndex();
  return s;
}

}  // namespace brisel::domainset
