// The notice gate and the watcher around it as one table of block
// sequences on a fake clock, with the feed's answers and the notices shown.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/notify/gate.h"
#include "internal/notify/watcher.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/fake_clock.h"

namespace brisel::notify {
namespace {

using namespace std::chrono_literals;

const Time t0 = Time::UTC(2026, 12, 15, 9, 0, 0);

// Every block ever made; answers those after the watermark, or fails once.
class MemoryFeed final : public Feed {
 public:
  Result<std::vector<Event>> BlockedSince(const Context&, Time since) override {
    std::lock_guard lock(mu);
    if (fail) {
      fail = false;
      return Fail(Error("database is locked"));
    }
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.time.After(since)) out.push_back(e);
    return out;
  }
  std::mutex mu;
  std::vector<Event> events;
  bool fail = false;
};

class Recorder final : public Sender {
 public:
  Status Notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu);
    if (fail) {
      fail = false;
      return Fail(Error("the panel has no window"));
    }
    shown.push_back(title + " / " + body);
    return Ok();
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<std::string> shown;
  bool fail = false;
};

// One step: a block at `at` seconds (none when domain is unset), then a
// poll at that time; or a switch of notices.
struct Step {
  int at = 0;
  std::optional<std::string> domain;
  std::string group = "adult";
  std::optional<bool> turn;  // Configure(turn, cfg) before the poll
  bool feedFails = false, sendFails = false;
};

Step block(int at, std::string domain, std::string group = "adult") {
  Step s;
  s.at = at;
  s.domain = std::move(domain);
  s.group = std::move(group);
  return s;
}
Step poll(int at) {
  Step s;
  s.at = at;
  return s;
}
Step switchOn(int at) {
  Step s = poll(at);
  s.turn = true;
  return s;
}
Step failing(Step s, bool feed) {
  (feed ? s.feedFails : s.sendFails) = true;
  return s;
}

// A watcher over feed and sender on clock, its watermark a second before t0.
Watcher watcher(MemoryFeed& feed, Recorder& sender, const Clock* clock, const GateConfig& cfg, bool enabled,
                Duration every = Duration()) {
  WatcherConfig wc;
  wc.feed = &feed;
  wc.send = &sender;
  wc.gate = std::make_unique<Gate>(cfg);
  wc.enabled = enabled;
  wc.since = (clock ? clock->Now() : Time::Now()) - 1s;
  wc.clock = clock;
  wc.every = every;
  return Watcher(std::move(wc));
}

std::string title(const std::string& domain) {
  return domain + " is blocked / Open Brisel to change this.";
}

TEST(Watcher, GateCases) {
  std::vector<Step> tenInTen;
  std::vector<std::string> firstTen;
  for (int i = 0; i < 11; i++) {
    const std::string d = "site" + std::to_string(i) + ".example";
    tenInTen.push_back(block(9 * i, d));
    if (i < 10) firstTen.push_back(title(d));
  }
  tenInTen.push_back(block(599, "late.example"));   // the oldest is 599 s old
  tenInTen.push_back(block(600, "later.example"));  // and now 600 s
  firstTen.push_back(title("later.example"));

  struct Case {
    std::string name;
    std::vector<std::string> groups;  // the settings' groups; empty: default
    bool enabled = true;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"two subdomains of one site 10 s apart", {}, true,
       {block(0, "a.example.co.uk"), block(10, "b.example.co.uk")},
       {title("a.example.co.uk")}},
      {"capitals and a trailing dot are the same site; exactly 60 s later it is announced again", {}, true,
       {block(0, "Example.COM."), block(30, "example.com"), block(60, "example.com")},
       {title("Example.COM."), title("example.com")}},
      {"a site turned away by the quiet gap is not remembered", {}, true,
       {block(0, "one.example"), block(5, "two.example"), block(20, "two.example")},
       {title("one.example"), title("two.example")}},
      {"a notice exactly 8 s after the last is shown", {}, true,
       {block(0, "one.example"), block(8, "two.example")},
       {title("one.example"), title("two.example")}},
      {"ten in ten minutes, then again once the oldest is 10 minutes old", {}, true, tenInTen, firstTen},
      {"ads are silent by default; the own list is announced", {}, true,
       {block(0, "ads.example", "ads"), block(10, "own.example", "")},
       {title("own.example")}},
      {"groups in the settings are trimmed and lower-cased", {"  Ads "}, true,
       {block(0, "ads.example", "ads"), block(10, "adult.example")},
       {title("ads.example")}},
      {"an empty domain is refused", {}, true,
       {block(0, ""), block(1, " . "), block(2, "real.example")},
       {title("real.example")}},
      {"while off the watermark moves, so switching on replays nothing; the old history goes", {}, false,
       {block(0, "x.example"), switchOn(10), block(20, "x.example")},
       {title("x.example")}},
      {"a feed error keeps the watermark, so the block comes at the next poll", {}, true,
       {failing(block(0, "a.example"), true), poll(3)},
       {title("a.example")}},
      {"a notice the panel could not show still counts for the cooldown", {}, true,
       {failing(block(0, "a.example"), false), block(30, "a.example")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFeed feed;
    Recorder sender;
    testsupport::FakeClock clock(t0);
    GateConfig cfg;
    cfg.groups = c.groups;
    Watcher w = watcher(feed, sender, &clock, cfg, c.enabled);
    for (const Step& s : c.steps) {
      const Time at = t0 + std::chrono::seconds(s.at);
      clock.Set(at);
      if (s.domain) feed.events.push_back({at, *s.domain, "", s.group});
      if (s.turn) w.Configure(*s.turn, cfg);
      feed.fail = s.feedFails;
      sender.fail = s.sendFails;
      w.Poll(Context::Background());
      if (s.domain && !s.feedFails) {
        EXPECT_EQ(w.Since(), at);
      }
    }
    EXPECT_EQ(sender.Shown(), c.want);
  }
}

TEST(Message, Wording) {
  struct Case {
    Event e;
    std::string title, body;
  };
  const Case cases[] = {
      {{t0, "casino.example", "Gambling", "gambling"}, "casino.example is blocked",
       "Matched the Gambling blocklist. Open Brisel to change this."},
      {{t0, "mine.example", "", ""}, "mine.example is blocked", "Open Brisel to change this."},
      {{t0, "", "x", ""}, "A site is blocked", "Matched the x blocklist. Open Brisel to change this."},
  };
  for (const Case& c : cases) {
    auto [title, body] = Message(c.e);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
  }
}

TEST(Watcher, RunPollsUntilCancelled) {
  MemoryFeed feed;
  Recorder sender;
  Watcher w = watcher(feed, sender, nullptr, GateConfig(), true, 20ms);
  {
    std::lock_guard lock(feed.mu);
    feed.events.push_back({Time::Now(), "adult.example", "Adult", "adult"});
  }
  Context ctx = Context::WithCancel(Context::Background());
  std::thread t([&] { w.Run(ctx); });
  EXPECT_TRUE(testsupport::Eventually([&] { return sender.Shown().size() == 1; }));
  ctx.Cancel();
  t.join();
  EXPECT_EQ(sender.Shown(), std::vector<std::string>{
                                "adult.example is blocked / Matched the Adult blocklist. Open Brisel to change this."});
}

}  // namespace
}  // namespace brisel::notify
