#include "internal/domainset/snapshot.h"

#include <bit>
#include <cstring>

namespace brisel::domainset {
namespace {

constexpr uint64_t kMagic = 0x31544553534e4442ULL;  // "BDNSSET1" on this machine
// Raised whenever the set's layout or the meaning of its arrays changes.
constexpr uint64_t kVersion = 1;
constexpr uint64_t kMaxText = uint64_t{1} << 20;
constexpr uint64_t kMaxCount = UINT32_MAX;

// A checksum of the body, section by section: not proof against someone
// who can write the file (they could write the lists too), but any torn or
// damaged write shows.
uint64_t sumBytes(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  auto step = [&h](uint64_t w) { h = std::rotl((h ^ w) * 0x9e3779b97f4a7c15ULL, 29); };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    step(w);
  }
  uint64_t tail = n;
  for (; i < n; ++i) tail = (tail << 8) | p[i];
  step(tail);
  return h;
}

template <class A>
size_t bytesOf(const A& a) {
  return a.size() * sizeof(a[0]);
}

}  // namespace

struct Snapshot::Header {
  uint64_t magic = kMagic;
  uint64_t version = kVersion;
  uint64_t keyLen = 0;
  uint64_t noteLen = 0;
  uint64_t entries = 0;
  uint64_t blobLen = 0;
  uint64_t filterWords = 0;
  uint64_t tableSlots = 0;
  uint64_t tableShift = 64;
  uint64_t sum = 0;

  uint64_t offsCount() const { return entries == 0 ? 0 : entries + 1; }
  // The whole length these counts make; each count is bounded first, so
  // the sum cannot overflow.
  uint64_t total() const {
    return sizeof(Header) + keyLen + noteLen + blobLen + 4 * offsCount() + 4 * entries +
           8 * filterWords + 4 * tableSlots;
  }
  bool bounded() const {
    return magic == kMagic && version == kVersion && keyLen <= kMaxText && noteLen <= kMaxText &&
           entries < kMaxCount && blobLen <= kMaxCount && filterWords <= kMaxCount &&
           tableSlots <= kMaxCount;
  }
};

std::string Snapshot::Encode(const Set& s, std::string_view key, std::string_view note) {
  if (key.size() > kMaxText || note.size() > kMaxText) return {};
  Header h;
  h.keyLen = key.size();
  h.noteLen = note.size();
  h.entries = s.ids_.size();
  h.blobLen = s.blob_.size();
  h.filterWords = s.filter_.size();
  h.tableSlots = s.table_.size();
  h.tableShift = static_cast<uint64_t>(s.tableShift_);
  const std::pair<const void*, size_t> body[] = {
      {key.data(), key.size()},          {note.data(), note.size()},
      {s.blob_.data(), s.blob_.size()},  {s.offs_.data(), bytesOf(s.offs_)},
      {s.ids_.data(), bytesOf(s.ids_)},  {s.filter_.data(), bytesOf(s.filter_)},
      {s.table_.data(), bytesOf(s.table_)}};
  for (const auto& [p, n] : body) h.sum = sumBytes(h.sum, p, n);
  std::string out;
  out.reserve(h.total());
  out.append(reinterpret_cast<const char*>(&h), sizeof h);
  for (const auto& [p, n] : body) out.append(static_cast<const char*>(p), n);
  return out;
}

bool Snapshot::readArrays(const Header& h, const Reader& read, Snapshot& out, uint64_t& sum) {
  Set& s = out.set;
  s.blob_.resize(h.blobLen);
  s.offs_.resize(h.offsCount());
  s.ids_.resize(h.entries);
  s.filter_.resize(h.filterWords);
  s.table_.resize(h.tableSlots);
  s.tableShift_ = static_cast<int>(h.tableShift);
  const std::pair<void*, size_t> body[] = {
      {out.note.data(), out.note.size()},   {s.blob_.data(), s.blob_.size()},
      {s.offs_.data(), bytesOf(s.offs_)},   {s.ids_.data(), bytesOf(s.ids_)},
      {s.filter_.data(), bytesOf(s.filter_)}, {s.table_.data(), bytesOf(s.table_)}};
  for (const auto& [p, n] : body) {
    if (n > 0 && !read(static_cast<char*>(p), n)) return false;
    sum = sumBytes(sum, p, n);
  }
  return true;
}

// Whether every look-up over the arrays stays inside them and ends: names
// of 1 to kMaxName bytes laid end to end, index slots naming entries, at
// least one empty slot to stop a probe, sizes that are powers of two.
bool Snapshot::valid(const Header& h, const Set& s) {
  if (h.entries == 0) {
    return h.blobLen == 0 && h.filterWords == 0 && h.tableSlots == 0 && h.tableShift == 64;
  }
  if (s.offs_[0] != 0 || s.offs_[h.entries] != h.blobLen) return false;
  for (size_t i = 0; i < h.entries; ++i) {
    if (s.offs_[i + 1] <= s.offs_[i] || s.offs_[i + 1] - s.offs_[i] > kMaxName) return false;
  }
  if (!std::has_single_bit(h.filterWords) || !std::has_single_bit(h.tableSlots) ||
      h.tableSlots < 8 || h.tableShift != 64 - static_cast<uint64_t>(std::countr_zero(h.tableSlots))) {
    return false;
  }
  bool empty = false;
  for (uint32_t v : s.table_) {
    if (v > h.entries) return false;
    empty |= v == 0;
  }
  return empty;
}

std::optional<Snapshot> Snapshot::Decode(size_t size, std::string_view key, const Reader& read) {
  Header h;
  if (size < sizeof h || !read(reinterpret_cast<char*>(&h), sizeof h)) return std::nullopt;
  if (!h.bounded() || h.total() != size || h.keyLen != key.size()) return std::nullopt;
  std::string got(key.size(), '\0');
  if (!key.empty() && !read(got.data(), got.size())) return std::nullopt;
  if (got != key) return std::nullopt;
  Snapshot out;
  out.note.resize(h.noteLen);
  uint64_t sum = sumBytes(0, got.data(), got.size());
  if (!readArrays(h, read, out, sum) || sum != h.sum || !valid(h, out.set)) return std::nullopt;
  return out;
}

std::optional<Snapshot> Snapshot::Decode(std::string_view bytes, std::string_view key) {
  size_t at = 0;
  const Reader read = [&](char* out, size_t n) {
    if (n > bytes.size() - at) return false;
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return true;
  };
  return Decode(bytes.size(), key, read);
}

}  // namespace brisel::domainset
