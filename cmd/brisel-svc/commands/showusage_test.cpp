#include "cmd/brisel-svc/commands/showusage.h"

#include <cstdlib>
#include <ctime>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/decision/decision.h"
#include "internal/store/store.h"
#include "internal/usage/store.h"

namespace brisel::svc {
namespace {

TEST(ShowUsageText, Helpers) {
  struct Case {
    std::string name, got, want;
  };
  const std::vector<Case> cases = {
      {"window 30m", describeWindow(Minute * 30), "the last 30m0s"},
      {"window 47h", describeWindow(Hour * 47), "the last 47 hours"},
      {"window 72h", describeWindow(Hour * 72), "the last 3 days"},
      {"3599.6 s", humanDuration(Millisecond * 3599600), "1h 00m"},
      {"59.4 s", humanDuration(Millisecond * 59400), "59s"},
      {"61 s", humanDuration(Second * 61), "1m 01s"},
      {"0", humanDuration(Duration()), "0s"},
      {"1023 B", humanBytes(1023), "1023 B"},
      {"1024 B", humanBytes(1024), "1.0 KiB"},
      {"whole-number unit choice", humanBytes(1048575), "1024.0 KiB"},
      {"TiB and beyond", humanBytes(int64_t{5} << 50), "5120.0 TiB"},
      {"all the time", bar(100), std::string(20, '#')},
      {"2.4 %", bar(2.4), ""},
      {"2.5 %", bar(2.5), "#"},
      {"C0, DEL and C1 removed", printable("a\x1b[31mb\x7f\xc2\x9b" "c\r\n"), "a[31mbc"},
      {"other text kept", printable("Caf\xc3\xa9 \xc2\xa0x"), "Caf\xc3\xa9 \xc2\xa0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

class ShowUsageTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    testing::CommandTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// The report from real fixtures of both databases. A recorded name carrying
// a terminal escape is printed without its control characters.
TEST_F(ShowUsageTest, GoldenReport) {
  config::Config c = config::Default();
  c.Usage.Apps = true;
  save(c);
  const std::string dir = DirName(settings_);
  const Context ctx = Context::Background();
  const Time hour = Time::Unix(Time::Now().UnixSeconds() / 3600 * 3600);

  const std::string udb = JoinPath(dir, "usage.db");
  {
    auto u = usage::Store::Open(udb, false).value();
    std::vector<usage::Entry> entries;
    auto add = [&](std::string name, int64_t ms, int64_t sw) {
      usage::Entry e;
      e.K = {hour, "app", std::move(name)};
      e.B = {ms, sw};
      entries.push_back(e);
    };
    add("game.exe", 3600000, 4);
    add("evil.exe", 60000, 1);
    add("long.exe", 1000, 2);
    ASSERT_TRUE(u->Add(ctx, entries));
    ASSERT_TRUE(u->SeeApps(ctx, {{"game.exe", "Great Game", ""},
                                 {"evil.exe", "Evil\x1b]0;owned\x07\x1b[2J", ""},
                                 {"long.exe", "An application name: 29 chars", ""}},
                           hour));
    ASSERT_TRUE(u->Close());
  }
  const std::string sdb = JoinPath(dir, "stats.db");
  {
    store::Config sc;
    sc.Path = sdb;
    auto s = store::Store::Open(sc).value();
    auto ev = [&](Time t, std::string d, std::string_view action) {
      decision::Event e;
      e.Time = t;
      e.Domain = std::move(d);
      e.Action = std::string(action);
      e.Client = "127.0.0.1";
      e.QType = 1;
      s->Record(e);
    };
    const Time t = Time::Now() - Minute * 10;
    for (int i = 0; i < 3; ++i) ev(t + Minute * i, "news.example.com", "none");
    for (int i = 0; i < 3; ++i) ev(t + Minute * i, "tracker.test", "none");
    for (int i = 0; i < 5; ++i) ev(t + Second * i, "tracker.test", decision::ActionBlock);
    ev(t, "x\x1b[2Jbad.test", "none");
    s->Flush();
    ASSERT_TRUE(s->Close());
  }
  testing::RunResult r = run({"-show-usage", "-usage-db", udb, "-db", sdb});
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::string out = std::regex_replace(r.Out, std::regex(R"(\(\d+\.\d [KM]iB\))"), "(<size>)");
  const std::string want = fmt::format(R"(settings file: {}
window:        the last 24 hours

Applications — measured foreground time
  database: {} (<size>)
  recorded since: {}

  total: 1h 01m across 3 applications

  APPLICATION                        TIME   OPENED  
  Great Game                       1h 00m        4  ####################
  Evil]0;owned[2J                  1m 00s        1  
  An application name: 29 cha…         1s        2  

Websites — active minutes, derived from the query log
  A site's figure is the number of minutes it was looked up in, not
  time spent on the page: a browser resolves a name once and then
  talks to that address for as long as it likes. These under-report
  a long visit and never over-report one.

  SITE                                 ACTIVE  LOOKUPS   BLOCKED
)",
                                       settings_, udb, hour.RFC3339Seconds().substr(0, 16).replace(10, 1, " "));
  EXPECT_EQ(out.substr(0, want.size()), want);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("! tracker.test"), std::string::npos) << out;
  EXPECT_NE(out.find("  ! = blocked more often than reached\n\n"), std::string::npos) << out;
}

// Programs off and no usage database: each section says so, exit 0.
TEST_F(ShowUsageTest, MissingUsageDatabaseStillReportsSites) {
  config::Config c = config::Default();
  c.Usage.Apps = true;
  save(c);
  const std::string missing = JoinPath(DirName(settings_), "none/usage.db");
  testing::RunResult r = run({"-show-usage", "-usage-db", missing, "-usage-window", "0s"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("window:        the last 24 hours\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(fmt::format("  nothing recorded yet ({})\n  Tracking runs inside the interface, which "
                                   "starts at login.\n\n", missing)),
            std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Websites — active minutes"), std::string::npos);
}

}  // namespace
}  // namespace brisel::svc
