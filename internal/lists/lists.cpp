#include "internal/lists/lists.h"

#include <algorithm>
#include <unistd.h>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/lists/cache_meta.h"

namespace brisel::lists {
namespace {

// Licence kinds of the catalogue. Addresses are the publishers' own.
License unlicense() {
  return {"The Unlicense", "https://github.com/blocklistproject/Lists/blob/master/LICENSE", "",
          "", true, false, true, "2026-09-10"};
}
License tovrekGPL() {
  return {"GNU General Public License v3.0",
          "https://github.com/tovrek/dns-blocklists/blob/main/LICENSE",
          "Tovrek",
          "https://github.com/tovrek/dns-blocklists",
          true,
          true,
          false,
          "2026-09-12"};
}
License urlhausTerms() {
  return {"CC0 1.0 (URLhaus data); CC0 1.0 and MIT (malware-filter)",
          "https://gitlab.com/malware-filter/urlhaus-filter/-/blob/main/LICENSE.md",
          "abuse.ch URLhaus, via the malware-filter project",
          "https://gitlab.com/malware-filter/urlhaus-filter",
          true,
          false,
          true,
          "2026-11-04"};
}
License certPolskaTerms() {
  return {"CERT Polska Warning List terms",
          "https://cert.pl/en/warning-list/",
          "CERT Polska (NASK-PIB)",
          "https://hole.cert.pl/",
          true,
          false,
          false,
          "2026-11-04"};
}
License ut1Licence() {
  return {"CC BY-SA 4.0",
          "https://creativecommons.org/licenses/by-sa/4.0/",
          "Université Toulouse 1 Capitole",
          "https://dsi.ut-capitole.fr/blacklists/",
          true,
          true,
          false,
          "2026-09-10"};
}
License curated() { return {"Curated for Brisel", "", "", "", true, false, true, "2026-09-10"}; }
License easyListSA() {
  return {"Creative Commons Attribution-ShareAlike 3.0",
          "https://creativecommons.org/licenses/by-sa/3.0/",
          "The EasyList authors",
          "https://easylist.to/",
          true,
          true,
          true,
          "2026-10-05"};
}
License easyListBy() {
  return {"Creative Commons Attribution 3.0",
          "https://creativecommons.org/licenses/by/3.0/",
          "The EasyList authors",
          "https://easylist.to/",
          true,
          true,
          true,
          "2026-10-18"};
}

// A Block List Project list in adblock syntax, one file per category.
Source blp(int64_t n, std::string category, std::string name, std::string group) {
  return Source{"blocklistproject-" + category,
                n,
                std::move(name),
                std::move(group),
                "https://blocklistproject.github.io/Lists/adguard/" + category + "-ags.txt",
                std::string(kFormatAdGuard),
                "",
                "",
                unlicense()};
}

// A category archive of the Université Toulouse 1 Capitole collection.
Source ut1(int64_t n, const std::string& category, std::string name, std::string group) {
  return Source{"ut1-" + category,
                n,
                std::move(name),
                std::move(group),
                "https://dsi.ut-capitole.fr/blacklists/download/" + category + ".tar.gz",
                std::string(kFormatDomains),
                category + "/domains",
                "",
                ut1Licence()};
}

Source builtin(int64_t n, std::string id, std::string name, std::string group) {
  return Source{std::move(id), n, std::move(name), std::move(group), "",
                std::string(kFormatDomains), "", "", curated()};
}

std::vector<Source> makeDNSLists() {
  std::vector<Source> v;
  v.push_back(blp(1, "ads", "Ad servers", "ads"));
  v.push_back(blp(2, "tracking", "Trackers and analytics", "tracking"));
  v.push_back(Source{"tovrek-pro", 3, "Tovrek Multi PRO", "ads",
                     "https://raw.githubusercontent.com/tovrek/dns-blocklists/main/adblock/pro.txt",
                     std::string(kFormatAdGuard), "", "", tovrekGPL()});
  v.push_back(blp(11, "phishing", "Phishing sites", "security"));
  v.push_back(blp(12, "scam", "Scam sites", "security"));
  v.push_back(blp(13, "fraud", "Fraud sites", "security"));
  v.push_back(blp(15, "ransomware", "Ransomware infrastructure", "security"));
  v.push_back(blp(16, "redirect", "Malicious redirects", "security"));
  v.push_back(Source{"urlhaus", 18, "URLhaus malware sites", "security",
                     "https://malware-filter.gitlab.io/malware-filter/urlhaus-filter-agh.txt",
                     std::string(kFormatAdGuard), "", "", urlhausTerms()});
  v.push_back(Source{"cert-polska", 19, "CERT Polska warning list", "security",
                     "https://hole.cert.pl/domains/v2/domains.txt", std::string(kFormatDomains), "",
                     "", certPolskaTerms()});
  v.push_back(blp(20, "porn", "Adult content", "adult"));
  v.push_back(blp(21, "gambling", "Gambling sites", "gambling"));
  v.push_back(blp(22, "drugs", "Drug sites", "drugs"));
  v.push_back(blp(23, "vaping", "Vaping sites", "drugs"));
  v.push_back(blp(24, "piracy", "Piracy sites", "piracy"));
  v.push_back(blp(25, "torrent", "Torrent sites", "piracy"));
  v.push_back(blp(26, "smart-tv", "Smart-TV telemetry", "misc"));
  v.push_back(blp(30, "facebook", "Facebook and Meta", "social"));
  v.push_back(blp(31, "twitter", "Twitter / X", "social"));
  v.push_back(blp(32, "tiktok", "TikTok", "social"));
  v.push_back(blp(33, "whatsapp", "WhatsApp", "social"));
  v.push_back(ut1(100, "games", "Gaming sites", "games"));
  v.push_back(ut1(101, "dating", "Dating sites", "dating"));
  v.push_back(ut1(102, "shopping", "Online retail", "shopping"));
  v.push_back(ut1(103, "social_networks", "Social networks", "social"));
  v.push_back(builtin(200, "brisel-food-delivery", "Food delivery", "food"));
  v.push_back(builtin(201, "brisel-video", "Video and streaming", "video"));
  return v;
}

std::vector<Source> makeWebFilterLists() {
  auto row = [](int64_t n, std::string id, std::string name, std::string url, License l) {
    return Source{std::move(id), n, std::move(name), "", std::move(url),
                  std::string(kFormatAdGuard), "", "", std::move(l)};
  };
  return {
      row(300, "easylist", "EasyList", "https://easylist.to/easylist/easylist.txt", easyListSA()),
      row(302, "easyprivacy", "EasyPrivacy", "https://easylist.to/easylist/easyprivacy.txt",
          easyListSA()),
      row(303, "easylist-cookie", "EasyList Cookie List",
          "https://secure.fanboy.co.nz/fanboy-cookiemonster.txt", easyListBy()),
  };
}

}  // namespace

std::string License::Credit() const {
  if (!Attribution || Holder.empty()) return "";
  std::string out = Holder;
  if (!Source.empty()) out += " (" + Source + ")";
  if (!Name.empty()) out += ", " + Name;
  if (!URL.empty()) out += " \u2014 " + URL;
  return out;
}

std::string License::Describe() const {
  std::vector<std::string> parts{Name};
  if (Attribution) parts.emplace_back("credit required");
  if (!Commercial) parts.emplace_back("non-commercial");
  return JoinStrings(parts, ", ");
}

Json ToJSON(const Group& g) {
  Json j = Json::object();
  j["id"] = g.ID;
  j["name"] = g.Name;
  j["desc"] = g.Desc;
  j["defaultOn"] = g.DefaultOn;
  return j;
}

Json ToJSON(const License& l) {
  Json j = Json::object();
  j["name"] = l.Name;
  j["url"] = l.URL;
  if (!l.Holder.empty()) j["holder"] = l.Holder;
  if (!l.Source.empty()) j["source"] = l.Source;
  j["commercial"] = l.Commercial;
  j["attribution"] = l.Attribution;
  j["mayEmbed"] = l.MayEmbed;
  j["read"] = l.Read;
  return j;
}

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"ads", "Ads", "Advertising and ad-serving domains.", true},
      {"tracking", "Trackers", "Analytics and cross-site tracking.", true},
      {"security", "Malware & scams", "Malware, phishing, scams, fraud and ransomware.", true},
      {"adult", "Adult content", "Pornography.", false},
      {"gambling", "Gambling", "Betting and casino sites.", false},
      {"social", "Social media", "Social networks and their trackers.", false},
      {"games", "Games", "Gaming and game-hosting sites.", false},
      {"dating", "Dating", "Dating and hookup sites.", false},
      {"shopping", "Shopping", "Online retail and marketplaces.", false},
      {"food", "Food delivery", "Food delivery and takeaway ordering.", false},
      {"video", "Video & streaming", "YouTube, Twitch, Netflix and other video sites.", false},
      {"piracy", "Piracy", "Torrent trackers and warez.", false},
      {"drugs", "Drugs & vaping", "Drug and vaping retail.", false},
      {"misc", "Other", "Smart-TV telemetry and similar.", false},
  };
  return groups;
}

const std::vector<Source>& DNSLists() {
  static const std::vector<Source> lists = makeDNSLists();
  return lists;
}

const std::vector<Source>& WebFilterLists() {
  static const std::vector<Source> lists = makeWebFilterLists();
  return lists;
}

const std::vector<std::string>& RetiredIDs() {
  static const std::vector<std::string> ids = {"blocklistproject-malware", "blocklistproject-abuse",
                                               "blocklistproject-crypto"};
  return ids;
}

// Spelled in full: the package's own fetch Result (fetcher.h) hides the
// error-carrying one when both meet in one translation unit.
brisel::Result<Group> GroupByID(std::string_view id) {
  for (const Group& g : Groups()) {
    if (g.ID == id) return g;
  }
  return Fail(Errorf("unknown group {}", Quote(id)));
}

std::optional<std::string> planGroupOf(int64_t listID) {
  if (listID < 1100 || listID > 1199) return std::nullopt;
  return fmt::format("plan-{}", listID - 1100);
}

std::optional<std::string> GroupOfListID(int64_t listID) {
  if (auto plan = planGroupOf(listID)) return plan;
  for (const Source& s : DNSLists()) {
    if (s.ListID == listID) return s.GroupID;
  }
  return std::nullopt;
}

std::unordered_map<int64_t, std::string> GroupOfListIDs() {
  std::unordered_map<int64_t, std::string> m;
  for (const Source& s : DNSLists()) m.emplace(s.ListID, s.GroupID);
  for (int64_t n = 1100; n <= 1199; ++n) m.emplace(n, *planGroupOf(n));
  return m;
}

int RemoveRetired(const std::string& dir) {
  int removed = 0;
  if (!CheckWritablePath(dir)) return removed;
  for (const std::string& id : RetiredIDs()) {
    for (std::string_view ext : {std::string_view(".rules"), std::string_view(".meta.json"), kFailedSuffix}) {
      const std::string path = JoinPath(dir, id + std::string(ext));
      if (::unlink(path.c_str()) == 0) ++removed;
    }
  }
  return removed;
}

std::vector<std::string> Attributions() {
  std::set<std::string> lines;
  for (const auto* table : {&DNSLists(), &WebFilterLists()}) {
    for (const Source& s : *table) {
      if (std::string c = s.License.Credit(); !c.empty()) lines.insert(std::move(c));
    }
  }
  return {lines.begin(), lines.end()};
}

// Generated at build time from builtin/*.txt (embed.cmake).
std::string_view builtinFile(std::string_view name);

std::optional<std::string_view> BuiltinText(std::string_view id) {
  if (id == "brisel-food-delivery") return builtinFile("food-delivery.txt");
  if (id == "brisel-video") return builtinFile("video.txt");
  return std::nullopt;
}

}  // namespace brisel::lists
