#include "internal/lists/lists.h"
#include "internal/testsupport/result.h"
#include "internal/testsupport/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brisel::lists {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(Groups, TableOrderAndDefaults) {
  std::vector<std::string> ids, on;
  for (const Group& g : Groups()) {
    ids.push_back(g.ID);
    if (g.DefaultOn) on.push_back(g.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ads", "tracking", "security", "adult", "gambling",
                                           "social", "games", "dating", "shopping", "food", "video",
                                           "piracy", "drugs", "misc"}));
  EXPECT_EQ(on, (std::vector<std::string>{"ads", "tracking", "security"}));
  EXPECT_EQ(Groups()[2].Name, "Malware & scams");
  EXPECT_EQ(Groups()[10].Desc, "YouTube, Twitch, Netflix and other video sites.");
}

TEST(GroupByID, ExactIdentifiersOnly) {
  struct Case {
    std::string name, input, wantName, wantErr;
  };
  const std::vector<Case> cases = {
      {"known group", "ads", "Ads", ""},
      {"last group", "misc", "Other", ""},
      {"capitalised", "Ads", "", "unknown group \"Ads\""},
      {"plan group is not a catalogue group", "plan-3", "", "unknown group \"plan-3\""},
      {"empty", "", "", "unknown group \"\""},
      {"surrounding blank", " ads", "", "unknown group \" ads\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = GroupByID(c.input);
    if (testsupport::ExpectOkOrError(g, c.wantErr)) {
      EXPECT_EQ(g->Name, c.wantName);
    }
  }
}

TEST(GroupOfListID, PlansThenCatalogue) {
  struct Case {
    std::string name;
    int64_t input;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"first plan", 1100, "plan-0"},
      {"last plan", 1199, "plan-99"},
      {"past the plans", 1200, std::nullopt},
      {"before the plans", 1099, std::nullopt},
      {"browser DoH resolvers", 300, std::nullopt},
      {"remote-access tools", 310, std::nullopt},
      {"vaping list", 23, "drugs"},
      {"security list", 18, "security"},
      {"archive list", 103, "social"},
      {"built-in list", 201, "video"},
      {"custom list", 2000, std::nullopt},
      {"user's blocks", 1000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GroupOfListID(c.input), c.want);
  }
}

TEST(GroupOfListIDs, CatalogueAndPlans) {
  const auto m = GroupOfListIDs();
  EXPECT_EQ(m.size(), 127u);
  EXPECT_FALSE(m.contains(2000));
  EXPECT_FALSE(m.contains(300));
  EXPECT_EQ(m.at(1), "ads");
  EXPECT_EQ(m.at(1150), "plan-50");
  // Every entry agrees with the single look-up.
  for (const auto& [id, group] : m) EXPECT_EQ(GroupOfListID(id), group) << id;
}

TEST(DNSLists, CatalogueShape) {
  const std::vector<int64_t> wantIDs = {1,  2,  3,  11, 12, 13, 15, 16, 18,  19,  20,  21,  22, 23,
                                        24, 25, 26, 30, 31, 32, 33, 100, 101, 102, 103, 200, 201};
  std::vector<int64_t> ids;
  std::set<std::string> names;
  for (const Source& s : DNSLists()) {
    SCOPED_TRACE(s.ID);
    ids.push_back(s.ListID);
    EXPECT_TRUE(names.insert(s.ID).second) << "duplicate identifier";
    EXPECT_TRUE(GroupByID(s.GroupID)) << s.GroupID;
    EXPECT_TRUE(s.Format == "adguard" || s.Format == "domains") << s.Format;
    EXPECT_TRUE(s.LocalPath.empty());
    const bool builtin = s.ListID == 200 || s.ListID == 201;
    EXPECT_EQ(s.URL.empty(), builtin);
    if (!builtin) {
      EXPECT_EQ(s.URL.rfind("https://", 0), 0u) << s.URL;
    }
    EXPECT_EQ(!s.ArchivePath.empty(), s.ListID >= 100 && s.ListID <= 103);
    EXPECT_EQ(s.License.Read.size(), 10u);
  }
  EXPECT_EQ(ids, wantIDs);
  EXPECT_EQ(DNSLists()[21].ArchivePath, "games/domains");
  EXPECT_EQ(DNSLists()[24].ID, "ut1-social_networks");
  EXPECT_EQ(DNSLists()[24].ArchivePath, "social_networks/domains");
}

TEST(WebFilterLists, ThreeListsWithoutGroup) {
  std::vector<std::string> ids;
  for (const Source& s : WebFilterLists()) {
    ids.push_back(s.ID + "=" + std::to_string(s.ListID));
    EXPECT_TRUE(s.GroupID.empty());
    EXPECT_EQ(s.Format, "adguard");
    EXPECT_EQ(s.URL.rfind("https://", 0), 0u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"easylist=300", "easyprivacy=302", "easylist-cookie=303"}));
}

TEST(License, CreditAndDescribe) {
  struct Case {
    std::string name;
    License input;
    std::string wantCredit, wantDescribe;
  };
  const std::vector<Case> cases = {
      {"every part", {"CC BY 4.0", "https://l/", "Holder", "https://home/", true, true, true, "2026-01-01"},
       "Holder (https://home/), CC BY 4.0 \u2014 https://l/", "CC BY 4.0, credit required"},
      {"holder only", {"", "", "Holder", "", false, true, false, ""}, "Holder",
       ", credit required, non-commercial"},
      {"no source", {"Terms", "https://t/", "Holder", "", true, true, false, ""},
       "Holder, Terms \u2014 https://t/", "Terms, credit required"},
      {"no attribution asked", {"Terms", "https://t/", "Holder", "https://h/", true, false, true, ""},
       "", "Terms"},
      {"attribution without holder", {"Terms", "https://t/", "", "https://h/", false, true, true, ""},
       "", "Terms, credit required, non-commercial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.Credit(), c.wantCredit);
    EXPECT_EQ(c.input.Describe(), c.wantDescribe);
  }
}

TEST(Attributions, DistinctSortedCredits) {
  const std::vector<std::string> lines = Attributions();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  std::set<std::string> holders;
  for (const std::string& l : lines) holders.insert(l.substr(0, l.find(" (")));
  EXPECT_EQ(holders, (std::set<std::string>{"The EasyList authors", "Tovrek",
                                            "Universit\u00e9 Toulouse 1 Capitole"}));
  // The four Toulouse lists give one line; so do EasyList and EasyPrivacy.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Toulouse") != std::string::npos; }),
            1);
}

TEST(JSON, FrontEndForms) {
  EXPECT_EQ(ToJSON(Groups()[0]).dump(),
            R"({"id":"ads","name":"Ads","desc":"Advertising and ad-serving domains.","defaultOn":true})");
  struct Case {
    std::string name;
    License input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"holder and source left out when empty", {"N", "", "", "", true, false, true, "2026-09-10"},
       R"({"name":"N","url":"","commercial":true,"attribution":false,"mayEmbed":true,"read":"2026-09-10"})"},
      {"every key", {"N", "U", "H", "S", false, true, false, "2026-09-10"},
       R"({"name":"N","url":"U","holder":"H","source":"S","commercial":false,"attribution":true,"mayEmbed":false,"read":"2026-09-10"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJSON(c.input).dump(), c.want);
  }
}

TEST(RemoveRetired, DeletesOnlyRetiredCaches) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    int want;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"empty folder", {}, 0, {}},
      {"all six present",
       {"blocklistproject-malware.rules", "blocklistproject-malware.meta.json",
        "blocklistproject-abuse.rules", "blocklistproject-abuse.meta.json",
        "blocklistproject-crypto.rules", "blocklistproject-crypto.meta.json"},
       6, {}},
      {"others untouched",
       {"blocklistproject-crypto.rules", "blocklistproject-ads.rules", "blocklistproject-ads.meta.json"},
       1, {"blocklistproject-ads.meta.json", "blocklistproject-ads.rules"}},
      {"a retired list's failure record goes with it",
       {"blocklistproject-abuse.failed", "blocklistproject-ads.failed"},
       1, {"blocklistproject-ads.failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.files) touch(dir.Path(f));
    EXPECT_EQ(RemoveRetired(dir.Dir()), c.want);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Dir())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
  EXPECT_EQ(RemoveRetired("/nonexistent/brisel-lists-test"), 0);
}

TEST(BuiltinText, TheTwoEmbeddedLists) {
  struct Case {
    std::string name, id, title;
    int domains;
    int headings;
  };
  const std::vector<Case> cases = {
      {"food delivery", "brisel-food-delivery", "# Brisel \u2014 food delivery and takeaway ordering", 58, 7},
      {"video", "brisel-video", "# Brisel \u2014 video and streaming", 39, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = BuiltinText(c.id);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(0, text->find('\n')), c.title);
    int domains = 0, headings = 0;
    std::set<std::string> seen;
    size_t pos = 0;
    bool afterBlank = false;
    while (pos < text->size()) {
      const size_t nl = text->find('\n', pos);
      const std::string line(text->substr(pos, nl - pos));
      pos = nl == std::string_view::npos ? text->size() : nl + 1;
      if (line.empty()) {
        afterBlank = true;
        continue;
      }
      if (line[0] == '#') {
        if (afterBlank) ++headings;
      } else {
        ++domains;
        EXPECT_TRUE(seen.insert(line).second) << "duplicate " << line;
      }
      afterBlank = false;
    }
    EXPECT_EQ(domains, c.domains);
    EXPECT_EQ(headings, c.headings);
  }
  EXPECT_FALSE(BuiltinText("blocklistproject-ads").has_value());
}

}  // namespace
}  // namespace brisel::lists
