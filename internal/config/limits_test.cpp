#include "internal/config/limits.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/config/config.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TimeLimit Site(std::string site, int64_t weekdays, int64_t weekend, std::string label = "") {
  TimeLimit l;
  l.Site = std::move(site);
  l.Weekdays = weekdays;
  l.Weekend = weekend;
  l.Label = std::move(label);
  return l;
}

TimeLimit Exe(std::string exe, int64_t weekdays = 60, int64_t weekend = 60) {
  TimeLimit l;
  l.Exe = std::move(exe);
  l.Weekdays = weekdays;
  l.Weekend = weekend;
  return l;
}

TEST_F(LimitsTest, NormalizeSite) {
  struct Case {
    std::string name, input, want;
  };
  const std::string label63(63, 'a'), name253 = label63 + "." + label63 + "." + label63 + "." + std::string(57, 'b') + ".com";
  const std::vector<Case> cases = {
      {"full address in capitals", " HTTPS://User:Pw@WWW.Example.COM:8080/Path?q=1#top ",
       "example.com"},
      {"bare", "youtube.com", "youtube.com"},
      {"trailing dot", "youtube.com.", "youtube.com"},
      {"path only", "www.youtube.com/watch?v=x", "youtube.com"},
      {"fragment", "example.org#x", "example.org"},
      {"sub-domain kept", "m.youtube.com", "m.youtube.com"},
      {"address", "192.168.1.10", "192.168.1.10"},
      {"punycode", "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"no dot", "localhost", ""},
      {"underscore", "my_site.com", ""},
      {"two dots", "a..b.com", ""},
      {"leading dash", "-bad.com", ""},
      {"leading dot", ".com", ""},
      {"non-ASCII", "bücher.de", ""},
      {"blank inside", "you tube.com", ""},
      {"empty", "", ""},
      {"scheme only", "https://", ""},
      // No DNS name holds a label over 63 bytes or a name over 253.
      {"a label of 63", label63 + ".com", label63 + ".com"},
      {"a label of 64", label63 + "a.com", ""},
      {"a label of 300", std::string(300, 'a') + ".com", ""},
      {"a name of 253", name253, name253},
      {"a name of 254", "c" + name253, ""},
      {"a name of 253 once www. and the dot are gone", "https://www." + name253 + "./x", name253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeSite(c.input), c.want);
  }
}

TEST_F(LimitsTest, DerivedValues) {
  EXPECT_EQ(Site("youtube.com", 30, 60).Key(), "site:youtube.com");
  EXPECT_EQ(Exe("game.exe").Key(), "game.exe");
  EXPECT_EQ(Site("youtube.com", 30, 60, "  Videos ").Name(), "Videos");
  EXPECT_EQ(Site("youtube.com", 30, 60, "   ").Name(), "youtube.com");
  EXPECT_EQ(Exe("game.exe").Name(), "game.exe");

  const TimeLimit l = Site("youtube.com", 30, 90);
  struct Case {
    std::string name, zone;
    Time at;
    int64_t want;  // minutes
  };
  const std::vector<Case> cases = {
      {"monday", "UTC", Time::UTC(2026, 1, 5, 12), 30},
      {"friday", "UTC", Time::UTC(2026, 1, 9, 23, 59), 30},
      {"saturday", "UTC", Time::UTC(2026, 1, 10, 0, 0), 90},
      {"sunday", "UTC", Time::UTC(2026, 1, 11, 23, 0), 90},
      // Friday noon in UTC is already Saturday in Auckland (+13:00).
      {"saturday in the local zone", "Pacific/Auckland", Time::UTC(2026, 1, 9, 12), 90},
      {"still sunday in the local zone", "America/Los_Angeles", Time::UTC(2026, 1, 12, 5), 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TZ", c.zone.c_str(), 1);
    tzset();
    EXPECT_EQ(l.Allowance(c.at), Minute * c.want);
  }
  EXPECT_EQ(l.MinutesOn(0), 90);
  EXPECT_EQ(l.MinutesOn(6), 90);
  EXPECT_EQ(l.MinutesOn(3), 30);
}

TEST_F(LimitsTest, Validate) {
  TimeLimit both = Site("youtube.com.", 10, 10);
  both.Exe = "game.exe";
  struct Case {
    std::string name;
    std::vector<TimeLimit> rules;
    std::string err;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", {Site("youtube.com", 0, 1440), Exe("game.exe"), Site("game.exe", 5, 5)}, ""},
      {"both before the site is looked at", {Site("ok.com", 1, 1), both},
       "limits.rules[1]: a limit is for a program or a website, not both"},
      {"trailing dot", {Site("youtube.com.", 10, 10)},
       "limits.rules[0].site: want a bare domain such as youtube.com, got \"youtube.com.\""},
      {"site with a scheme", {Site("https://youtube.com", 10, 10)},
       "limits.rules[0].site: want a bare domain such as youtube.com, got \"https://youtube.com\""},
      {"neither", {TimeLimit{}},
       "limits.rules[0].exe: want a lower-case file name such as game.exe, got \"\""},
      {"full path", {Exe("C:\\Games\\game.exe")},
       "limits.rules[0].exe: want a lower-case file name such as game.exe, got "
       "\"C:\\\\Games\\\\game.exe\""},
      {"capitals", {Exe("Game.exe")},
       "limits.rules[0].exe: want a lower-case file name such as game.exe, got \"Game.exe\""},
      {"recovery tool", {Exe("cmd.exe")},
       "limits.rules[0]: blocking cmd.exe would remove a tool needed to undo this; pass the "
       "confirmation flag if that is really what you want"},
      {"windows needs it", {Exe("explorer.exe")},
       "limits.rules[0]: refusing to block explorer.exe: Windows needs it; blocking it makes the "
       "machine unusable"},
      {"itself", {Exe("brisel-svc.exe")},
       "limits.rules[0]: refusing to block brisel-svc.exe: it is Brisel itself, so blocking it "
       "would switch off the blocking"},
      {"not a program", {Exe("notes.txt")},
       "limits.rules[0]: \"notes.txt\" does not look like an executable name"},
      {"same site twice", {Site("youtube.com", 1, 1), Site("youtube.com", 2, 2, "Videos")},
       "limits.rules[1]: Videos has two limits"},
      {"weekdays too many", {Site("youtube.com", 1441, -1)},
       "limits.rules[0].weekdays: want 0 to 1440 minutes, got 1441"},
      {"weekend negative", {Site("youtube.com", 1440, -1)},
       "limits.rules[0].weekend: want 0 to 1440 minutes, got -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool enabled : {true, false}) {
      TimeLimits limits{enabled, c.rules};
      Status st = limits.Validate();
      testsupport::ExpectOkOrError(st, c.err);
    }
  }
  // The app-block refusal stays testable by kind.
  Status st = TimeLimits{true, {Exe("cmd.exe")}}.Validate();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), apprules::KindNeedsConfirmation));
}

TEST_F(LimitsTest, RoughMinutes) {
  struct Case {
    int64_t m;
    std::string want;
  };
  const std::vector<Case> cases = {{1440, "no limit"}, {5000, "no limit"}, {0, "none"},
                                   {60, "1h"},         {120, "2h"},         {45, "45m"},
                                   {90, "1h 30m"},     {1439, "23h 59m"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(roughMinutes(c.m), c.want);
  }
}

TEST_F(LimitsTest, WeakerLimits) {
  Config old_config = Default();
  old_config.Limits = {true, {Site("youtube.com", 60, 60, "Videos"), Exe("game.exe", 0, 30)}};
  auto edit = [&](auto change) {
    Config c = old_config;
    change(c.Limits);
    return c;
  };
  struct Case {
    std::string name;
    Config old_config, new_config;
    std::vector<std::string> want;
  };
  Config off_before = old_config;
  off_before.Limits.Enabled = false;
  const std::vector<Case> cases = {
      {"unchanged", old_config, old_config, {}},
      {"raised on school days", old_config, edit([](TimeLimits& l) { l.Rules[0].Weekdays = 90; }),
       {"the daily time limit on Videos raised from 1h to 1h 30m on school days"}},
      {"raised to no limit", old_config, edit([](TimeLimits& l) { l.Rules[0].Weekdays = 1440; }),
       {"the daily time limit on Videos raised from 1h to no limit on school days"}},
      {"raised from none, both", old_config,
       edit([](TimeLimits& l) { l.Rules[1].Weekdays = 45; l.Rules[1].Weekend = 120; }),
       {"the daily time limit on game.exe raised from none to 45m on school days",
        "the daily time limit on game.exe raised from 30m to 2h at the weekend"}},
      {"removed", old_config, edit([](TimeLimits& l) { l.Rules.erase(l.Rules.begin()); }),
       {"the daily time limit on Videos removed"}},
      {"turned off", old_config,
       edit([](TimeLimits& l) { l.Enabled = false; l.Rules.clear(); }),
       {"daily time limits turned off"}},
      {"added, lowered, relabelled", old_config, edit([](TimeLimits& l) {
         l.Rules[0].Weekdays = 10;
         l.Rules[0].Label = "Tube";
         l.Rules.push_back(Site("example.com", 1, 1));
       }),
       {}},
      {"old limits off", off_before, Default(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(weakerLimits(c.old_config, c.new_config), c.want);
  }
}

TEST_F(LimitsTest, JSON) {
  TimeLimits l{true, {Site("youtube.com", 60, 120), Exe("game.exe", 0, 0)}};
  l.Rules[1].Path = "C:\\Games\\game.exe";
  EXPECT_EQ(ToJSON(l).dump(),
            R"({"enabled":true,"rules":[{"site":"youtube.com","weekdays":60,"weekend":120},)"
            R"({"exe":"game.exe","path":"C:\\Games\\game.exe","weekdays":0,"weekend":0}]})");
  EXPECT_EQ(ToJSON(TimeLimits{false, {}}).dump(), R"({"enabled":false})");
  TimeLimits back;
  ASSERT_TRUE(FromJSON(ToJSON(l), "limits", &back));
  EXPECT_EQ(back, l);
  Status st = FromJSON(Json::parse(R"({"rules":[{"weekdays":1.5}]})"), "limits", &back);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "limits.rules[0].weekdays: want a whole number, got 1.5");
}

}  // namespace
}  // namespace brisel::config
