#include "internal/safesearch/safesearch.h"

#include <map>

#include <gtest/gtest.h>

namespace brisel::safesearch {
namespace {

TEST(SafeSearch, ParseMode) {
  struct Case {
    std::string name, input;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"strict with blanks and a capital", "  Strict\t", "strict"},
      {"moderate", "MODERATE", "moderate"},
      {"off", "off", "off"},
      {"empty", "", std::nullopt},
      {"on is not a mode", "on", std::nullopt},
      {"inner blank", "mod erate", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMode(c.input), c.want);
  }
}

TEST(SafeSearch, TableSizes) {
  struct Case {
    std::string name, mode;
    size_t rows, targets;
  };
  const std::vector<Case> cases = {
      {"off", "off", 391, 5},
      {"empty mode", "", 391, 5},
      {"uncleaned strict", "Strict", 391, 5},
      {"strict", "strict", 399, 6},
      {"moderate", "moderate", 399, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTable(c.mode);
    EXPECT_EQ(t->Len(), c.rows);
    EXPECT_EQ(t->Hosts().size(), c.rows);
    EXPECT_EQ(t->Targets().size(), c.targets);
  }
}

TEST(SafeSearch, RowsPerEngine) {
  auto t = NewTable("strict");
  std::map<std::string, int> perTarget;
  for (const std::string& h : t->Hosts()) perTarget[std::string(*t->Lookup(h))]++;
  const std::map<std::string, int> want = {
      {"strict.bing.com", 2},
      {"safe.duckduckgo.com", 3},
      {"safesearch.pixabay.com", 2},
      {"familysearch.yandex.ru", 8},
      {"forcesafesearch.google.com", 376},
      {"restrict.youtube.com", 8},
  };
  EXPECT_EQ(perTarget, want);
  // Seven distinct targets across all modes.
  auto all = t->Targets();
  for (const std::string& x : NewTable("moderate")->Targets()) all.push_back(x);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 7u);
}

TEST(SafeSearch, GoogleSuffixKinds) {
  auto t = NewTable("off");
  int bare2 = 0, com2 = 0, co2 = 0, other = 0;
  for (const std::string& h : t->Hosts()) {
    if (!h.starts_with("google.")) continue;
    std::string s = h.substr(7);
    if (s == "com") continue;
    if (s.size() == 2) {
      ++bare2;
    } else if (s.starts_with("com.") && s.size() == 6) {
      ++com2;
    } else if (s.starts_with("co.") && s.size() == 5) {
      ++co2;
    } else {
      ++other;
      EXPECT_EQ(s.size(), 3u) << s;
    }
  }
  EXPECT_EQ(bare2, 106);
  EXPECT_EQ(com2, 56);
  EXPECT_EQ(co2, 24);
  EXPECT_EQ(other, 1);
}

TEST(SafeSearch, Lookup) {
  auto t = NewTable("moderate");
  struct Case {
    std::string name, host;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"plain", "www.google.com", "forcesafesearch.google.com"},
      {"upper case, blanks, trailing dot", "  WWW.Bing.COM. ", "strict.bing.com"},
      {"country suffix", "google.co.uk", "forcesafesearch.google.com"},
      {"sub-host is not rewritten", "images.google.com", std::nullopt},
      {"sub-host of duckduckgo", "x.duckduckgo.com", std::nullopt},
      {"youtube moderate", "m.youtube.com", "restrictmoderate.youtube.com"},
      {"youtube api host", "youtubei.googleapis.com", "restrictmoderate.youtube.com"},
      {"duckduckgo start page", "start.duckduckgo.com", "safe.duckduckgo.com"},
      {"pixabay", "www.pixabay.com", "safesearch.pixabay.com"},
      {"yandex russia", "www.yandex.ru", "familysearch.yandex.ru"},
      {"google regional suffix", "www.google.cat", "forcesafesearch.google.com"},
      {"yandex turkey", "yandex.com.tr", "familysearch.yandex.ru"},
      {"target is not listed", "forcesafesearch.google.com", std::nullopt},
      {"empty", "", std::nullopt},
      {"two dots", "bing.com..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = t->Lookup(c.host);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
  }
  EXPECT_FALSE(NewTable("off")->Lookup("youtube.com").has_value());
  EXPECT_FALSE(t->Lookup(std::string(300, 'a')).has_value());
}

TEST(SafeSearch, MissingTable) {
  EXPECT_TRUE(Hosts(nullptr).empty());
  EXPECT_TRUE(Targets(nullptr).empty());
  EXPECT_EQ(Len(nullptr), 0u);
  EXPECT_FALSE(Lookup(nullptr, "bing.com").has_value());
  auto t = NewTable("off");
  EXPECT_EQ(*Lookup(t.get(), "bing.com"), "strict.bing.com");
}

TEST(SafeSearch, Normalize) {
  EXPECT_EQ(normalize("  WWW.Google.COM.  "), "www.google.com");
  EXPECT_EQ(normalize("a.."), "a.");
  EXPECT_EQ(normalize(""), "");
}

}  // namespace
}  // namespace brisel::safesearch
