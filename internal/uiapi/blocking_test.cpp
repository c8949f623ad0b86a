// The blocking screens' data on a simulated machine: what another tool put
// in place beside this system's own blocks, the browser lock's rows and
// journal, and the checks a screen asks before a rule enters the draft.
#include <gtest/gtest.h>

#include "internal/appblock/blocks.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/browserlock/sweeper.h"
#include "internal/extrules/extrules.h"
#include "internal/pathblock/manager.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/uiapi/elevated.h"
#include "internal/uiapi/blocking.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

const Context bg = Context::Background();

class BlockingTest : public ApiTest {};

TEST_F(BlockingTest, AnotherToolsLaunchEntryIsNotOursUntilOurFirewallRuleJoins) {
  Store(config::Default());
  auto ifeo = platform::CreateKey(
      platform::RegRoot::kLocalMachine,
      R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\tool.exe)",
      platform::key_access::kAllAccess);
  ASSERT_TRUE(ifeo);
  ASSERT_TRUE(ifeo->SetValue("Debugger", platform::RegValue::Sz(R"(C:\Other\watch.exe)")));
  auto v = GetApps(Api(), bg);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_TRUE(v->Warning.empty()) << v->Warning;
  ASSERT_EQ(v->InForce.size(), 1u);
  EXPECT_EQ(v->InForce[0].Exe, "tool.exe");
  EXPECT_TRUE(v->InForce[0].Launch);
  EXPECT_FALSE(v->InForce[0].Ours);
  EXPECT_FALSE(v->InForce[0].Network);

  ASSERT_TRUE(appblock::BlockNetwork(bg, "tool.exe", R"(C:\Tools\tool.exe)"));
  v = GetApps(Api(), bg);
  ASSERT_TRUE(v && v->InForce.size() == 1);
  EXPECT_TRUE(v->InForce[0].Network && v->InForce[0].Launch && v->InForce[0].Ours);
  EXPECT_EQ(v->Critical.size(), 23u);
  EXPECT_EQ(v->NeedsConfirmation.size(), 11u);
  EXPECT_EQ(v->Methods, (std::vector<std::string>{"network", "launch"}));
}

TEST_F(BlockingTest, UnreadableSettingsAreTheError) {
  Store(config::Default());
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  EXPECT_FALSE(GetApps(Api(), bg));
  EXPECT_FALSE(GetPaths(Api()));
  EXPECT_FALSE(GetExtensions(Api()));
  EXPECT_FALSE(GetBrowserLock(Api()));
}

TEST_F(BlockingTest, PathsAndExtensionsOfAFreshMachine) {
  Store(config::Default());
  auto p = GetPaths(Api());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->InForce.empty());
  EXPECT_FALSE(p->Refused.empty());
  EXPECT_EQ(p->Audiences, (std::vector<std::string>{"users", "everyone"}));
  auto e = GetExtensions(Api());
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->ReassertEvery, "30s");
  EXPECT_FALSE(e->States.empty());
}

TEST_F(BlockingTest, BrowserLockRowsAndJournal) {
  config::Config c = config::Default();
  c.Lock.Enabled = true;
  c.Lock.SweepInterval = Duration();
  // An unpoliced browser's executable, excepted by the owner.
  std::string excepted;
  for (const auto& b : browsertable::Table()) {
    if (!b.Supported && !b.Exes.empty() && browsertable::Classify(b.Exes[0]) == browsertable::Class::UnsupportedOnly) {
      excepted = b.Exes[0];
      break;
    }
  }
  ASSERT_FALSE(excepted.empty());
  c.Lock.Allow = {"  " + ToUpper(excepted)};
  Store(c);
  const Time now = Time::Now();
  browserlock::Journal j(browserlock::DefaultJournalPath(Api().DatabasePath()));
  ASSERT_TRUE(j.Append({{now - Hour * 30, "Old", "old.exe", R"(C:\old.exe)", "named", true},
                        {now - Hour * 2, "First", "first.exe", R"(C:\first.exe)", "named", true},
                        {now - Minute, "Second", "second.exe", R"(C:\second.exe)", "named", true}}));
  auto v = GetBrowserLock(Api());
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->SweepEvery, "5s");
  ASSERT_EQ(v->Recent.size(), 2u);
  EXPECT_EQ(v->Recent[0].Exe, "second.exe") << "newest first";
  bool seen = false;
  for (const auto& row : v->Browsers) {
    if (row.Exe != excepted) continue;
    seen = true;
    EXPECT_TRUE(row.Excepted);
    EXPECT_FALSE(row.ByName || row.Installed);
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(v->Supported.empty());

  auto since = StoppedBrowsersSince(Api(), now - Hour * 3);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].Exe, "first.exe") << "oldest first";
  EXPECT_TRUE(StoppedBrowsersSince(Api(), now).empty());
}

TEST(BlockingChecks, CheckBrowserException) {
  std::string policed, stopped;
  for (const auto& b : browsertable::Table()) {
    for (const auto& e : b.Exes) {
      const auto cls = browsertable::Classify(e);
      if (policed.empty() && cls == browsertable::Class::SupportedOnly) policed = e;
      if (stopped.empty() && cls == browsertable::Class::UnsupportedOnly) stopped = e;
    }
  }
  const struct {
    std::string name, want;
  } cases[] = {
      {"  ", "Type the executable's name, for example opera.exe."},
      {R"(C:\Apps\opera.exe)", "An exception is a bare file name rather than a path: a launch block matches the "
                               "name wherever the file is."},
      {"op|era.exe", "An exception is a bare file name rather than a path: a launch block matches the name "
                     "wherever the file is."},
      {"opera", "That does not look like an executable name \u2014 it should end in .exe."},
      {"exe", "That does not look like an executable name \u2014 it should end in .exe."},
      {policed, "Brisel already filters that browser, so it is never blocked."},
      {" " + ToUpper(stopped) + " ", ""},
      {"notes.exe", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(CheckBrowserException(tc.name), tc.want) << tc.name;
}

TEST(BlockingChecks, CheckRules) {
  const auto got = CheckRules({"", "title/casino", "  ads.example.com  "});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].Ok);
  EXPECT_FALSE(got[0].Title);
  EXPECT_FALSE(got[0].Problem.empty());
  EXPECT_FALSE(got[1].Ok);
  EXPECT_TRUE(got[1].Title);
  EXPECT_TRUE(got[1].Kind.empty() && got[1].Means.empty());
  EXPECT_TRUE(got[2].Ok);
  EXPECT_EQ(got[2].Text, "  ads.example.com  ") << "the line as given";
  EXPECT_NE(got[2].Means.find("ads.example.com"), std::string::npos) << got[2].Means;
  EXPECT_TRUE(got[2].Problem.empty());
}

// Rules that parse but can never match a name as the engine sees it: in
// lower case, international names in their xn-- form, labels of at most 63
// characters and names of at most 253. The rule keeps what was written.
TEST(BlockingChecks, RulesThatCanNeverMatch) {
  const std::string label70(70, 'a'), name305 = std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                                                std::string(60, 'd') + "." + std::string(60, 'e') + "." +
                                                std::string(56, 'f') + ".test";
  ASSERT_EQ(name305.size(), 305u);
  struct Case {
    std::string line, problem;
  };
  const std::vector<Case> cases = {
      {"m\u00fcnchen.de",
       "DNS carries m\u00fcnchen.de as xn--mnchen-3ya.de, so this rule never matches as written. Write "
       "xn--mnchen-3ya.de instead."},
      {label70 + ".test", "Each part of a name between dots is at most 63 characters long and aaaaaaaaaaaa\u2026 "
                          "has 70, so this rule never matches."},
      {name305, "A name is at most 253 characters long and this one has 305, so this rule never matches."},
      {"/Example/", "Names are matched in lower case, so the capital letters in this expression never match. "
                    "Write them in lower case, or add i after the closing / to ignore case."},
      {"xn--mnchen-3ya.de", ""},
      {std::string(63, 'a') + ".test", ""},
      {"/example/", ""},
      {"/Example/i", ""},
      {"/^ads\\d+\\.[A-Z]*example\\.com$/", ""},
  };
  for (const auto& tc : cases) {
    const RuleCheck c = CheckRule(tc.line);
    EXPECT_EQ(c.Problem, tc.problem) << tc.line;
    EXPECT_EQ(c.Ok, tc.problem.empty()) << tc.line;
    EXPECT_EQ(c.Text, tc.line) << "the rule as written";
  }
}

TEST(BlockingChecks, CheckApp) {
  apprules::Rule explorer{.Exe = "explorer.exe", .Methods = {"launch"}};
  EXPECT_NE(CheckApp(explorer, true).find("refusing to block explorer.exe"), std::string::npos)
      << CheckApp(explorer, true);
  apprules::Rule cmd{.Exe = "cmd.exe", .Methods = {"launch"}};
  EXPECT_EQ(CheckApp(cmd, false),
            "Blocking cmd.exe would take away a tool needed to undo a block. To block it anyway, turn on \u201cAllow "
            "blocking Command Prompt, PowerShell, Registry Editor and Task Manager\u201d under Recovery tools on the "
            "Apps screen.");
  EXPECT_EQ(CheckApp(cmd, true), "");
  EXPECT_EQ(CheckApp(apprules::Rule{}, false), "a rule needs an executable name or path");
}

TEST(BlockingChecks, CheckPathAndExtension) {
  EXPECT_EQ(CheckPath(""), "no path given");
  EXPECT_EQ(CheckPath(R"(C:\)"),
            R"(C:\ cannot be blocked: it is a drive root, and denying a whole drive is indistinguishable from breaking )"
            "the machine.");
  EXPECT_EQ(CheckPath(R"(C:\Windows\Fonts)"), R"(C:\Windows\Fonts cannot be blocked: it is inside C:\Windows.)");
  const std::string id = extrules::Catalogue().front().ID;
  EXPECT_EQ(CheckExtension({.ID = id, .InstallURL = ""}), "");
  EXPECT_EQ(CheckExtension({.ID = id, .InstallURL = "https://example.test/x.xpi"}), "");
  EXPECT_TRUE(CheckExtension({.ID = "no-such", .InstallURL = ""}).starts_with("unknown extension \"no-such\": the choices are "));
  EXPECT_NE(CheckExtension({.ID = id, .InstallURL = "http://example.test/x.xpi"}).find("has to start with https:// or file://"),
            std::string::npos);
}

}  // namespace
}  // namespace brisel::uiapi

namespace brisel::uiapi {
namespace {

// Runs the engine's block commands elevated, as a person would; with -db
// when db is not empty.
void blockAsTheEngine(const std::string& settings, const std::string& db) {
  auto games = platform::ToNativePath(R"(C:\Games)");
  ASSERT_TRUE(games && MakeDirs(*games));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-block-path", R"(C:\Games)"},
                                                std::vector<std::string>{"-block-app", "notes.exe"}}) {
    std::vector<std::string> full = {"-config", settings};
    if (!db.empty()) full.insert(full.end(), {"-db", db});
    full.insert(full.end(), args.begin(), args.end());
    WindowReturns returns;
    auto code = runAsWait(returns, BRISEL_SVC_PATH, full, Second * 60);
    ASSERT_TRUE(code) << code.error().Message();
    ASSERT_EQ(*code, 0u) << args[0];
  }
}

// The folder and the program blockAsTheEngine blocked, both in force.
void expectEngineBlocks(const API& api) {
  auto paths = GetPaths(api);
  ASSERT_TRUE(paths) << paths.error().Message();
  ASSERT_EQ(paths->Rules.size(), 1u);
  ASSERT_EQ(paths->InForce.size(), 1u) << paths->Warning;
  EXPECT_EQ(paths->InForce[0].Path, R"(C:\Games)");
  EXPECT_TRUE(paths->InForce[0].Denied);
  EXPECT_FALSE(paths->InForce[0].Missing);
  auto apps = GetApps(api, bg);
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->Rules.size(), 1u);
  bool seen = false;
  for (const auto& r : apps->InForce) {
    if (r.Exe != "notes.exe") continue;
    seen = true;
    EXPECT_TRUE(r.Ours);
    EXPECT_TRUE(r.Launch || r.Network);
  }
  EXPECT_TRUE(seen);
}

// Blocks the engine itself puts in place (-block-path, -block-app) show
// beside the settings' rules.
TEST_F(BlockingTest, WhatTheEngineCommandsPutInPlace) {
  Store(config::Default());
  const API api = Api();
  blockAsTheEngine(settings_, api.DatabasePath());
  expectEngineBlocks(api);
}

// Without -db the engine keeps its records in the machine data folder,
// and the interface, left to find its paths, finds them there whether or
// not the service has made the statistics database yet.
class EngineRecordsTest : public BlockingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineRecordsTest, FoundWithoutANamedDatabase) {
  const bool statsDatabase = GetParam();
  const std::string machineDb = JoinPath(DirName(settings_), "brisel.db");
  Store(config::Default());
  if (statsDatabase) {
    ASSERT_TRUE(WriteFileAtomic(machineDb, ""));
  }
  blockAsTheEngine(settings_, "");
  const std::string record = JoinPath(DirName(settings_), "path-snapshot.json");
  ASSERT_TRUE(FileExists(record));
  Options o;
  o.SettingsPath = settings_;
  o.EnginePath = BRISEL_SVC_PATH;
  auto api = API::New(o);
  ASSERT_TRUE(api) << api.error().Message();
  EXPECT_EQ(api->DatabasePath() == machineDb, statsDatabase) << api->DatabasePath();
  EXPECT_EQ(api->EngineRecord(layout::File::kPathSnapshot), record);
  expectEngineBlocks(*api);
}

INSTANTIATE_TEST_SUITE_P(MachineDatabase, EngineRecordsTest, ::testing::Bool(), [](const auto& p) {
  return std::string(p.param ? "BesideTheServicesDatabase" : "BeforeTheServiceEverRan");
});

}  // namespace
}  // namespace brisel::uiapi
