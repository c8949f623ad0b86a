#include "internal/lookalike/lookalike.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/lookalike/forms.h"
#include "internal/publicsuffix/publicsuffix.h"
#include "internal/lookalike/tables.h"

namespace brisel::lookalike {

// One host's facts that every rule reads: its lower-case name, public
// suffix, the rest in front of the suffix and the site label.
struct Matcher::Host {
  std::string name;
  std::string_view suffix;
  bool icann = false;
  std::string_view rest;  // name without the suffix and the dot before it
  std::string_view site;  // the label just left of the suffix ("" when none)
  mutable int hosted = -1;

  // Lower-cases, drops one trailing dot and looks up the suffix.
  void Prepare(std::string_view host);
  bool IsHosted() const {
    if (hosted < 0) hosted = Hosted(name) ? 1 : 0;
    return hosted == 1;
  }
};

namespace {

std::string Normalize(std::string_view host) {
  std::string s(host);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool Under(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool EndsInTwoDigits(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return s.size() >= 2 && digit(s[s.size() - 1]) && digit(s[s.size() - 2]);
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void AddUnique(std::vector<int>& positions, int pos) {
  if (positions.empty() || positions.back() != pos) positions.push_back(pos);
}

// The label in front of the first dot, or the whole text.
std::string_view FirstLabel(std::string_view d) { return d.substr(0, d.find('.')); }

bool IsSep(char c) { return c == '.' || c == '-'; }

}  // namespace

void Matcher::Host::Prepare(std::string_view host) {
  name = Normalize(host);
  publicsuffix::Suffix sx = publicsuffix::Lookup(name);
  suffix = sx.text;
  icann = sx.icann;
  if (suffix.size() < name.size()) {
    rest = std::string_view(name).substr(0, name.size() - suffix.size() - 1);
    size_t dot = rest.rfind('.');
    site = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  }
}

std::string Match::String() const { return How + " " + Home; }

void Matcher::Add(Brand brand) {
  const int pos = static_cast<int>(brands_.size());
  Entry e;
  for (const std::string& token : brand.Tokens) {
    AddUnique(by_look_[Skeleton(token)], pos);
    if (token.size() >= 6) e.spellings.push_back(Letters(token));
  }
  for (const std::string& d : brand.Domains) {
    AddUnique(embedded_[d], pos);
    longest_embedded_ = std::max(longest_embedded_, d.size());
    std::string_view l = FirstLabel(d);
    if (l.size() < d.size() && d.substr(l.size() + 1) == "com" && l.size() >= 4) {
      std::string dashed = std::string(l) + "-com";
      AddUnique(embedded_[dashed], pos);
      longest_embedded_ = std::max(longest_embedded_, dashed.size());
    }
  }
  e.brand = std::move(brand);
  brands_.push_back(std::move(e));
}

bool Matcher::Official(const Host& h, int pos) const {
  const Brand& b = brands_[pos].brand;
  if (h.IsHosted()) return false;
  for (const std::string& d : b.Domains) {
    if (h.name == d || Under(h.name, d)) return true;
  }
  return h.icann && !h.site.empty() && Contains(b.Labels, h.site);
}

bool Matcher::OfficialForAny(std::string_view host) const {
  Host h;
  h.Prepare(host);
  for (int pos = 0; pos < static_cast<int>(brands_.size()); ++pos) {
    if (Official(h, pos)) return true;
  }
  return false;
}

Match Matcher::Found(int pos, const char* how) const {
  const Brand& b = brands_[pos].brand;
  return Match{b.Name, b.Domains.empty() ? std::string() : b.Domains.front(), how};
}

std::optional<Match> Matcher::Disguised(const Host& h) const {
  std::optional<Match> found;
  std::string_view rest = h.rest;
  while (!found) {
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    std::string decoded;
    if (label.starts_with("xn--")) {
      decoded = UnicodeLabel(label);
      label = decoded;
    }
    ForEachPart(label, [&](std::string_view shown, std::string_view read, bool) {
      if (EndsInTwoDigits(shown)) return false;
      auto it = by_look_.find(std::string_view(Skeleton(read)));
      if (it == by_look_.end()) return false;
      for (int pos : it->second) {
        if (!Contains(brands_[pos].brand.Tokens, shown) && !Official(h, pos)) {
          found = Found(pos, "looks like");
          return true;
        }
      }
      return false;
    });
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return found;
}

std::optional<Match> Matcher::Embedded(const Host& h) const {
  for (std::string_view cdn : DeliveryNetworks()) {
    if (Under(h.name, cdn)) return std::nullopt;
  }
  // Every stretch of rest that starts at its beginning or after a separator
  // and ends before a separator (or, under a private suffix, at the very
  // end) is a place where an official domain could be carried.
  std::string_view rest = h.rest;
  std::vector<int> hits;
  for (size_t start = 0; start < rest.size(); ++start) {
    if (start > 0 && !IsSep(rest[start - 1])) continue;
    size_t limit = std::min(rest.size(), start + longest_embedded_);
    for (size_t end = start + 1; end <= limit; ++end) {
      bool at_end = end == rest.size();
      if (at_end ? h.icann : !IsSep(rest[end])) continue;
      auto it = embedded_.find(rest.substr(start, end - start));
      if (it != embedded_.end()) hits.insert(hits.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(hits.begin(), hits.end());
  for (int pos : hits) {
    if (!Official(h, pos)) return Found(pos, "pretends to be");
  }
  return std::nullopt;
}

std::optional<Match> Matcher::Misspelt(const Host& h) const {
  std::optional<Match> found;
  std::string_view label = h.site;
  std::string decoded;
  if (label.starts_with("xn--")) {
    decoded = UnicodeLabel(label);
    label = decoded;
  }
  ForEachPart(label, [&](std::string_view, std::string_view read, bool piece) {
    std::string g = Letters(read);
    for (int pos = 0; pos < static_cast<int>(brands_.size()); ++pos) {
      for (const std::string& w : brands_[pos].spellings) {
        if ((!piece || w.size() >= 7) && Typo(g, w) && !Official(h, pos)) {
          found = Found(pos, "misspells");
          return true;
        }
      }
    }
    return false;
  });
  return found;
}

std::optional<Match> Matcher::Imitates(std::string_view host) const {
  Host h;
  h.Prepare(host);
  // An unknown top-level name, a bare public suffix and reverse-lookup names
  // are never judged.
  bool unknown_tld = !h.icann && h.suffix.find('.') == std::string_view::npos;
  if (unknown_tld || h.suffix.size() >= h.name.size() || h.name.ends_with(".arpa")) {
    return std::nullopt;
  }
  if (auto m = Disguised(h)) return m;
  if (auto m = Embedded(h)) return m;
  return Misspelt(h);
}

std::string Matcher::Claims(std::string_view host) const {
  Host h;
  h.Prepare(host);
  std::string key;
  std::vector<int> claimed;
  for (int pos = 0; pos < static_cast<int>(brands_.size()); ++pos) {
    if (brands_[pos].brand.Keywords.empty()) continue;
    if (Official(h, pos)) {
      key += std::to_string(pos) + ",";
    } else {
      claimed.push_back(pos);
    }
  }
  {
    std::shared_lock lock(claims_mu_);
    if (auto it = claims_.find(key); it != claims_.end()) return it->second;
  }
  std::string text;
  if (!claimed.empty()) {
    Json list = Json::array();
    for (int pos : claimed) {
      const Brand& b = brands_[pos].brand;
      size_t n = std::min<size_t>(3, b.Domains.size());
      list.push_back(Json{{"n", b.Name},
                          {"d", std::vector<std::string>(b.Domains.begin(), b.Domains.begin() + n)},
                          {"k", b.Keywords}});
    }
    text = CompactJSON(list);
  }
  std::unique_lock lock(claims_mu_);
  claims_[key] = text;
  return text;
}

namespace {

// A user's site as a brand of its own: its first label is the word that
// imitations are compared with.
Brand SiteBrand(const std::string& d) {
  std::string l(FirstLabel(d));
  Brand b;
  b.ID = "site:" + d;
  b.Name = d;
  b.Domains = {d};
  b.Tokens = {l};
  bool letters = l.size() >= 6 && std::all_of(l.begin(), l.end(), [](char c) {
                   return c >= 'a' && c <= 'z';
                 });
  if (letters) b.Keywords = {l};
  return b;
}

}  // namespace

std::shared_ptr<Matcher> New(const std::vector<std::string>& sites) {
  auto m = std::make_shared<Matcher>();
  for (const Brand& b : BuiltinBrands()) m->Add(b);
  for (const std::string& site : sites) {
    if (auto d = Tidy(site)) m->Add(SiteBrand(*d));
  }
  return m;
}

bool Known(std::string_view host) {
  static const std::shared_ptr<const Matcher> builtin = New({});
  return builtin->OfficialForAny(host);
}

bool Hosted(std::string_view host) {
  std::string h = Normalize(host);
  for (std::string_view exact : SharedHosts()) {
    if (h == exact) return true;
  }
  for (std::string_view suffix : SharedSuffixes()) {
    if (Under(h, suffix)) return true;
  }
  return false;
}

}  // namespace brisel::lookalike
