#include "internal/remoteaccess/remoteaccess.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace brisel::remoteaccess {
namespace {

TEST(RemoteAccess, TableShape) {
  const auto& tools = Tools();
  ASSERT_EQ(tools.size(), 16u);
  std::set<std::string> ids, domains;
  size_t total = 0;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.ID);
    ids.insert(t.ID);
    EXPECT_FALSE(t.Name.empty());
    for (const std::string& d : t.Domains) {
      domains.insert(d);
      EXPECT_NE(d.find('.'), std::string::npos);
      EXPECT_EQ(d, [&] {
        std::string l = d;
        for (char& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return l;
      }());
    }
    for (const std::string& e : t.Exes) EXPECT_TRUE(e.ends_with(".exe")) << e;
    total += t.Domains.size();
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(total, 20u);
  EXPECT_EQ(domains.size(), 20u);
  EXPECT_EQ(tools.front().ID, "anydesk");
  EXPECT_EQ(tools.back().ID, "getscreen");
  EXPECT_TRUE(tools[5].Exes.empty());  // logmeinrescue
  EXPECT_EQ(tools[5].Domains.size(), 2u);
  EXPECT_EQ(tools[11].Domains.size(), 4u);  // zohoassist
}

TEST(RemoteAccess, Rules) {
  std::vector<std::string> every;
  for (const Tool& t : Tools()) every.push_back(t.ID);
  struct Case {
    std::string name;
    std::vector<std::string> allowed;
    int want;
  };
  const std::vector<Case> cases = {
      {"none allowed", {}, 20},
      {"teamviewer and zoho allowed", {"teamviewer", "zohoassist"}, 15},
      {"identifiers are exact", {"TeamViewer", "zoho"}, 20},
      {"every tool allowed", every, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [text, count] = Rules(c.allowed);
    EXPECT_EQ(count, c.want);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(c.want));
    if (c.want == 0) {
      EXPECT_EQ(text, "");
    }
  }
}

TEST(RemoteAccess, RulesTextInTableOrder) {
  auto [text, count] = Rules({});
  EXPECT_TRUE(text.starts_with("||anydesk.com^\n||teamviewer.com^\n")) << text;
  EXPECT_TRUE(text.ends_with("||getscreen.me^\n"));
  EXPECT_NE(text.find("||assist.zoho.com^\n||assist.zoho.eu^\n"), std::string::npos);
  auto [less, n] = Rules({"anydesk"});
  EXPECT_TRUE(less.starts_with("||teamviewer.com^\n"));
  EXPECT_EQ(n, 19);
}

}  // namespace
}  // namespace brisel::remoteaccess
