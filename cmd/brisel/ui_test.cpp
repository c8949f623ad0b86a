// The interface program's parts as tables: flags, the blocked-launch text,
// rough durations, fitting the window, the theme, the notice slot and the
// shell methods that need no API.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/app.h"
#include "cmd/brisel/explain.h"
#include "cmd/brisel/flags.h"
#include "cmd/brisel/theme.h"
#include "cmd/brisel/save_result.h"
#include "cmd/brisel/window.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/api.h"
#include "internal/base/file.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {
namespace {

TEST(UiFlags, Parse) {
  auto p = ParseFlags({"-view", "browsers:lock", "--verbose", "-config=/x/settings.json", "-background=false"});
  ASSERT_EQ(p.kind, UiParse::kOk);
  EXPECT_EQ(p.opts.view, "browsers:lock");
  EXPECT_TRUE(p.opts.verbose);
  EXPECT_FALSE(p.opts.background);
  EXPECT_EQ(p.opts.config, "/x/settings.json");

  // A blocked program's own arguments after its path are never flags.
  p = ParseFlags({"-blocked-launch", "\"C:\\Games\\x.exe\"", "-foo", "--bar"});
  ASSERT_EQ(p.kind, UiParse::kOk);
  EXPECT_TRUE(p.opts.blockedLaunch);
  EXPECT_EQ(p.opts.rest, (std::vector<std::string>{"\"C:\\Games\\x.exe\"", "-foo", "--bar"}));
  EXPECT_EQ(ParseFlags({}).opts.view, "dashboard");

  struct Case {
    std::vector<std::string> args;
    UiParse::Kind kind;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-foo"}, UiParse::kError, "flag provided but not defined: -foo"},
      {{"-view"}, UiParse::kError, "flag needs an argument: -view"},
      {{"-verbose=maybe"}, UiParse::kError, "invalid boolean value \"maybe\" for -verbose"},
      {{"-h"}, UiParse::kHelp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const UiParse got = ParseFlags(c.args);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.complaint, c.complaint);
  }
  EXPECT_NE(FlagUsage().find("  -usage-db string\n"), std::string::npos) << FlagUsage();
}

TEST(BlockedLaunch, Texts) {
  const std::string apps =
      "Open Brisel and look at the Apps page to change this. If a settings password is set, you will need it.";
  const std::string limit =
      "It opens again tomorrow. To change its daily limit, open Brisel and look at Usage, Daily limits. More time "
      "takes the settings password, or your accountability partner's code, if one is set.";
  auto spent = [](const std::string& exe) -> std::optional<Spent> {
    if (exe == "game.exe") return Spent{"Games", Minute * 90};
    if (exe == "opera.exe") return Spent{"Opera time", Hour};
    if (exe == "never.exe") return Spent{"Never", Duration()};
    return std::nullopt;
  };
  struct Case {
    std::string name;
    std::vector<std::string> rest;
    std::string text;
  };
  const Case cases[] = {
      {"no program", {}, "That program is blocked by Brisel.\n\n" + apps},
      {"a quoted path with its own flags", {"\"C:\\Games\\x.exe\"", "-foo"}, "x.exe is blocked by Brisel.\n\n" + apps},
      {"a dot", {"\".\""}, "That program is blocked by Brisel.\n\n" + apps},
      {"a spent limit", {"\"C:\\Games\\game.exe\""}, "Games has had its time for today (1h 30m).\n\n" + limit},
      {"a spent limit wins over the browser text", {"opera.exe"},
       "Opera time has had its time for today (1 hour).\n\n" + limit},
      {"a limit of nothing today", {"never.exe"}, "Never is not allowed today.\n\n" + limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlockedLaunchText(c.rest, spent), c.text);
  }
  // The browser text, for a browser the lock names.
  const std::string opera = BlockedLaunchText({"C:\\x\\opera.exe"}, nullptr);
  EXPECT_TRUE(opera.starts_with("Opera is blocked by Brisel.\n\nBrisel cannot filter Opera, so it is not allowed to run "
                                "while the browser lock is on."))
      << opera;
}

TEST(Roughly, Cases) {
  const std::pair<Duration, std::string> cases[] = {
      {Second * 59, "none"},     {Minute * 45, "45 minutes"}, {Minute * 60, "1 hour"}, {Minute * 90, "1h 30m"},
      {Minute * 120, "2 hours"}, {Minute * 1, "1 minutes"},   {Minute * 61, "1h 1m"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(Roughly(d), want) << d.String();
}

TEST(FitWindow, Cases) {
  using platform::Screen;
  struct Case {
    std::string name;
    std::vector<Screen> screens;
    std::optional<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {"720p raised to the smallest height", {{1280, 720, 1280, 720, 0, 0, true, true}}, std::pair{1024, 600}},
      {"4K", {{3840, 2160, 3840, 2160, 0, 0, false, true}}, std::pair{3072, 1728}},
      {"the current screen over the primary",
       {{1920, 1080, 0, 0, 0, 0, false, true}, {2560, 1440, 0, 0, 0, 0, true, false}}, std::pair{2048, 1152}},
      {"the older size fields", {{0, 0, 0, 0, 1600, 900, false, false}}, std::pair{1280, 720}},
      {"no size at all", {{0, 0, 0, 0, 0, 0, true, true}}, std::nullopt},
      {"no screen", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitWindow(c.screens), c.want);
  }
}

TEST(Theme, ReadWriteAndLook) {
  platform::ScopedMachine machine;
  auto dir = UserDataDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  const std::string file = JoinPath(*dir, "theme.txt");
  const std::pair<std::string, std::string> reads[] = {
      {"  dark \n", "dark"}, {"light\n", "light"}, {"Dark\n", "system"}, {"blue\n", "system"}, {"", "system"},
  };
  for (const auto& [content, want] : reads) {
    ASSERT_TRUE(WriteFileAtomic(file, content));
    EXPECT_EQ(ReadTheme(file), want) << content;
  }
  EXPECT_EQ(ReadTheme(JoinPath(*dir, "missing.txt")), "system");

  ASSERT_TRUE(WriteTheme("light"));
  EXPECT_EQ(*ReadFile(file), "light\n");
  const Status bad = WriteTheme("blue");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "there is no \"blue\" theme: it is system, light or dark");
  EXPECT_EQ(*ReadFile(file), "light\n") << "a refused word leaves the file alone";

  EXPECT_EQ(LookOf("dark", true).background, kDarkBackground);
  EXPECT_EQ(LookOf("light", false).background, kLightBackground);
  EXPECT_EQ(LookOf("system", true).background, kLightBackground);
  EXPECT_EQ(LookOf("system", false).background, kDarkBackground);
  EXPECT_EQ(LookOf("system", false).windowTheme, "system");
}

TEST(AppRecord, NoticeSlotAndShellMethods) {
  platform::ScopedMachine machine;
  Time now = Time::Now();
  App app("", nullptr, [&now] { return now; });
  EXPECT_EQ(app.InitialView(), "dashboard");

  app.SetNotice("first");
  app.SetNotice("second");
  now = now + Second * 60;
  EXPECT_EQ(app.TakeNotice(), "second") << "a newer notice replaces one not taken; 60 s is still fresh";
  EXPECT_EQ(app.TakeNotice(), "");
  app.SetNotice("stale");
  now = now + Second * 61;
  EXPECT_EQ(app.TakeNotice(), "");
  EXPECT_EQ(app.TakeNotice(), "") << "a stale notice is dropped, not kept";

  Status st = app.OpenWebPage("nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no page named \"nope\"");
  st = app.OpenWebPage("feedback");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the window has not finished starting");
  auto path = app.BrowseFor(App::Browse::kFile);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Message(), "the window is not ready yet");

  Window w(LookOf("dark", true), true, {});
  app.Attach(&w);
  ASSERT_TRUE(app.OpenWebPage("feedback"));
  ASSERT_TRUE(platform::script::QueueDialogAnswers({std::string("C:\\Games\\x.exe"), std::nullopt}));
  EXPECT_EQ(*app.BrowseFor(App::Browse::kExecutable), "C:\\Games\\x.exe");
  EXPECT_EQ(*app.BrowseFor(App::Browse::kFolder), "") << "a cancelled dialog";
  auto seen = platform::script::WindowHistory();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->opened, std::vector<std::string>{*WebPage("feedback")});
  ASSERT_EQ(seen->dialogs.size(), 2u);
  EXPECT_EQ(seen->dialogs[0].title, "Choose a program to block");
  EXPECT_EQ(seen->dialogs[0].filterPattern, "*.exe");
  EXPECT_EQ(seen->dialogs[1].title, "Choose a folder to block");

  ASSERT_TRUE(app.SetTheme("light"));
  EXPECT_EQ(w.State().background, kLightBackground);
  auto methods = app.Methods().value();
  EXPECT_EQ(*methods["Version"](Json::array()), Json("1.0.1"));
  EXPECT_EQ(*methods["Theme"](Json::array()), Json("light"));
  EXPECT_EQ((*methods["RemoteTools"](Json::array())).size(), 16u);
}

TEST(SaveResults, FinishMapsEachSentinelWrappedOrNot) {
  struct Case {
    std::string name;
    Status st;
    bool ok, password, wrong, elevation;
    std::string error;
  };
  const Case cases[] = {
      {"success", Ok(), true, false, false, false, ""},
      {"no password", Fail(Error(partner::ErrNoPassword, "no password is set")), false, true, false, false, ""},
      {"a wrapped wrong password", Fail(Wrapf(Error(guard::ErrIncorrectPassword, "incorrect password"), "checking")),
       false, false, true, false, ""},
      {"rights", Fail(Wrapf(Error(uiapi::ErrNeedsAdmin, "writing settings needs administrator rights"), "access denied")),
       false, false, false, true, "access denied: writing settings needs administrator rights"},
      {"anything else", Fail(Errorf("the disk is full")), false, false, false, false, "the disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveResult before;
    before.delayed = {"unblocks x.test"};
    before.delay = "1 hour";
    const SaveResult r = Finish(c.st, before);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.needsPassword, c.password);
    EXPECT_EQ(r.wrongPassword, c.wrong);
    EXPECT_EQ(r.needsElevation, c.elevation);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.delay, "1 hour") << "fields set before stay in every case";
  }
  const Json j = Json(SaveResult{});
  for (const char* key : {"ok", "needsElevation", "needsPassword", "wrongPassword", "error", "delayed", "delay",
                          "restartRequired"})
    EXPECT_TRUE(j.contains(key)) << key;
}

}  // namespace
}  // namespace brisel::ui
