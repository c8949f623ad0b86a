// The watchers' notices as tables: rough minutes, time limits, focus steps
// through whole sessions, the tray's focus line, stopped browsers, urgent
// messages and the DNS watcher's states.
#include "cmd/brisel/notices.h"

#include <gtest/gtest.h>

namespace brisel::ui {
namespace {

TEST(RoughMinutes, Cases) {
  const std::pair<Duration, std::string> cases[] = {
      {Second * 29, "0 minutes"},   {Second * 30, "1 minute"},  {Second * 89, "1 minute"},
      {Second * 90, "2 minutes"},   {Minute * 25, "25 minutes"}, {Minute * 60, "1 h"},
      {Minute * 90, "1 h 30 min"},  {Minute * 120, "2 h"},      {Minute * 100, "1 h 40 min"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(RoughMinutes(d), want) << d.Seconds();
}

limits::Status program(int64_t allowance, int64_t left, bool out = false) {
  return {"game.exe", "game.exe", "", "Game", allowance, allowance - left, left, out, false};
}
limits::Status site(int64_t allowance, int64_t left, bool out = false) {
  return {"site:video.test", "", "video.test", "video.test", allowance, allowance - left, left, out, false};
}

TEST(LimitNotice, Cases) {
  struct Case {
    std::string name;
    limits::Status s;
    std::optional<KeyedNotice> want;
  };
  limits::Status unlimited = program(86400, 0);
  unlimited.Unlimited = true;
  const Case cases[] = {
      {"290 s left", program(600, 290),
       KeyedNotice{"limit-warn-game.exe-2026-12-15",
                   {"5 minutes of Game left today", "Brisel closes it when the time is up. Save what you're doing."}}},
      {"60 s left on a site", site(600, 60),
       KeyedNotice{"limit-warn-site:video.test-2026-12-15",
                   {"1 minute of video.test left today",
                    "Brisel blocks it when the time is up. Save what you're doing."}}},
      {"301 s left", program(600, 301), std::nullopt},
      {"none left while not out", program(600, 0), std::nullopt},
      {"a site used up", site(600, 0, true),
       KeyedNotice{"limit-out-site:video.test-2026-12-15",
                   {"Time's up for video.test today",
                    "Its daily time is used up, so Brisel blocked it. It opens again tomorrow."}}},
      {"a program not allowed today", program(0, 0, true),
       KeyedNotice{"limit-out-game.exe-2026-12-15",
                   {"Game is not allowed today", "Brisel closed it. It opens again tomorrow."}}},
      {"unlimited", unlimited, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LimitNotice("2026-12-15", c.s), c.want);
  }
}

config::FocusSession session(int64_t rounds) {
  config::FocusSession s;
  s.Started = Time::Local(2026, 12, 15, 9, 0);
  s.Work = Minute * 25;
  s.Break = Minute * 5;
  s.LongBreak = Minute * 15;
  s.Rounds = rounds;
  s.Groups = {"social"};
  return s;
}

// The titles a watcher looking a second into every phase, and once after
// the end, raises over the whole session.
std::vector<std::string> titlesOver(const config::FocusSession& s, Time end) {
  std::vector<Time> looks;
  for (const auto& p : s.Plan()) looks.push_back(p.From + Second);
  looks.push_back(end);
  std::vector<std::string> out;
  FocusMoment prev = FocusMomentOf(s, s.Started - Second);
  for (Time t : looks) {
    const FocusMoment next = FocusMomentOf(s, t);
    if (auto n = FocusNotice(prev, next)) out.push_back(n->title + " | " + n->body.substr(0, n->body.find('.')));
    prev = next;
  }
  return out;
}

TEST(FocusNotice, WholeSessions) {
  const config::FocusSession four = session(4);
  EXPECT_EQ(titlesOver(four, four.Started + four.length() + Second),
            (std::vector<std::string>{
                "Block 1 of 4 done | Take 5 minutes",
                "Break's over — block 2 of 4 | The sites you chose are blocked again until " +
                    std::string("09:55"),
                "Block 2 of 4 done | Take 5 minutes",
                "Break's over — block 3 of 4 | The sites you chose are blocked again until 10:25",
                "Block 3 of 4 done | Take 5 minutes",
                "Break's over — block 4 of 4 | The sites you chose are blocked again until 10:55",
                "Focus session done | 4 blocks, 1 h 40 min of focus",
            }));
  const config::FocusSession eight = session(8);
  const auto titles = titlesOver(eight, eight.Started + eight.length() + Second);
  EXPECT_EQ(titles[6], "4 blocks done — take a long break | Take 15 minutes");

  config::FocusSession stopped = session(4);
  stopped.Ended = stopped.Started + Minute * 40;
  EXPECT_EQ(titlesOver(stopped, stopped.Ended + Second),
            (std::vector<std::string>{"Block 1 of 4 done | Take 5 minutes",
                                      "Break's over — block 2 of 4 | The sites you chose are blocked again until 09:40"}))
      << "a session stopped early ends without a notice";

  config::FocusSession other = session(4);
  other.Started = other.Started + Minute;
  EXPECT_EQ(FocusNotice(FocusMomentOf(four, four.Started + Minute * 26), FocusMomentOf(other, four.Started + Minute * 32)),
            std::nullopt)
      << "a different session";
}

TEST(FocusStatus, Lines) {
  const config::FocusSession s = session(4);
  EXPECT_EQ(FocusStatus(s.Started + Minute * 25 - Second * 61, s), "Focus — block 1 of 4, 2 min left");
  EXPECT_EQ(FocusStatus(s.Started + Minute * 26, s), "Break — 4 min left, then block 2 of 4");
  EXPECT_EQ(FocusStatus(s.Started - Second, s), std::nullopt);
}

TEST(StoppedNotice, NamesAndReasons) {
  const Notice n = StoppedNotice({Time(), "", "tor.exe", "C:\\tor.exe", "", false});
  EXPECT_EQ(n.title, "tor.exe was closed");
  EXPECT_EQ(n.body, "Brisel cannot filter tor.exe, so it is not allowed to run while the browser lock is on. "
                    "Recognised as an unsupported browser.");
  EXPECT_EQ(StoppedNotice({Time(), "Opera", "opera.exe", "", "a Chromium browser with its own VPN.", true}).body,
            "Brisel cannot filter Opera, so it is not allowed to run while the browser lock is on. Recognised as a "
            "Chromium browser with its own VPN.");
}

TEST(UrgentNotice, OnlyUrgent) {
  messages::Message m;
  m.ID = "m1";
  m.Level = "urgent";
  m.Title = "Update now";
  EXPECT_EQ(UrgentNotice(m), (KeyedNotice{"message-m1", {"Update now", "Open Brisel to read it."}}));
  m.Level = "info";
  EXPECT_EQ(UrgentNotice(m), std::nullopt);
  EXPECT_EQ(UpdateNotice("1.2.0").key, "update-1.2.0");
  EXPECT_EQ(UpdateNotice("1.2.0").notice.title, "Brisel 1.2.0 is available");
}

TEST(DnsWatch, Steps) {
  struct Step {
    bool apply, pointed;
    std::string want;  // the title, "" for none
  };
  const Step steps[] = {
      {true, true, ""},   {true, false, ""},  {true, true, ""},  // one miss, as while the engine restarts
      {true, false, ""},  {true, false, std::string(kDnsLostTitle)}, {true, false, ""}, {true, false, ""},
      {true, true, std::string(kDnsBackTitle)}, {true, true, ""},
      {false, false, ""}, {false, false, ""}, {false, false, ""},  // not managing DNS: never
      {true, false, ""},  {true, false, std::string(kDnsLostTitle)},
      {false, false, ""}, {true, true, ""},  // switched off: forgotten silently
  };
  DnsWatch w;
  int i = 0;
  for (const Step& s : steps) {
    auto n = w.Look(s.apply, s.pointed);
    EXPECT_EQ(n ? n->title : "", s.want) << "step " << i++;
  }
}

}  // namespace
}  // namespace brisel::ui
