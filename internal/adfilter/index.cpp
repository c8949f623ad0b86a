#include "internal/adfilter/index.h"

#include <algorithm>

namespace brisel::adfilter {
namespace {

uint32_t gramOf(std::string_view run, size_t i) {
  uint32_t g;
  std::memcpy(&g, run.data() + i, 4);
  return g;
}

// The distinct 4-byte grams of a rule's runs, in the order met.
void gramsOf(const NetRule& r, std::vector<uint32_t>* out) {
  out->clear();
  for (const std::string& run : r.pat.runs()) {
    for (size_t i = 0; i + 4 <= run.size(); ++i) {
      uint32_t g = gramOf(run, i);
      if (std::find(out->begin(), out->end(), g) == out->end()) out->push_back(g);
    }
  }
}

}  // namespace

void hostSpan(std::string_view addr, size_t* hs, size_t* he) {
  *hs = *he = 0;
  size_t sep = addr.find("://");
  if (sep == npos) return;
  size_t a = sep + 3;
  size_t aEnd = addr.find_first_of("/?#", a);
  if (aEnd == npos) aEnd = addr.size();
  std::string_view auth = addr.substr(a, aEnd - a);
  size_t at = auth.rfind('@');
  size_t h = at == npos ? 0 : at + 1;
  size_t e;
  if (h < auth.size() && auth[h] == '[') {
    size_t close = auth.find(']', h);
    e = close == npos ? auth.size() : close + 1;
  } else {
    size_t colon = auth.find(':', h);
    e = colon == npos ? auth.size() : colon;
  }
  *hs = a + h;
  *he = a + e;
}

void NetIndex::build(const std::vector<NetRule>& rules, const std::vector<uint32_t>& members) {
  // Where each rule goes: a host key, a gram, or the short list.
  std::vector<std::vector<uint32_t>> grams(members.size());
  std::vector<std::string_view> keys(members.size());
  boost::unordered_flat_map<uint32_t, uint32_t> gramCount;
  for (size_t i = 0; i < members.size(); ++i) {
    const NetRule& r = rules[members[i]];
    keys[i] = r.pat.hostKey();
    if (!keys[i].empty()) continue;
    gramsOf(r, &grams[i]);
    for (uint32_t g : grams[i]) ++gramCount[g];
  }
  boost::unordered_flat_map<std::string_view, uint32_t, TextHash, TextEq> hostSize;
  boost::unordered_flat_map<uint32_t, uint32_t> gramSize;
  std::vector<uint32_t> chosen(members.size(), 0);
  std::vector<uint8_t> kind(members.size(), 0);  // 1 host, 2 gram, 3 short
  for (size_t i = 0; i < members.size(); ++i) {
    if (!keys[i].empty()) {
      kind[i] = 1;
      ++hostSize[keys[i]];
    } else if (!grams[i].empty()) {
      uint32_t best = grams[i][0];
      for (uint32_t g : grams[i]) {
        if (gramCount[g] < gramCount[best]) best = g;
      }
      chosen[i] = best;
      kind[i] = 2;
      ++gramSize[best];
    } else {
      kind[i] = 3;
      short_.push_back(members[i]);
    }
  }
  // Buckets laid out one after another; rules keep their reading order.
  uint32_t off = 0;
  byHost_.reserve(hostSize.size());
  for (auto& [k, n] : hostSize) {
    byHost_[k] = Range{off, 0};
    off += n;
  }
  byGram_.reserve(gramSize.size());
  for (auto& [g, n] : gramSize) {
    byGram_[g] = Range{off, 0};
    off += n;
    uint32_t b = gramBit(g);
    gramBits_[b >> 6] |= uint64_t{1} << (b & 63);
  }
  ids_.assign(off, 0);
  for (size_t i = 0; i < members.size(); ++i) {
    Range* r = kind[i] == 1 ? &byHost_[keys[i]] : kind[i] == 2 ? &byGram_[chosen[i]] : nullptr;
    if (r != nullptr) ids_[r->off + r->len++] = members[i];
  }
  count_ = members.size();
}

}  // namespace brisel::adfilter
