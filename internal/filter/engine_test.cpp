#include "internal/filter/engine.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/testsupport/temp_dir.h"

namespace brisel::filter {
namespace {

Bundle Mem(int64_t id, std::string name, std::string group, std::string rules) {
  Bundle b;
  b.ID = id;
  b.Name = std::move(name);
  b.Group = std::move(group);
  b.Rules = std::move(rules);
  return b;
}

struct Want {
  std::string action, rule;
  int64_t list = 0;
  std::string listName;
  std::vector<Blocker> also;
};

void ExpectVerdict(const Verdict& v, const Want& w) {
  EXPECT_EQ(v.Action, w.action);
  EXPECT_EQ(v.Rule, w.rule);
  EXPECT_EQ(v.ListID, w.list);
  EXPECT_EQ(v.ListName, w.listName);
  EXPECT_EQ(v.Also, w.also);
}

using testsupport::TempDir;

// Writes content to the file name in dir and returns its path.
std::string File(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string p = dir.Path(name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// The order of decisions, one load per case.
TEST(Engine, Verdicts) {
  struct Case {
    std::string name;
    std::vector<Bundle> bundles;
    std::vector<std::string> block, allow;
    std::string host;
    Want want;
  };
  const Bundle ads = Mem(1, "Ad servers", "ads", "||example.com^\n");
  const Bundle sec = Mem(11, "Phishing sites", "security", "||example.com^\n");
  const Bundle adsAllow = Mem(3, "Tovrek Multi PRO", "ads", "@@||example.com^\n");
  const std::vector<Case> cases = {
      {"empty name", {ads}, {}, {}, "", {"none", "", 0, "", {}}},
      {"blanks and a dot", {ads}, {"example.com"}, {}, " . ", {"none", "", 0, "", {}}},
      {"nothing matches", {ads}, {}, {}, "example.org", {"none", "", 0, "", {}}},
      {"domain set block, name normalised",
       {ads},
       {},
       {},
       "  WWW.Example.COM. ",
       {"block", "||example.com^", 1, "Ad servers", {}}},
      {"owner's block beats a list allow",
       {adsAllow},
       {"example.com"},
       {},
       "example.com",
       {"block", "||example.com^", 1000, "My blocked domains", {}}},
      {"owner's allow beats a serious list",
       {sec},
       {},
       {"example.com"},
       "a.example.com",
       {"allow", "@@||example.com^", 1001, "My allowed domains", {}}},
      {"owner's block beats the protected domains",
       {},
       {"login.live.com"},
       {},
       "login.live.com",
       {"block", "||login.live.com^", 1000, "My blocked domains", {}}},
      {"protected domain under a list block",
       {Mem(2, "Trackers", "tracking", "||msftconnecttest.com^\n")},
       {},
       {},
       "www.msftconnecttest.com",
       {"allow", "@@||msftconnecttest.com^ (kept reachable: Windows' internet check)", 0, "", {}}},
      {"serious list first, other list in Also",
       {ads, sec},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 11, "Phishing sites", {{1, "Ad servers", "||example.com^"}}}},
      {"scoped exception lifts its own group only",
       {Mem(1, "Ad servers", "ads", "||example.com^\n"),
        Mem(2, "Trackers", "tracking", "||example.com^\n"), adsAllow},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 2, "Trackers", {}}},
      {"scoped exception with nothing else blocking",
       {ads, adsAllow},
       {},
       {},
       "example.com",
       {"allow", "@@||example.com^", 3, "Tovrek Multi PRO", {}}},
      {"exception from a plan list decides at once",
       {sec, Mem(1100, "Work plan", "plan-0", "@@||example.com^\n")},
       {},
       {},
       "example.com",
       {"allow", "@@||example.com^", 1100, "Work plan", {}}},
      {"custom exception lifts custom blocks only",
       {ads, Mem(2000, "Mine", "", "@@||example.com^\n"),
        Mem(2001, "Friend's", "", "||example.com^\n")},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 1, "Ad servers", {}}},
      {"custom exception with custom blocks only",
       {Mem(2000, "Mine", "", "@@||example.com^\n"), Mem(2001, "Friend's", "", "||example.com^\n")},
       {},
       {},
       "example.com",
       {"allow", "@@||example.com^", 2000, "Mine", {}}},
      {"main tier block joins after domain hits",
       {Mem(2, "Trackers", "tracking", "||example.com^\n||exa*.com^\n")},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 2, "Trackers", {{2, "Trackers", "||exa*.com^"}}}},
      {"custom block after main hits",
       {Mem(2001, "Friend's", "", "||example.com^$important\n"), ads},
       {},
       {},
       "example.com",
       {"block",
        "||example.com^",
        1,
        "Ad servers",
        {{2001, "Friend's", "||example.com^$important"}}}},
      {"parent domains before the names below",
       {Mem(1, "Ad servers", "ads", "||ads.example.com^\n"),
        Mem(2, "Trackers", "tracking", "||example.com^\n")},
       {},
       {},
       "x.ads.example.com",
       {"block", "||example.com^", 2, "Trackers", {{1, "Ad servers", "||ads.example.com^"}}}},
      {"remote-access list is serious",
       {ads, Mem(310, "Remote-access tools", "", "||example.com^\n")},
       {},
       {},
       "example.com",
       {"block",
        "||example.com^",
        310,
        "Remote-access tools",
        {{1, "Ad servers", "||example.com^"}}}},
      {"hosts line in a list",
       {Mem(2, "Trackers", "tracking", "0.0.0.0 t.example.org\n")},
       {},
       {},
       "t.example.org",
       {"block", "0.0.0.0 t.example.org", 2, "Trackers", {}}},
  };
  // The query path writes each verdict over the one before it: nothing of
  // an earlier case's verdict may show through.
  Verdict reused{"block", "||stale.example^", 7, "Stale list", {{8, "Stale too", "||stale.example^"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ASSERT_TRUE(e.Load(c.bundles).has_value());
    e.LoadUser(c.block, c.allow);
    ExpectVerdict(e.Check(c.host), c.want);
    e.Check(c.host, &reused);
    ExpectVerdict(reused, c.want);
  }
}

TEST(Engine, CheckListsIgnoresUserTier) {
  Engine e;
  ASSERT_TRUE(e.Load({Mem(1, "Ad servers", "ads", "||example.com^\n")}).has_value());
  e.LoadUser({"example.org"}, {"example.com"});
  ExpectVerdict(e.Check("example.com"),
                {"allow", "@@||example.com^", 1001, "My allowed domains", {}});
  ExpectVerdict(e.CheckLists("example.com"), {"block", "||example.com^", 1, "Ad servers", {}});
  ExpectVerdict(e.CheckLists("example.org"), {"none", "", 0, "", {}});
  ExpectVerdict(e.CheckLists(""), {"none", "", 0, "", {}});
}

// When an allow rule answers a name, CheckBlocks says which block it lifted,
// if any: every kind of allow, over every kind of block, and over none.
TEST(Engine, CheckBlocksSetsEveryAllowAside) {
  struct Case {
    std::string name;
    std::vector<Bundle> bundles;
    std::vector<std::string> block, allow;
    std::string host;
    Want beneath;
  };
  const Bundle ads = Mem(1, "Ad servers", "ads", "||example.com^\n");
  const Bundle sec = Mem(11, "Phishing sites", "security", "||example.com^\n");
  const Bundle adsAllow = Mem(3, "Tovrek Multi PRO", "ads", "@@||example.com^\n");
  const Bundle plan = Mem(1100, "Work plan", "plan-0", "@@||example.com^\n");
  const std::vector<Case> cases = {
      {"owner's allow, nothing blocks", {}, {}, {"example.com"}, "example.com", {"none", "", 0, "", {}}},
      {"owner's allow over the owner's block",
       {},
       {"example.com"},
       {"example.com"},
       "www.example.com",
       {"block", "||example.com^", 1000, "My blocked domains", {}}},
      {"owner's allow over two lists, the serious one first",
       {ads, sec},
       {},
       {"example.com"},
       "example.com",
       {"block", "||example.com^", 11, "Phishing sites", {{1, "Ad servers", "||example.com^"}}}},
      {"owner's allow over a list's pattern rule",
       {Mem(2, "Trackers", "tracking", "||exa*.com^\n")},
       {},
       {"example.com"},
       "example.com",
       {"block", "||exa*.com^", 2, "Trackers", {}}},
      {"owner's allow, the lists' blocks are of other names",
       {ads},
       {"example.org"},
       {"example.net"},
       "example.net",
       {"none", "", 0, "", {}}},
      {"a scoped exception over a block of its own group",
       {ads, adsAllow},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 1, "Ad servers", {}}},
      {"a scoped exception with nothing blocking", {adsAllow}, {}, {}, "example.com", {"none", "", 0, "", {}}},
      {"a plan exception over an important block",
       {Mem(1, "Ad servers", "ads", "||example.com^$important\n"), plan},
       {},
       {},
       "example.com",
       {"block", "||example.com^$important", 1, "Ad servers", {}}},
      {"a custom exception over a custom block",
       {Mem(2000, "Mine", "", "@@||example.com^\n"), Mem(2001, "Friend's", "", "||example.com^\n")},
       {},
       {},
       "example.com",
       {"block", "||example.com^", 2001, "Friend's", {}}},
      {"a protected domain under a list block",
       {Mem(2, "Trackers", "tracking", "||msftconnecttest.com^\n")},
       {},
       {},
       "www.msftconnecttest.com",
       {"block", "||msftconnecttest.com^", 2, "Trackers", {}}},
      {"a protected domain no list blocks", {ads}, {}, {}, "www.msftconnecttest.com", {"none", "", 0, "", {}}},
  };
  Verdict reused{"block", "||stale.example^", 7, "Stale list", {{8, "Stale too", "||stale.example^"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ASSERT_TRUE(e.Load(c.bundles).has_value());
    e.LoadUser(c.block, c.allow);
    ASSERT_EQ(e.Check(c.host).Action, decision::ActionAllow) << "an allow answers the name";
    e.CheckBlocks(c.host, &reused);
    ExpectVerdict(reused, c.beneath);
  }
}

TEST(Engine, SeriousAndStats) {
  Engine e;
  ASSERT_TRUE(e.Load({Mem(1, "Ad servers", "ads", "||a.example^\n||b.example^\n@@||c.example^\n"),
                      Mem(11, "Phishing", "security", "||d.example^\n/x[0-9]/\n"),
                      Mem(310, "Remote-access tools", "", "||e.example^\n"),
                      Mem(2000, "Mine", "", "||f.example^$important\n")})
                  .has_value());
  e.LoadUser({"g.example", "/h/"}, {"i.example"});
  EXPECT_TRUE(e.Serious(11));
  EXPECT_TRUE(e.Serious(310));
  EXPECT_FALSE(e.Serious(1));
  EXPECT_FALSE(e.Serious(2000));
  EXPECT_FALSE(e.Serious(12));
  const Stats s = e.Stats();
  EXPECT_EQ(s.Lists, 4u);
  EXPECT_EQ(s.Domains, 4u);
  EXPECT_EQ(s.Rules, 3u);  // the exception, the expression, the custom rule
  EXPECT_EQ(s.UserRules, 3u);
  EXPECT_GT(s.DomainBytes, 0u);
  EXPECT_FALSE(s.LoadedAt.IsZero());
}

TEST(Engine, FailedLoadKeepsPreviousRules) {
  TempDir dir;
  Engine e;
  const std::string good = File(dir, "good.rules", "||example.com^\n");
  ASSERT_TRUE(e.Load({Bundle{"Ad servers", good, "", 1, "ads"}}).has_value());
  const Stats before = e.Stats();
  struct Case {
    std::string name;
    Bundle bad;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"missing file", Bundle{"Gone list", dir.Path("missing.rules"), "", 2, "ads"},
       "opening rules for list \"Gone list\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = e.Load({Bundle{"Ad servers", good, "", 1, "ads"}, c.bad});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Message().starts_with(c.prefix)) << st.error().Message();
    ExpectVerdict(e.Check("example.com"), {"block", "||example.com^", 1, "Ad servers", {}});
    EXPECT_EQ(e.Stats().LoadedAt, before.LoadedAt);
    EXPECT_EQ(e.Stats().Lists, 1u);
  }
}

// A line that does not fit is skipped and counted; every other rule of its
// list stays.
TEST(Engine, LineLengthLimit) {
  TempDir dir;
  const std::string fits = "||" + std::string(65535 - 5, 'a') + ".c^";
  const std::string over = "||" + std::string(65536 - 5, 'b') + ".c^";
  struct Case {
    std::string name;
    std::string content;
    size_t longLines;
  };
  const std::vector<Case> cases = {
      {"65535 bytes and a line break", "||x.com^\n" + fits + "\n||y.com^\n", 0},
      {"65535 bytes at the end", "||x.com^\n||y.com^\n" + fits, 0},
      {"65536 bytes and a line break", "||x.com^\n" + over + "\n||y.com^\n", 1},
      {"65536 bytes at the end", "||x.com^\n||y.com^\n" + over, 1},
      {"CRLF counts the carriage return", "||x.com^\n" + std::string(65535, 'a') + "\r\n||y.com^\n", 1},
      {"2 MiB in one line", "||x.com^\n" + std::string(2 << 20, 'c') + "\n||y.com^\n", 1},
      {"two long lines", over + "\n||x.com^\n" + over + "\n||y.com^\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Bundle& b : {Bundle{"L", File(dir, "l.rules", c.content), "", 1, ""}, Mem(1, "L", "", c.content)}) {
      SCOPED_TRACE(b.Path.empty() ? "in memory" : "in a file");
      Engine e;
      ASSERT_TRUE(e.Load({b}).has_value());
      EXPECT_EQ(e.Check("x.com").Action, decision::ActionBlock);
      EXPECT_EQ(e.Check("y.com").Action, decision::ActionBlock);
      EXPECT_EQ(e.Stats().LongLines, c.longLines);
    }
  }
}

TEST(Engine, FileAcrossBufferBoundaries) {
  // More than one read buffer of lines, CRLF ends and blank lines.
  TempDir dir;
  std::string text;
  for (int i = 0; i < 120000; ++i) text += "||host" + std::to_string(i) + ".example^\r\n\n";
  Engine e;
  ASSERT_TRUE(e.Load({Bundle{"Big", File(dir, "big.rules", text), "", 1, "ads"}}).has_value());
  EXPECT_EQ(e.Stats().Domains, 120000u);
  for (int i : {0, 1, 45678, 119999}) {
    const std::string h = "host" + std::to_string(i) + ".example";
    EXPECT_EQ(e.Check(h).Rule, "||" + h + "^");
  }
}

TEST(Engine, EmptyLoadAndClose) {
  Engine e;
  ASSERT_TRUE(
      e.Load({Mem(1, "Ad servers", "ads", "||example.com^\n||ad*.example.org^\n")}).has_value());
  e.LoadUser({"blocked.example"}, {});
  e.Close();
  ExpectVerdict(e.Check("example.com"), {"none", "", 0, "", {}});
  ExpectVerdict(e.Check("ads.example.org"), {"none", "", 0, "", {}});
  ExpectVerdict(e.Check("blocked.example"),
                {"block", "||blocked.example^", 1000, "My blocked domains", {}});
  ExpectVerdict(e.Check("login.live.com"),
                {"allow", "@@||login.live.com^ (kept reachable: Microsoft sign-in)", 0, "", {}});

  ASSERT_TRUE(e.Load({}).has_value());
  EXPECT_EQ(e.Stats().Lists, 0u);
  EXPECT_EQ(e.Stats().Domains, 0u);
  EXPECT_EQ(e.Stats().Rules, 0u);
  EXPECT_EQ(e.Stats().UserRules, 1u);
  ExpectVerdict(e.Check("example.com"), {"none", "", 0, "", {}});
}

TEST(Engine, BeforeFirstLoad) {
  auto e = NewEngine();
  ExpectVerdict(e->Check("example.com"), {"none", "", 0, "", {}});
  e->LoadUser({"example.com"}, {});
  EXPECT_EQ(e->Check("example.com").ListID, 1000);
  EXPECT_EQ(e->Stats().UserRules, 1u);
  EXPECT_FALSE(e->Serious(11));
}

TEST(Engine, ClassesKeepGroupsApartInTheDomainSet) {
  // Within one group a name under a kept parent is merged away; across
  // groups both stay and both are reported.
  Engine e;
  ASSERT_TRUE(
      e.Load({Mem(1, "A", "ads", "||example.com^\n"), Mem(3, "B", "ads", "||www.example.com^\n"),
              Mem(2, "C", "tracking", "||www.example.com^\n")})
          .has_value());
  EXPECT_EQ(e.Stats().Domains, 2u);
  ExpectVerdict(e.Check("www.example.com"),
                {"block", "||example.com^", 1, "A", {{2, "C", "||www.example.com^"}}});
}

TEST(Engine, ReadersDuringReloads) {
  // Readers never see half of a reload: every verdict is one of the two
  // whole rule sets.
  Engine e;
  const std::vector<Bundle> one = {Mem(1, "One", "ads", "||example.com^\n")};
  const std::vector<Bundle> two = {Mem(2, "Two", "tracking", "||example.com^\n")};
  ASSERT_TRUE(e.Load(one).has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Verdict v = e.Check("www.example.com");
        const bool ok =
            (v.ListID == 1 && v.ListName == "One") || (v.ListID == 2 && v.ListName == "Two");
        if (!ok) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(e.Load(i % 2 ? one : two).has_value());
    e.LoadUser({}, {});
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace brisel::filter
