#include "internal/safesearch/safesearch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace brisel::safesearch {
namespace {

struct Row {
  std::string_view host;
  std::string_view target;
};

// Bing, DuckDuckGo, Pixabay and Yandex, in the order they are entered.
constexpr std::array<Row, 15> kFixed = {{
    {"bing.com", "strict.bing.com"},
    {"www.bing.com", "strict.bing.com"},
    {"duckduckgo.com", "safe.duckduckgo.com"},
    {"www.duckduckgo.com", "safe.duckduckgo.com"},
    {"start.duckduckgo.com", "safe.duckduckgo.com"},
    {"pixabay.com", "safesearch.pixabay.com"},
    {"www.pixabay.com", "safesearch.pixabay.com"},
    {"yandex.com", "familysearch.yandex.ru"},
    {"www.yandex.com", "familysearch.yandex.ru"},
    {"yandex.ru", "familysearch.yandex.ru"},
    {"www.yandex.ru", "familysearch.yandex.ru"},
    {"yandex.ua", "familysearch.yandex.ru"},
    {"yandex.by", "familysearch.yandex.ru"},
    {"yandex.kz", "familysearch.yandex.ru"},
    {"yandex.com.tr", "familysearch.yandex.ru"},
}};

constexpr std::string_view kGoogleTarget = "forcesafesearch.google.com";

// The suffixes under which Google serves its search: "com", 106 two-letter
// country codes, 56 "com.<cc>", 24 "co.<cc>" and "cat".
constexpr std::string_view kGoogleSuffixes[] = {
    "com",    "ad",     "ae",     "al",     "am",     "as",     "at",     "az",     "ba",
    "be",     "bf",     "bg",     "bi",     "bj",     "bs",     "bt",     "by",     "ca",
    "cat",    "cd",     "cf",     "cg",     "ch",     "ci",     "cl",     "cm",     "cn",
    "co.ao",  "co.bw",  "co.ck",  "co.cr",  "co.id",  "co.il",  "co.in",  "co.jp",  "co.ke",
    "co.kr",  "co.ls",  "co.ma",  "co.mz",  "co.nz",  "co.th",  "co.tz",  "co.ug",  "co.uk",
    "co.uz",  "co.ve",  "co.vi",  "co.za",  "co.zm",  "co.zw",  "com.af", "com.ag", "com.ar",
    "com.au", "com.bd", "com.bh", "com.bn", "com.bo", "com.br", "com.bz", "com.co", "com.cu",
    "com.cy", "com.do", "com.ec", "com.eg", "com.et", "com.fj", "com.gh", "com.gi", "com.gt",
    "com.hk", "com.jm", "com.kh", "com.kw", "com.lb", "com.ly", "com.mm", "com.mt", "com.mx",
    "com.my", "com.na", "com.ng", "com.ni", "com.np", "com.om", "com.pa", "com.pe", "com.pg",
    "com.ph", "com.pk", "com.pr", "com.py", "com.qa", "com.sa", "com.sb", "com.sg", "com.sl",
    "com.sv", "com.tj", "com.tr", "com.tw", "com.ua", "com.uy", "com.vc", "com.vn", "cv",
    "cz",     "de",     "dj",     "dk",     "dm",     "dz",     "ee",     "es",     "fi",
    "fm",     "fr",     "ga",     "ge",     "gg",     "gl",     "gm",     "gp",     "gr",
    "gy",     "hn",     "hr",     "ht",     "hu",     "ie",     "im",     "iq",     "is",
    "it",     "je",     "jo",     "kg",     "ki",     "kz",     "la",     "li",     "lk",
    "lt",     "lu",     "lv",     "md",     "me",     "mg",     "mk",     "ml",     "mn",
    "mu",     "mv",     "mw",     "ne",     "nl",     "no",     "nr",     "nu",     "pl",
    "pn",     "ps",     "pt",     "ro",     "rs",     "ru",     "rw",     "sc",     "se",
    "sh",     "si",     "sk",     "sm",     "sn",     "so",     "sr",     "st",     "td",
    "tg",     "tl",     "tm",     "tn",     "to",     "tt",     "vu",     "ws",
};

// The hosts through which the video site is reached: the site, its mobile
// and music hosts, its two API hosts and the privacy-enhanced embedding
// domain.
constexpr std::string_view kYouTubeHosts[] = {
    "youtube.com",          "www.youtube.com",          "m.youtube.com",
    "music.youtube.com",    "youtubei.googleapis.com",  "youtube.googleapis.com",
    "youtube-nocookie.com", "www.youtube-nocookie.com",
};
constexpr std::string_view kYouTubeStrict = "restrict.youtube.com";
constexpr std::string_view kYouTubeModerate = "restrictmoderate.youtube.com";

// Writes the normal form of host into buf (at most 253 bytes); false when
// the result cannot be a listed host.
bool NormalizeInto(std::string_view host, char* buf, size_t* len) {
  host = TrimSpace(host);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.size() > 253) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    buf[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(host[i])));
  }
  *len = host.size();
  return true;
}

}  // namespace

std::optional<std::string> ParseMode(std::string_view text) {
  std::string m = ToLower(TrimSpace(text));
  if (m == "off" || m == "moderate" || m == "strict") return m;
  return std::nullopt;
}

std::string normalize(std::string_view host) {
  host = TrimSpace(host);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return ToLower(host);
}

std::shared_ptr<const Table> NewTable(std::string_view mode) {
  auto t = std::make_shared<Table>();
  auto put = [&](std::string host, std::string_view target) {
    t->rewrites_.insert_or_assign(std::move(host), std::string(target));
  };
  for (const Row& r : kFixed) put(std::string(r.host), r.target);
  for (std::string_view suffix : kGoogleSuffixes) {
    put(fmt::format("google.{}", suffix), kGoogleTarget);
    put(fmt::format("www.google.{}", suffix), kGoogleTarget);
  }
  std::string_view yt;
  if (mode == "strict") yt = kYouTubeStrict;
  if (mode == "moderate") yt = kYouTubeModerate;
  if (!yt.empty()) {
    for (std::string_view h : kYouTubeHosts) put(std::string(h), yt);
  }
  return t;
}

std::optional<std::string_view> Table::Lookup(std::string_view host) const {
  char buf[253];
  size_t len = 0;
  if (!NormalizeInto(host, buf, &len)) return std::nullopt;
  auto it = rewrites_.find(std::string_view(buf, len));
  if (it == rewrites_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<std::string> Table::Hosts() const {
  std::vector<std::string> out;
  out.reserve(rewrites_.size());
  for (const auto& [host, target] : rewrites_) out.push_back(host);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Table::Targets() const {
  std::set<std::string> distinct;
  for (const auto& [host, target] : rewrites_) distinct.insert(target);
  return {distinct.begin(), distinct.end()};
}

std::optional<std::string_view> Lookup(const Table* t, std::string_view host) {
  if (t == nullptr) return std::nullopt;
  return t->Lookup(host);
}
std::vector<std::string> Hosts(const Table* t) {
  return t ? t->Hosts() : std::vector<std::string>{};
}
std::vector<std::string> Targets(const Table* t) {
  return t ? t->Targets() : std::vector<std::string>{};
}
size_t Len(const Table* t) { return t ? t->Len() : 0; }

}  // namespace brisel::safesearch
