#include "internal/usage/names.h"

#include <gtest/gtest.h>

namespace brisel::usage {
namespace {

TEST(UsageNames, AddressBarTextToHost) {
  struct Case {
    std::string name, input, want;
  };
  const std::vector<Case> cases = {
      {"full address", "HTTPS://user:pw@Www.Example.COM:8443/a/b?q=1#frag", "www.example.com"},
      {"host and path", "news.example.org/today", "news.example.org"},
      {"trailing dot", "example.com.", "example.com"},
      {"a search", "how to cook rice", ""},
      {"single label with port", "localhost:8080", ""},
      {"dotted IPv4", "192.168.1.10", "192.168.1.10"},
      {"underscore", "a_b.example.com", ""},
      {"non-ASCII", "b\xc3\xbc" "cher.de", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostOf(c.input), c.want);
  }
}

TEST(UsageNames, ExesBrowsersAndSites) {
  EXPECT_EQ(NormalizeExe("  C:\\Program Files/Game\\GAME.EXE "), "game.exe");
  EXPECT_EQ(NormalizeExe(""), "");
  EXPECT_TRUE(IsBrowser("CHROME.EXE"));
  EXPECT_TRUE(IsBrowser("C:\\Program Files\\Mozilla Firefox\\firefox.exe"));
  EXPECT_FALSE(IsBrowser("iexplore.exe"));
  EXPECT_EQ(SiteName(" WWW.Example.COM. "), "example.com");
}

TEST(UsageNames, PrettyExeFromTheFileName) {
  struct Case {
    std::string input, want;
  };
  const std::vector<Case> cases = {
      {"discord.exe", "Discord"},
      {"C:\\Program Files\\Tool\\my.tool.EXE", "My.tool"},
      {"D:/games/Game.exe", "Game"},
      {".exe", ".exe"},
      {"noext", "Noext"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(prettyExe(c.input), c.want);
  }
}

}  // namespace
}  // namespace brisel::usage
