// The notification-area icon as a model: the status line's states, the
// counts, the pause entries by allowance and length limit, and the actions
// through the program's own functions, clicked as a person would.
#include "cmd/brisel/tray.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/brisel/methods_fixture.h"
#include "internal/guard/password.h"

namespace brisel::ui {
namespace {

TEST(Tray, CompactCounts) {
  const std::pair<int64_t, std::string> cases[] = {{0, "0"},        {999, "999"},       {1234, "1.2k"},
                                                   {9999, "10.0k"},  {56789, "57k"},     {999999, "1000k"},
                                                   {2500000, "2.5M"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(Compact(n), want) << n;
}

TEST(Tray, ViewForState) {
  struct Case {
    std::string name;
    TrayState s;
    TrayView want;
  };
  const std::string focus = "Focus — block 1 of 4, 2 min left";
  const Case cases[] = {
      {"paused, 4 min 31 s left", {Minute * 4 + Second * 31, true, focus},
       {"Paused — 5m0s left", "Brisel — paused, 5m0s left", true, true}},
      {"paused, 4 min 29 s left", {Minute * 4 + Second * 29, false, std::nullopt}, {"Paused — 4m0s left", "Brisel — paused, 4m0s left", true}},
      {"paused an hour", {Minute * 60, false, std::nullopt}, {"Paused — 1h0m0s left", "Brisel — paused, 1h0m0s left", true}},
      {"not filtering", {Duration(), true, focus},
       {"Not filtering — DNS handed back to the network", "Brisel — not filtering", false, true}},
      {"focus", {Duration(), false, focus}, {focus, "Brisel — " + focus, false, true}},
      {"filtering off", {Duration(), false, std::nullopt, false}, {"Filtering is off", "Brisel — filtering is off"}},
      {"counting", {Duration(), false, std::nullopt, true, 1234, 2500000, 0, 60},
       {"1.2k blocked of 2.5M queries", "Brisel — 1.2k blocked", false, false, true, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewForState(c.s), c.want);
  }
}

// A dashboard as the engine gives it with nothing read: the default
// settings, no daily pause limit.
uiapi::Dashboard dashboard() {
  uiapi::Dashboard d;
  d.Settings = config::Default();
  return d;
}

uiapi::Dashboard withPauses(int64_t left, int64_t maxMinutes) {
  uiapi::Dashboard d = dashboard();
  d.Pauses.Left = left;
  d.Pauses.MaxMinutes = maxMinutes;
  return d;
}

TEST(Tray, StateOfDashboardReadsItsFields) {
  const Time now = Time::Now();
  uiapi::Dashboard d = dashboard();
  d.Unfiltered = true;
  d.AllTime.Blocked = 1234;
  d.AllTime.Total = 2500000;
  d.Pauses.Left = 2;
  d.Pauses.MaxMinutes = 60;
  d.Settings.Filtering.Enabled = false;
  d.Settings.Filtering.PauseUntil = now + Minute * 3;
  const TrayState s = StateOfDashboard(d, now);
  EXPECT_EQ(s.pauseLeft, Minute * 3);
  EXPECT_TRUE(s.unfiltered);
  EXPECT_FALSE(s.filtering);
  EXPECT_FALSE(s.focusText.has_value());
  EXPECT_EQ(s.blocked, 1234);
  EXPECT_EQ(s.total, 2500000);
  EXPECT_EQ(s.pausesLeft, 2);
  EXPECT_EQ(s.maxMinutes, 60);

  const TrayState plain = StateOfDashboard(dashboard(), now);
  EXPECT_EQ(plain.pauseLeft, Duration());
  EXPECT_FALSE(plain.unfiltered);
  EXPECT_EQ(plain.pausesLeft, -1);
  EXPECT_EQ(plain.maxMinutes, 0);
}

// Actions whose dashboard says what the test wants.
Tray::Actions withDashboard(Result<uiapi::Dashboard> dash) {
  Tray::Actions a;
  a.dashboard = [dash] { return dash; };
  return a;
}

std::vector<std::string> offered(const Tray& t) {
  std::vector<std::string> out;
  for (const auto& e : t.Menu())
    if (e.shown) out.push_back(e.title + (e.enabled ? "" : " (disabled)"));
  return out;
}

TEST(Tray, EntriesByState) {
  Tray unreadable(withDashboard(Fail(Error("no engine"))), {});
  unreadable.Refresh();
  EXPECT_EQ(offered(unreadable),
            (std::vector<std::string>{"Cannot read the engine (disabled)", "Open Brisel", "Hard moment…",
                                      "Start focus (25 min)", "Pause for 5 minutes", "Pause for 1 hour",
                                      "Pause for 8 hours", "Quit Brisel"}));
  EXPECT_EQ(unreadable.Tip(), "Brisel — cannot read the engine");

  Tray usedUp(withDashboard(withPauses(0, 0)), {});
  usedUp.Refresh();
  const auto none = offered(usedUp);
  EXPECT_EQ(std::vector<std::string>(none.begin() + 4, none.begin() + 7),
            (std::vector<std::string>{"Pause for 5 minutes (disabled)", "Pause for 1 hour (disabled)",
                                      "Pause for 8 hours (disabled)"}));

  Tray capped(withDashboard(withPauses(-1, 60)), {});
  capped.Refresh();
  const auto menu = offered(capped);
  EXPECT_EQ(std::vector<std::string>(menu.begin() + 4, menu.begin() + 7),
            (std::vector<std::string>{"Pause for 5 minutes", "Pause for 1 hour", "Pause for 8 hours (disabled)"}));

  const Time now = Time::Now();
  uiapi::Dashboard pausing = dashboard();
  pausing.Settings.Filtering.PauseUntil = now + Minute * 4 + Second * 31;
  Tray paused(withDashboard(pausing), {}, [now] { return now; });
  paused.Refresh();
  EXPECT_EQ(offered(paused), (std::vector<std::string>{"Paused — 5m0s left (disabled)", "Open Brisel", "Hard moment…",
                                                       "Start focus (25 min)", "Resume Brisel", "Quit Brisel"}));
}

// The icon as the notification area shows it: the entries shown, in
// order, with the menu's separators; told to the machine once for each
// change, and no more once the icon is removed.
TEST(Tray, TheIconShowsTheEntriesShownBetweenTheirSeparators) {
  const Time now = Time::Now();
  uiapi::Dashboard pausing = dashboard();
  pausing.Settings.Filtering.PauseUntil = now + Minute * 5;
  Result<uiapi::Dashboard> dash = pausing;
  std::vector<platform::TrayIcon> told;
  Tray::Actions a;
  a.dashboard = [&dash] { return dash; };
  Tray t(a, {nullptr, nullptr, nullptr, nullptr, [&](const platform::TrayIcon& i) { told.push_back(i); }},
         [now] { return now; });
  t.Refresh();
  t.Refresh();
  auto item = [](std::string text, std::string tip, bool enabled = true) {
    return platform::TrayItem{std::move(text), std::move(tip), enabled, false, false};
  };
  const platform::TrayItem sep = platform::TraySeparator();
  const platform::TrayIcon paused{
      "Brisel — paused, 5m0s left",
      {item("Paused — 5m0s left", "", false), sep, item("Open Brisel", "Show the window"),
       item("Hard moment…", "Make Brisel as strict as it can be for a while"),
       item("Start focus (25 min)", "Block distracting sites for four 25-minute blocks, with breaks between"), sep,
       item("Resume Brisel", "End the pause now"), sep, item("Quit Brisel", "Close the window and the tray icon")}};
  ASSERT_EQ(told, std::vector<platform::TrayIcon>{paused}) << "told once: the second refresh changed nothing";

  dash = withPauses(0, 0);
  t.Refresh();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].tip, "Brisel — 0 blocked");
  std::vector<std::string> pauses;
  for (const auto& i : told[1].items)
    if (i.text.starts_with("Pause for")) pauses.push_back(i.text + (i.enabled ? "" : " (disabled)"));
  EXPECT_EQ(pauses, (std::vector<std::string>{"Pause for 5 minutes (disabled)", "Pause for 1 hour (disabled)",
                                              "Pause for 8 hours (disabled)"}));
  EXPECT_EQ(told[1].items.size(), 11u) << "eight entries shown and three separators";

  t.Click("Quit Brisel");
  dash = pausing;
  t.Refresh();
  EXPECT_EQ(told.size(), 2u) << "a removed icon is not shown again";
}

TEST(Tray, PauseRequestedAndQuitOnce) {
  Tray::Actions m = withDashboard(dashboard());
  m.pause = [](int64_t minutes) {
    EXPECT_EQ(minutes, 5);
    SaveResult r;
    r.ok = true;
    r.delayed = {"pausing"};
    r.delay = "1h0m0s";
    return r;
  };
  std::vector<std::string> notices;
  int quits = 0;
  Tray t(m, {nullptr, nullptr, [&](const std::string& s) { notices.push_back(s); }, [&] { quits++; }, nullptr});
  t.Refresh();
  t.Click("Pause for 5 minutes");
  EXPECT_EQ(notices, std::vector<std::string>{"Pause requested — It weakens protection, so it will take effect in 1h0m0s."});
  t.Click("Quit Brisel");
  t.Click("Quit Brisel");
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(t.Removed());
}

TEST_F(MethodsTest, TrayPauseThatNeedsThePassword) {
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  ASSERT_TRUE(config::Save(settings_, stored));
  int shows = 0;
  std::vector<std::pair<std::string, Json>> events;
  Tray t(Tray::ActionsOf(*app_),
         {[&] { shows++; }, [&](const std::string& e, const Json& d) { events.emplace_back(e, d); }, nullptr, nullptr, nullptr});
  t.Refresh();
  t.Click("Pause for 1 hour");
  EXPECT_EQ(shows, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "pause");
  EXPECT_EQ(events[0].second, Json(60));
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());
}

}  // namespace
}  // namespace brisel::ui
