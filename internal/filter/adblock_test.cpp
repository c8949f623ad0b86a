#include "internal/filter/adblock.h"

#include <chrono>
#include <future>
#include <map>

#include <gtest/gtest.h>

namespace brisel::filter {
namespace {

struct Line {
  std::string text;
  int64_t list;
};

std::shared_ptr<const AdblockTier> Build(const std::vector<Line>& lines) {
  AdblockBuilder b;
  for (const Line& l : lines) b.add(l.text, l.list);
  return b.build();
}

// Lists 1 and 2 are group class 0 ("ads"), 3 is class 1 ("tracking"),
// 1100 class 2 (a plan), 2000 and up class 3 (custom lists).
const ScopeFunc kGroupScope = [](int64_t list) {
  static const std::map<int64_t, int> classes = {{1, 0}, {2, 0}, {3, 1}, {1100, 2}};
  auto it = classes.find(list);
  return Scope{it == classes.end() ? 3 : it->second, list < 1000};
};

struct WantMatch {
  std::string rule;          // text of the deciding rule; empty for none
  std::vector<int> allowed;  // classes cancelled; empty when none
};

void ExpectMatch(const AdblockTier& t, std::string_view name, const ScopeFunc* scope,
                 const WantMatch& want) {
  const AdMatch m = t.matchScoped(name, scope);
  EXPECT_EQ(m.rule ? m.rule->text : "", want.rule) << name;
  std::vector<int> got;
  if (m.allowed) got.assign(m.allowed->begin(), m.allowed->end());
  EXPECT_EQ(got, want.allowed) << name;
}

TEST(AdblockTier, ScopedExceptions) {
  struct Case {
    std::string name;
    std::vector<Line> lines;
    const ScopeFunc* scope;
    std::string host;
    WantMatch want;
  };
  const std::string imp = "||example.com^$important";
  const std::vector<Case> cases = {
      {"important suffix blocks the domain", {{imp, 1}}, &kGroupScope, "example.com", {imp, {}}},
      {"and every name below", {{imp, 1}}, &kGroupScope, "a.b.example.com", {imp, {}}},
      {"not a name that merely ends alike", {{imp, 1}}, &kGroupScope, "badexample.com", {"", {}}},
      {"exception of the same group cancels it",
       {{imp, 1}, {"@@||example.com^", 2}},
       &kGroupScope,
       "www.example.com",
       {"@@||example.com^", {0}}},
      {"exception of another group leaves it standing",
       {{imp, 1}, {"@@||example.com^", 3}},
       &kGroupScope,
       "www.example.com",
       {imp, {1}}},
      {"exception from list 1000 or above decides at once",
       {{imp, 1}, {"@@||example.com^", 1100}},
       &kGroupScope,
       "www.example.com",
       {"@@||example.com^", {}}},
      {"custom tier: any exception decides at once",
       {{imp, 2000}, {"@@||example.com^", 2001}},
       nullptr,
       "example.com",
       {"@@||example.com^", {}}},
      {"important picks the reported block",
       {{"||example.com^", 3}, {"||www.example.com^$important", 3}},
       &kGroupScope,
       "www.example.com",
       {"||www.example.com^$important", {}}},
      {"first block without important",
       {{"||example.com^", 3}, {"||www.example.com^", 1}},
       &kGroupScope,
       "www.example.com",
       {"||www.example.com^", {}}},
      {"cancelled blocks go, the other group's block stays",
       {{"||example.com^$important", 1}, {"||example.com^", 3}, {"@@||example.com^", 2}},
       &kGroupScope,
       "example.com",
       {"||example.com^", {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Build(c.lines);
    ExpectMatch(*t, c.host, c.scope, c.want);
  }
}

TEST(AdblockTier, ModifiersHonouredAndDropped) {
  struct Case {
    std::string name, line;
    size_t count;  // rules kept
  };
  const std::vector<Case> cases = {
      {"request type limits the rule", "||example.com^$script", 0},
      {"party limits the rule", "||example.com^$third-party", 0},
      {"page limits the rule", "||example.com^$domain=example.org", 0},
      {"negated request type covers everything", "||example.com^$~script", 1},
      {"negated unknown type", "||example.com^$~popup", 0},
      {"important", "||example.com^$important", 1},
      {"modifier names are case-sensitive", "||example.com^$Important", 0},
      {"important with a value", "||example.com^$important=1", 0},
      {"empty modifier item", "||example.com^$important,", 0},
      {"blanks around items", "||example.com^$ important , ~image ", 1},
      {"denyallow", "||example.com^$denyallow=a.example.com|b.example.com", 1},
      {"denyallow with a wildcard", "||example.com^$denyallow=*.example.org", 0},
      {"denyallow with an empty name", "||example.com^$denyallow=a.com||b.com", 0},
      {"single star dropped", "*", 0},
      {"single star with denyallow", "*$denyallow=example.com", 1},
      {"empty pattern with denyallow", "$denyallow=example.com", 1},
      {"two characters dropped", "a*", 0},
      {"two characters with an anchor dropped", "|a", 0},
      {"bars and star dropped", "||*", 0},
      {"three characters kept", "ad*", 1},
      {"a bare word is a host name, kept", "ads", 1},
      {"element hiding", "example.com##.banner", 0},
      {"element hiding anywhere", "||example.com^##x", 0},
      {"comment", "! ||example.com^", 0},
      {"section header", "[Adblock Plus 2.0]", 0},
      {"hash comment", "# 0.0.0.0 example.com", 0},
      {"empty", "   ", 0},
      {"expression that does not compile", "/(ads/", 0},
      {"expression with a class", "/ads[0-9]+\\.example\\.com/", 1},
      {"expression with modifiers", "/ads[0-9]/$important", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Build({{c.line, 1}})->count(), c.count);
  }
}

TEST(AdblockTier, PatternsMatch) {
  struct Case {
    std::string name, line, host;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {"negated type blocks whole name", "||example.com^$~script", "a.example.com", true},
      {"three characters anywhere", "ad*", "myadserver.example.org", true},
      {"three characters absent", "ad*", "example.org", false},
      {"a bare word blocks only that host", "ads", "ads", true},
      {"a bare word is no pattern", "ads", "myadserver.example.org", false},
      {"expression finds a match", "/ads[0-9]+\\.example\\.com/", "x.ads12.example.com", true},
      {"expression needs the escaped dot", "/ads[0-9]+\\.example\\.com/", "ads12xexample.com",
       false},
      {"wildcard between labels", "||ads.*.net^", "ads.cdn.net", true},
      {"wildcard under a parent", "||ads.*.net^", "x.ads.cdn.net", true},
      {"wildcard anchored at a label", "||ads.*.net^", "xads.cdn.net", false},
      {"separator at the end", "||track*.example.com^", "tracker1.example.com", true},
      {"separator is not a letter", "||track*.example.com^", "tracker1.example.community", false},
      {"start anchor", "|ads.", "ads.example.com", true},
      {"start anchor misses inside", "|ads.", "x.ads.example.com", false},
      {"end anchor", "example.net|", "ads.example.net", true},
      {"end anchor misses", "example.net|", "example.network", false},
      {"url form", "http://ads.", "ads.example.com", true},
      {"url form with a path never matches a name", "||example.com/ads", "example.com", false},
      {"trailing slash star becomes separator", "||example.com/*", "www.example.com", true},
      {"denyallow spares its names", "*$denyallow=example.com", "a.example.com", false},
      {"denyallow blocks the rest", "*$denyallow=example.com", "example.org", true},
      {"denyallow trailing dot", "*$denyallow=example.com.", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Build({{c.line, 1}});
    ASSERT_EQ(t->count(), 1u);
    ExpectMatch(*t, c.host, &kGroupScope, {c.blocks ? c.line : "", {}});
  }
}

TEST(AdblockTier, Badfilter) {
  struct Case {
    std::string name;
    std::vector<Line> lines;
    std::string host;
    std::string want;
    size_t count;
  };
  const std::vector<Case> cases = {
      {"badfilter removes an exception from every list",
       {{"||example.com^", 3},
        {"@@||example.com^", 1},
        {"@@||example.com^", 2},
        {"@@||example.com^$badfilter", 3}},
       "example.com",
       "||example.com^",
       1},
      {"modifier order does not matter",
       {{"||example.com^$important", 1}, {"||example.com^$badfilter,important", 2}},
       "example.com",
       "",
       0},
      {"badfilter before the rule",
       {{"||example.com^$important,badfilter", 2}, {"||example.com^$important", 1}},
       "example.com",
       "",
       0},
      {"other modifiers are another rule",
       {{"||example.com^$important,~script", 1}, {"||example.com^$important,badfilter", 2}},
       "example.com",
       "||example.com^$important,~script",
       1},
      {"a block badfilter spares the exception",
       {{"@@||example.com^", 1}, {"||example.com^$badfilter", 2}},
       "example.com",
       "@@||example.com^",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Build(c.lines);
    EXPECT_EQ(t->count(), c.count);
    const AdMatch m = t->matchScoped(c.host, nullptr);
    EXPECT_EQ(m.rule ? m.rule->text : "", c.want);
  }
}

TEST(AdblockTier, HostsLines) {
  struct Case {
    std::string name, line, host;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {"first name", "0.0.0.0 example.com www.example.com", "example.com", true},
      {"second name", "0.0.0.0 example.com www.example.com", "www.example.com", true},
      {"not below", "0.0.0.0 example.com www.example.com", "a.example.com", false},
      {"ipv6 address", "::1 Example.COM. # comment", "example.com", true},
      {"one bare name", "example.com", "example.com", true},
      {"bare name is exact", "example.com", "a.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Build({{c.line, 1}});
    const AdMatch m = t->matchScoped(c.host, nullptr);
    EXPECT_EQ(m.rule != nullptr, c.blocks);
    if (m.rule) {
      EXPECT_EQ(m.rule->text, c.line);
    }
  }
  EXPECT_EQ(Build({{"0.0.0.0 localhost", 1}})->count(), 0u);
  EXPECT_EQ(Build({{"127.0.0.1 example.com local", 1}})->count(), 1u);
  EXPECT_EQ(Build({{"0.0.0.0 example.com www.example.com", 1}})->count(), 2u);
}

TEST(AdblockTier, IsBareHostname) {
  struct Case {
    std::string input;
    bool want;
  };
  const std::vector<Case> cases = {
      {"example.com", true},
      {"Example.COM", true},
      {"localhost", true},
      {"a", false},
      {"example.c0", false},
      {"example.c0m", true},
      {"-a.com", false},
      {"a-.com", false},
      {"a..com", false},
      {"example.com.", false},
      {"a_b.com", false},
      {"1.2.3.4", false},
      {"x.y2", false},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + ".com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(isBareHostname(c.input), c.want);
  }
}

TEST(AdblockTier, SuffixDomain) {
  struct Case {
    std::string pattern;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"||example.com^", "example.com"},
      {"||example.com^|", "example.com"},
      {"||ex_am-ple.com^", "ex_am-ple.com"},
      {"||example^", std::nullopt},
      {"||.example.com^", std::nullopt},
      {"||example.com.^", std::nullopt},
      {"||example.com", std::nullopt},
      {"|example.com^", std::nullopt},
      {"||^", std::nullopt},
      {"||ex*ample.com^", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(suffixDomain(c.pattern), c.want);
  }
}

TEST(AdblockTier, IndexFilesUnderRarestPiece) {
  // ".net" is shared by more rules than "ads.", so the rule goes under "ads.".
  auto t = Build({{"||ads.*.net^", 1}, {"||x*.net^", 1}, {"||y*.net^", 1}});
  EXPECT_EQ(t->filedUnder("||ads.*.net^"), "host:ads.");
  // With "ads." shared more, ".net" is chosen.
  t = Build({{"||ads.*.net^", 1}, {"||ads.*x^", 1}, {"||ads.*y^", 1}});
  EXPECT_EQ(t->filedUnder("||ads.*.net^"), "host:.net");
  // On a tie the earlier piece stays.
  t = Build({{"||ads.*.net^", 1}});
  EXPECT_EQ(t->filedUnder("||ads.*.net^"), "host:ads.");
  // Pieces shared by both URL rules ("http", "ttp:", ...) lose to the first
  // piece each has alone.
  t = Build({{"ad*", 1}, {"http://ad", 1}, {"http://tracker.", 1}, {"|a^b", 1}});
  EXPECT_EQ(t->filedUnder("ad*"), "host-scan");
  EXPECT_EQ(t->filedUnder("|a^b"), "host-scan");
  EXPECT_EQ(t->filedUnder("http://ad"), "url:://a");
  EXPECT_EQ(t->filedUnder("http://tracker."), "url:://t");
  EXPECT_EQ(t->filedUnder("||example.com^"), "");
}

TEST(AdblockTier, SameLineTwiceCreditedToFirst) {
  auto t = Build({{"||ads.*.net^", 11},
                  {"||ads.*.net^", 12},
                  {"0.0.0.0 a.example", 11},
                  {"0.0.0.0 a.example", 12}});
  EXPECT_EQ(t->count(), 2u);
  EXPECT_EQ(t->matchScoped("ads.x.net", nullptr).rule->listID, 11);
  EXPECT_EQ(t->matchScoped("a.example", nullptr).rule->listID, 11);
}

TEST(AdblockTier, EmptyTierAnswersNothing) {
  auto t = Build({{"! only a comment", 1}});
  EXPECT_EQ(t->count(), 0u);
  EXPECT_EQ(t->matchScoped("example.com", &kGroupScope).rule, nullptr);
}

TEST(AdblockTier, CatastrophicPatternIsLinear) {
  // Each of these takes a backtracking engine about 2^n steps on the names
  // below; RE2 runs in time linear in the name.
  auto t = Build({{"/^(a+)+$/", 1}, {"/(x+x+)+y/", 1}, {"/^(([a-z])+.)+[0-9]([a-z])+$/", 1}});
  ASSERT_EQ(t->count(), 3u);
  const std::string as = std::string(240, 'a') + "!";
  const std::string xs = std::string(240, 'x');
  const std::string mixed = std::string(120, 'a') + std::string(120, '.') + "!";
  auto run = std::async(std::launch::async, [&] {
    int blocked = 0;
    for (int i = 0; i < 100; ++i) {
      for (const std::string& n : {as, xs, mixed})
        blocked += t->matchScoped(n, nullptr).rule != nullptr;
    }
    return blocked;
  });
  // A generous bound: linear matching takes well under a millisecond here,
  // exponential matching would not end in the lifetime of the machine.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_NE(t->matchScoped("aaaa", nullptr).rule, nullptr);
}

TEST(AdblockTier, ProtectedDomains) {
  struct Case {
    std::string name, host;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the domain itself", "login.live.com",
       "@@||login.live.com^ (kept reachable: Microsoft sign-in)"},
      {"a name below names the table domain", "a.b.msftconnecttest.com",
       "@@||msftconnecttest.com^ (kept reachable: Windows' internet check)"},
      {"a parent of a table host is not covered", "live.com", std::nullopt},
      {"look-alike suffix is not covered", "xmsftconnecttest.com", std::nullopt},
      {"unrelated", "example.com", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protectedRule(c.host), c.want);
    EXPECT_EQ(isProtected(c.host), c.want.has_value());
  }
}

}  // namespace
}  // namespace brisel::filter
