// Pause, focus, hard-moment, website and category commands and the status
// report, as a person runs them: the built brisel-svc on a simulated machine.
#include "cmd/brisel-svc/commands/edit.h"

#include "cmd/brisel-svc/cmd_test_util.h"
#include "cmd/brisel-svc/commands/everyday.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;

std::string hhmm(Time t) {
  CivilTime c = t.LocalCivil();
  return fmt::format("{:02d}:{:02d}", c.hour, c.minute);
}

class Pause : public CommandTest {};

TEST_F(Pause, LimitsGateAndResume) {
  config::Config c = withPassword();
  c.Protection.Pauses = {3, 60};
  save(c);
  std::string folder = DirName(settings_);
  struct Case {
    std::string name, log, pause;
    int code;
    std::string err;
  };
  std::string today = Time::Now().Day();
  const std::vector<Case> cases = {
      {"three taken today", R"({"day":")" + today + R"(","count":3})", "15m", 1,
       "no pauses are left today; they come back at midnight"},
      {"three taken yesterday", R"({"day":"2000-01-01","count":3})", "15m", 0, ""},
      {"within the minute's grace", "", "61m", 0, ""},
      {"too long", "", "62m", 1, "the longest pause allowed is 1 hour"},
      {"damaged count", "{", "15m", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    save(c);
    if (k.log.empty()) {
      std::remove(JoinPath(folder, "pauses.json").c_str());
    } else {
      ASSERT_TRUE(WriteFileAtomic(JoinPath(folder, "pauses.json"), k.log));
    }
    Time before = Time::Now();
    auto r = run({"-pause", k.pause, "-password", "correct horse"});
    EXPECT_EQ(r.Code, k.code) << r.Err;
    EXPECT_NE(r.Err.find(k.err), std::string::npos) << r.Err;
    if (k.code == 0) {
      Time end = load().Filtering.PauseUntil;
      EXPECT_GE(end, before + Duration::Parse(k.pause).value());
      CivilTime e = end.LocalCivil();
      // A pause begun late in the evening ends after midnight, and says so.
      const char* day = e.day != before.LocalCivil().day ? " tomorrow" : "";
      EXPECT_EQ(r.Out,
                fmt::format("Filtering paused until {:02d}:{:02d}:{:02d}{}.\n", e.hour, e.minute, e.second, day));
    } else {
      EXPECT_TRUE(load().Filtering.PauseUntil.IsZero()) << "nothing saved";
    }
  }
  EXPECT_EQ(run({"-pause", "15m"}, "\n").Code, 4) << "the gate asks, and an empty line is typed";
  EXPECT_EQ(run({"-pause", "15m"}).Code, 1) << "no answer at all";
  EXPECT_EQ(run({"-resume", "-password", "wrong horse"}).Code, 3);
  auto resumed = run({"-resume", "-password", "correct horse"});
  EXPECT_EQ(resumed.Out, "Filtering resumed.\n");
  EXPECT_TRUE(load().Filtering.PauseUntil.IsZero());

  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  std::remove(JoinPath(folder, "pauses.json").c_str());
  auto held = run({"-pause", "15m", "-password", "correct horse"});
  EXPECT_TRUE(std::regex_match(held.Out, std::regex(testing::HeldNotice(testing::kADay) +
                                                    "That is deliberate: a pause that took effect at once would be "
                                                    "the obvious\nway around a delay you set to stop yourself\\.\n")))
      << held.Out;
}

// A pause that ends on another day says which: the longest duration there
// is printed a time of day alone, earlier than when it ran, for an end 292
// years on. The end is saved whole, and -status names its day too.
TEST_F(Pause, APauseEndingOnAnotherDaySaysWhichDay) {
  constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
  for (const std::string pause : {"2562047h47m16.854775807s", "240h"}) {
    SCOPED_TRACE(pause);
    save(config::Default());
    const Time before = Time::Now();
    auto r = run({"-pause", pause});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const Time end = load().Filtering.PauseUntil;
    EXPECT_GE(end, before + Duration::Parse(pause).value());
    const CivilTime e = end.LocalCivil();
    const std::string year = e.year == before.LocalCivil().year ? "" : fmt::format(" {}", e.year);
    EXPECT_EQ(r.Out, fmt::format("Filtering paused until {:02d}:{:02d}:{:02d} on {} {} {}{}.\n", e.hour, e.minute,
                                 e.second, kWeekdays[e.weekday], e.day, kMonths[e.month - 1], year));
    auto st = run({"-status"});
    EXPECT_NE(st.Out.find(fmt::format("paused until {:02d}:{:02d} on {} {} {}{}", e.hour, e.minute,
                                      kWeekdays[e.weekday], e.day, kMonths[e.month - 1], year)),
              std::string::npos)
        << st.Out;
  }
}

class Edits : public CommandTest {};

TEST_F(Edits, FocusSessions) {
  EXPECT_EQ(run({"-focus-stop"}).Out, "No focus session is running.\n");
  auto none = run({"-focus-status"});
  EXPECT_EQ(none.Code, 9);
  EXPECT_EQ(none.Out, "no focus session\n");
  EXPECT_NE(run({"-focus-start", "sprint"})
                .Err.find("unknown focus length \"sprint\"; the lengths are classic, long and deep\n"),
            std::string::npos);
  EXPECT_NE(run({"-focus-start", "classic", "-focus-blocks", "9"}).Err.find("a focus session has between 1 and 8"),
            std::string::npos);
  auto started = run({"-focus-start", "  Classic ", "-focus-blocks", "1"});
  ASSERT_EQ(started.Code, 0) << started.Err;
  config::FocusSession s = load().Focus.Session;
  EXPECT_EQ(started.Out, fmt::format("Focus session started: classic, 25-minute blocks with 5-minute breaks, 1 block, "
                                     "until {}.\nHeld while you work: {}.\n",
                                     hhmm(s.Plan().back().To), groupNames(s.Groups)));
  auto status = run({"-focus-status"});
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(status.Out, "working, block 1 of 1, until " + hhmm(s.Plan().front().To) + "\n");
  EXPECT_EQ(run({"-focus-stop"}).Out, "Focus session stopped.\n");
  EXPECT_EQ(run({"-focus-status"}).Code, 9);
}

TEST_F(Edits, HardMoments) {
  auto wrong = run({"-start-hard-moment", "2h"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find("a hard moment lasts 1h, 4h or 24h, not 2h0m0s"), std::string::npos) << wrong.Err;
  const std::string tail =
      ". Nothing ends it early — not the password, not the partner.\nAdult, dating and gambling sites are blocked on "
      "top of everything else, allows and pauses do not count,\nand every plan that is on blocks all day.\n";
  auto day = run({"-start-hard-moment", "24h"});
  ASSERT_EQ(day.Code, 0) << day.Err;
  Time end = load().Protection.HardMomentUntil;
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string when = fmt::format("{} {}", days[end.LocalCivil().weekday], hhmm(end));
  EXPECT_EQ(day.Out, "Hard moment on until " + when + tail);
  auto shorter = run({"-start-hard-moment", "1h"});
  EXPECT_EQ(shorter.Out, "\nHard moment on until " + when + tail) << "never shortened";
  EXPECT_EQ(load().Protection.HardMomentUntil, end);
  // A change held until the moment ends says how long in whole seconds,
  // never in nanoseconds.
  auto held = run({"-category-off", "ads"});
  EXPECT_EQ(held.Code, 0) << held.Err;
  EXPECT_TRUE(std::regex_match(held.Out, std::regex(testing::HeldNotice("2[34]h[0-9]+m[0-9]+s")))) << held.Out;
}

// Regression: -block-site $'a\nb' saved the rule "a\nb" and printed it
// over two lines, and an escape sequence was saved and echoed raw to the
// terminal. Every site command refuses a rule with a line break or another
// control character in one line of its own, escaped, and saves nothing.
TEST_F(Edits, SiteCommandsRefuseControlCharacters) {
  config::Config c = withPassword();
  c.Filtering.Block = {"kept.example"};
  c.Filtering.Allow = {"kept.example"};
  save(c);
  const std::string before = fileText(settings_);
  const std::vector<std::string> commands = {"-block-site", "-unblock-site", "-allow-site", "-unallow-site"};
  struct Case {
    std::string name, rule, quoted;
  };
  const std::vector<Case> cases = {
      {"a line break", "a\nb", R"("a\nb")"},
      {"a carriage return", "a\rb.example", R"("a\rb.example")"},
      {"an escape sequence", "x\x01y\x1b[31mz", R"("x\x01y\x1b[31mz")"},
      {"a delete", "ads\x7f.example", R"("ads\x7f.example")"},
      {"a C1 control", "ads\xc2\x9b.example", R"("ads\u009b.example")"},
      {"a C1 control as a lone byte, as a terminal may take it", "ads\x9b.example", R"("ads\x9b.example")"},
      {"a line break in a pattern", "*://a\nb/*", R"("*://a\nb/*")"},
  };
  for (const std::string& command : commands) {
    for (const Case& k : cases) {
      SCOPED_TRACE(command + ", " + k.name);
      auto r = run({command, k.rule, "-password", "correct horse"});
      EXPECT_EQ(r.Code, 1);
      EXPECT_EQ(r.Out, "");
      EXPECT_NE(r.Err.find(k.quoted + " is not a rule Brisel can use: a rule cannot contain line breaks or other "
                                      "control characters"),
                std::string::npos)
          << r.Err;
      const std::string line = r.Err.substr(0, r.Err.size() - (r.Err.ends_with('\n') ? 1 : 0));
      EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                0)
          << "one line, nothing raw reaches the terminal";
      EXPECT_EQ(fileText(settings_), before);
      EXPECT_FALSE(FileExists(config::PendingPath(settings_)));
    }
  }
}

TEST_F(Edits, SitesAndCategories) {
  config::Config c = withPassword();
  c.Filtering.Groups = {"ads", "social"};
  save(c);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
    std::string input = {};
  };
  const std::vector<Case> cases = {
      {"block", {"-block-site", " Example.COM "}, 0, "Example.COM is now always blocked.\n", ""},
      {"block again in other case", {"-block-site", "example.com"}, 0, "example.com is already always blocked.\n", ""},
      {"not a rule", {"-block-site", "exa mple"}, 1, "", "exa mple\" is not a rule Brisel can use: "},
      {"unblock asks", {"-unblock-site", "example.com"}, 4, "Settings password: ",
       "nothing was typed; this change needs the settings password", "\n"},
      {"unblock", {"-unblock-site", "example.com", "-password", "correct horse"}, 0,
       "example.com is no longer always blocked.\n", ""},
      {"unblock absent", {"-unblock-site", "example.com"}, 0, "example.com was not in the always-blocked list.\n", ""},
      {"allow asks", {"-allow-site", "wiki.example", "-password", "wrong horse"}, 3, "", "incorrect password"},
      {"allow", {"-allow-site", "wiki.example", "-password", "correct horse"}, 0, "wiki.example is now always allowed.\n",
       ""},
      {"unallow asks nothing", {"-unallow-site", "WIKI.example"}, 0, "WIKI.example is no longer always allowed.\n", ""},
      {"category on", {"-category-on", "gambling"}, 0, "Gambling is on.\n", ""},
      {"category on again", {"-category-on", "GAMBLING"}, 0, "Gambling is already on.\n", ""},
      {"category off by name", {"-category-off", "social media", "-password", "correct horse"}, 0,
       "Social media is off.\n", ""},
      {"unknown category", {"-category-on", "knitting"}, 1, "",
       "no category is called \"knitting\"; they are ads, tracking, security, adult, gambling, social, games, "
       "dating, shopping, food, video, piracy, drugs, misc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = run(k.args, k.input);
    EXPECT_EQ(r.Code, k.code) << r.Err;
    EXPECT_EQ(r.Out, k.out);
    EXPECT_NE(r.Err.find(k.err), std::string::npos) << r.Err;
  }
  config::Config after = load();
  EXPECT_EQ(std::vector<std::string>(after.Filtering.Block), std::vector<std::string>{});
  EXPECT_EQ(std::vector<std::string>(after.Filtering.Allow), std::vector<std::string>{});
  EXPECT_EQ(std::vector<std::string>(after.Filtering.Groups), (std::vector<std::string>{"ads", "gambling"}));

  c = load();
  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  auto held = run({"-category-off", "ads", "-password", "correct horse"});
  EXPECT_TRUE(std::regex_match(held.Out, std::regex(testing::HeldNotice(testing::kADay)))) << held.Out;
}

// Commands run at once each read the file the one before wrote: ten
// processes adding a rule each leave ten rules.
TEST_F(Edits, ParallelEditsKeepEveryChange) {
  save(config::Default());
  constexpr int kRuns = 10;
  std::vector<std::thread> runs;
  std::vector<testing::RunResult> results(kRuns);
  for (int i = 0; i < kRuns; i++) {
    runs.emplace_back([&, i] { results[i] = run({"-block-site", fmt::format("site{}.example", i)}); });
  }
  for (std::thread& t : runs) t.join();
  std::vector<std::string> want;
  for (int i = 0; i < kRuns; i++) {
    EXPECT_EQ(results[i].Code, 0) << results[i].Err;
    want.push_back(fmt::format("site{}.example", i));
  }
  std::vector<std::string> got(load().Filtering.Block);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

class StatusReport : public CommandTest {};

TEST_F(StatusReport, TextAndJSON) {
  config::Config c = config::Default();
  c.Filtering.Groups = {"ads", "gambling"};
  save(c);
  auto r = run({"-status"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  size_t head = r.Out.find("\n\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(r.Out.rfind("Brisel, ", 0), 0u);
  EXPECT_EQ(r.Out.substr(head + 2),
            "Service       not installed\nFiltering     on\nProtection    no password · delay none\n"
            "Focus         no focus session\nCategories    ads, gambling\nPlans         none\n");

  c = withPartner();
  c.Protection.PasswordHash = testing::PasswordHash();
  c.Protection.Pauses = {0, 30};
  for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{{"a", "Work"}, {"b", "Night"}, {"c", "<Kids> & co"}}) {
    config::Plan p;
    p.ID = id;
    p.Name = name;
    p.Groups = {"games"};
    c.Plans.push_back(p);
  }
  save(c);
  ASSERT_TRUE(WriteFileAtomic(config::PendingPath(settings_), "{"));
  auto text = run({"-status"});
  EXPECT_NE(text.Out.find("\nProtection    partner Sam · delay none\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("\nPlans         none on\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("\nWaiting       a waiting change could not be read\n"), std::string::npos) << text.Out;
  EXPECT_EQ(text.Out.find("\nPauses"), std::string::npos);
  auto js = run({"-status", "-json"});
  ASSERT_EQ(js.Code, 0) << js.Err;
  EXPECT_NE(js.Out.find(R"("name": "\u003cKids\u003e \u0026 co")"), std::string::npos) << js.Out;
  auto j = ParseJSON(js.Out).value();
  EXPECT_EQ(j["password"], true);
  EXPECT_EQ(j["partner"], "Sam");
  EXPECT_EQ(j["pauses_left_today"], -1);
  EXPECT_EQ(j["plans"].size(), 3u);
  EXPECT_EQ(j["unblock_delay"], "none");
  EXPECT_FALSE(j.contains("paused_until"));
}

TEST(Everyday, CommandsTable) {
  std::string out = everydayText();
  EXPECT_EQ(out.rfind("Brisel's everyday commands. Run them from an administrator terminal in\nBrisel's folder, or "
                      "from Task Scheduler with \"Run with highest privileges\".\n\nAnything that adds protection",
                      0),
            0u);
  EXPECT_NE(out.find("\nPlans\n"
                     "  .\\brisel-svc.exe -plans              every plan, and whether it is blocking now\n"
                     "  .\\brisel-svc.exe -plan-on Work       switch a plan on, by name or id\n"
                     "  .\\brisel-svc.exe -plan-off Work      switch it off; asks for the password or partner's code\n"
                     "  .\\brisel-svc.exe -plan-status Work   exit 0 if it is blocking now, 9 if not\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nStatus\n  .\\brisel-svc.exe -status         one summary of everything in force\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("\nEvery flag, including the ones for repairing a machine: .\\brisel-svc.exe -h\n"));
  auto r = testing::RunSvc({"-commands"}, "");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, out);
}

}  // namespace
}  // namespace brisel::svc
