#include <cstring>

#include "internal/adfilter/rules.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::adfilter {

char* Arena::Alloc(size_t n) {
  if (n > kBlock / 4) {
    big_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return big_.back().get();
  }
  if (used_ + n > kBlock) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    used_ = 0;
  }
  char* p = blocks_.back().get() + used_;
  used_ += n;
  return p;
}

std::string_view Arena::Copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = Alloc(s.size());
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view Arena::Lower(std::string_view s) {
  if (!HasUpper(s)) return s;
  char* p = Alloc(s.size());
  for (size_t i = 0; i < s.size(); ++i) p[i] = LowerByte(s[i]);
  return {p, s.size()};
}

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool validDomain(std::string_view e) {
  if (e.empty() || e.find_first_of("/^|$") != std::string_view::npos) return false;
  if (e.ends_with(".*")) e.remove_suffix(2);
  if (e.empty()) return false;
  for (char c : e) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

bool parseDomains(std::string_view text, char sep, Arena& arena, DomainList* out) {
  *out = DomainList{};
  while (true) {
    size_t cut = text.find(sep);
    std::string_view piece = Trim(text.substr(0, cut));
    if (!piece.empty()) {
      bool negated = piece.front() == '~';
      if (negated) piece.remove_prefix(1);
      std::string_view entry = arena.Lower(piece);
      if (!validDomain(entry)) return false;
      (negated ? out->exclude : out->include).push_back(entry);
    }
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return true;
}

int entityMatch(std::string_view name, std::string_view host) {
  std::string_view suffix = publicsuffix::Lookup(host).text;
  if (suffix.empty() || suffix.size() >= host.size()) return -1;
  std::string_view base = host.substr(0, host.size() - suffix.size() - 1);
  if (base == name || (base.size() > name.size() && base.ends_with(name) &&
                       base[base.size() - name.size() - 1] == '.')) {
    return static_cast<int>(name.size() + 1 + suffix.size());
  }
  return -1;
}

int domainMatch(std::string_view entry, std::string_view host) {
  if (entry.size() > 2 && entry.ends_with(".*")) return entityMatch(entry.substr(0, entry.size() - 2), host);
  if (entry == host) return static_cast<int>(entry.size());
  if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
    return static_cast<int>(entry.size());
  }
  return -1;
}

int longestMatch(const std::vector<std::string_view>& entries, std::string_view host) {
  int best = -1;
  for (std::string_view e : entries) best = std::max(best, domainMatch(e, host));
  return best;
}

bool DomainList::applies(std::string_view host) const {
  if (empty()) return true;
  if (host.empty()) return include.empty();
  int x = longestMatch(exclude, host);
  if (include.empty()) return x < 0;
  return x < longestMatch(include, host);
}

std::vector<std::string_view> suffixes(std::string_view host) {
  std::vector<std::string_view> out;
  forSuffixes(host, [&](std::string_view s) { out.push_back(s); });
  return out;
}

bool SameSite(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || a == b) return true;
  std::string_view ra = publicsuffix::Registrable(a);
  std::string_view rb = publicsuffix::Registrable(b);
  if (ra.empty() || rb.empty()) return false;
  return ra == rb;
}

}  // namespace brisel::adfilter
