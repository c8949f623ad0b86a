// The page as the program serves it: its index.html announces every module
// main.js reaches through its imports (and none it does not), so the browser
// asks for them all at once instead of one level of imports at a time; the
// modules are bundled or served as they are; the style sheets are served as
// one, each sheet's text in its order.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::ui {

std::string_view frontendFile(std::string_view name);

namespace {

std::set<std::string> Matches(std::string_view text, const std::regex& re) {
  std::set<std::string> out;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) out.insert((*it)[1]);
  return out;
}

// Every module main.js imports, directly or through others, without main.js.
std::set<std::string> Reached() {
  static const std::regex kImport(R"re((?:from|import) *['"]\./([A-Za-z0-9_.-]+\.js)['"])re");
  std::set<std::string> seen;
  std::vector<std::string> queue{"main.js"};
  while (!queue.empty()) {
    const std::string f = queue.back();
    queue.pop_back();
    if (!seen.insert(f).second) continue;
    for (const auto& dep : Matches(frontendFile(f), kImport)) queue.push_back(dep);
  }
  seen.erase("main.js");
  return seen;
}

TEST(PageFiles, IndexAnnouncesEveryModuleTheEntryReaches) {
  const std::string_view index = frontendFile("index.html");
  ASSERT_FALSE(index.empty());
  const auto listed = Matches(index, std::regex(R"re(<link rel="modulepreload" href="([^"]+)">)re"));
  const auto reached = Reached();
  EXPECT_FALSE(reached.empty());
  EXPECT_EQ(listed, reached);
  for (const auto& f : listed) EXPECT_FALSE(frontendFile(f).empty()) << f << " is announced but not served";
  EXPECT_NE(index.find(R"(<script type="module" src="main.js"></script>)"), std::string_view::npos);
}

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(BRISEL_SOURCE_DIR) + "/frontend/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageFiles, TheStyleSheetsAreServedAsOneInTheirOrder) {
  const std::regex kSheet(R"re(<link rel="stylesheet" href="([^"]+)">)re");
  const std::string source = SourceFile("index.html");
  std::vector<std::string> sheets;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kSheet); it != std::sregex_iterator(); ++it)
    sheets.push_back((*it)[1]);
  ASSERT_GT(sheets.size(), 1u);
  const std::string served(frontendFile("index.html"));
  EXPECT_EQ(Matches(served, kSheet), std::set<std::string>{"page.css"});
  const std::string_view joined = frontendFile("page.css");
  size_t at = 0;
  for (const auto& sheet : sheets) {
    const std::string text = SourceFile(sheet);
    ASSERT_FALSE(text.empty()) << sheet;
    const size_t found = joined.find(text, at);
    ASSERT_NE(found, std::string_view::npos) << sheet << " is not in page.css after the sheets before it";
    at = found + text.size();
  }
}

}  // namespace
}  // namespace brisel::ui
