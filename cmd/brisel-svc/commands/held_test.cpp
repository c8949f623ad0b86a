// Under the unblock delay, a command's change that takes protection away
// waits as the pending change: the settings file never holds it, not even
// for a moment (a reader watches the file while the built program runs),
// and the pending change holds it until it lands.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "cmd/brisel-svc/commands/output.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/winsvc/control.h"

namespace brisel::svc::testing {
namespace {

class HeldCommands : public CommandTest {
 protected:
  // Runs the built program while a reader watches the settings file;
  // *touched says whether the file ever differed from before meanwhile.
  RunResult runWatched(std::vector<std::string> args, bool* touched) {
    const std::string before = fileText(settings_);
    std::atomic<bool> done{false}, differed{false};
    std::thread reader([&] {
      while (!done.load()) {
        if (fileText(settings_) != before) differed = true;
        std::this_thread::yield();
      }
    });
    RunResult r = run(std::move(args));
    done = true;
    reader.join();
    *touched = differed.load();
    return r;
  }
  // Moves every time in the waiting change back by d, as if it had been
  // asked for that long ago.
  void ageWaiting(Duration d) {
    const std::string path = config::PendingPath(settings_);
    Json j = Json::parse(fileText(path));
    auto back = [&](Json& at) {
      if (!at.is_string()) return;
      auto t = TimeFromJSON(at);
      ASSERT_TRUE(t) << t.error().Message();
      at = TimeToJSON(t->Add(-d));
    };
    for (const char* key : {"requested_at", "apply_after", "pause_asked_at"}) {
      if (j.contains(key)) back(j[key]);
    }
    back(j["settings"]["filtering"]["pause_until"]);
    ASSERT_TRUE(WriteFileAtomic(path, j.dump(2) + "\n"));
  }
  // Stored settings with the password, this unblock delay, the site
  // blocked, the groups ads and tracking, the plan "Work" on, and nothing
  // waiting.
  void seed(Duration delay, const std::string& site) {
    config::Config c = withPassword();
    c.Protection.UnblockDelay = delay;
    c.Filtering.Block = {site};
    c.Filtering.Groups = {"ads", "tracking"};
    config::Plan work;
    work.ID = "work";
    work.Name = "Work";
    work.On = true;
    work.When = "always";
    work.Sites = {"social.test"};
    c.Plans = {work};
    save(c);
    ASSERT_TRUE(config::RemovePending(config::PendingPath(settings_)));
  }
};

TEST_F(HeldCommands, AWeakeningEditNeverReachesTheFile) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<bool(const config::Config&)> waits;  // the pending record holds the change
  };
  const std::vector<Case> cases = {
      {"clearing the password", {"-clear-password", "-password", "correct horse"},
       [](const config::Config& c) { return c.Protection.PasswordHash.empty(); }},
      {"unblocking a site", {"-unblock-site", "held.test", "-password", "correct horse"},
       [](const config::Config& c) { return c.Filtering.Block.empty(); }},
      {"a category off", {"-category-off", "ads", "-password", "correct horse"},
       [](const config::Config& c) {
         return std::find(c.Filtering.Groups.begin(), c.Filtering.Groups.end(), "ads") == c.Filtering.Groups.end();
       }},
      {"a plan off", {"-plan-off", "Work", "-password", "correct horse"},
       [](const config::Config& c) { return !c.Plans.front().On; }},
      {"a pause", {"-pause", "10m", "-password", "correct horse"},
       [](const config::Config& c) { return !c.Filtering.PauseUntil.IsZero(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(Hour, "held.test");
    const std::string before = fileText(settings_);
    bool touched = false;
    auto r = runWatched(c.args, &touched);

    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_FALSE(touched) << "the file held the change for a moment";
    EXPECT_EQ(fileText(settings_), before);
    auto pending = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(pending) << pending.error().Message();
    EXPECT_TRUE(c.waits(pending->Settings));
    EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Hour);
  }
}

// Regression: a weakening request printed its done text ("... is no longer
// always blocked.", "Password cleared.") although it only waits, and a
// second identical request said the same again. Each says it waits, since
// when and until when, and a repeat says it is already waiting and records
// nothing new. A repeated pause of the same length (which ends a moment
// later than the first) said it took protection away again, and counted
// again against the day's pauses.
TEST_F(HeldCommands, ARepeatedRequestSaysItIsAlreadyWaiting) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string after;  // what the command says after the notice
  };
  const std::vector<Case> cases = {
      {"clearing the password", {"-clear-password", "-password", "correct horse"}, ""},
      {"unblocking a site", {"-unblock-site", "EXAMPLE.com", "-password", "correct horse"}, ""},
      {"a category off", {"-category-off", "ads", "-password", "correct horse"}, ""},
      {"a plan off", {"-plan-off", "Work", "-password", "correct horse"}, ""},
      {"a pause", {"-pause", "30m", "-password", "correct horse"},
       "That is deliberate: a pause that took effect at once would be the obvious\nway around a delay you set to stop "
       "yourself.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(Hour * 24, "example.com");
    const std::string before = fileText(settings_);
    // The notice, without what the command says after it.
    auto notice = [&](std::string out) {
      EXPECT_TRUE(out.ends_with(c.after)) << out;
      return out.substr(0, out.size() - std::min(out.size(), c.after.size()));
    };

    auto first = run(c.args);
    ASSERT_EQ(first.Code, 0) << first.Err;
    first.Out = notice(first.Out);
    auto pending = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(pending) << pending.error().Message();
    const Time now = Time::Now();
    const std::string when = "Held since " + momentWords(pending->RequestedAt, now) + ", it lands " +
                             momentWords(pending->ApplyAfter, now) + " (in ";
    EXPECT_TRUE(std::regex_match(first.Out, std::regex(testing::HeldNotice(testing::kADay)))) << first.Out;
    EXPECT_EQ(first.Out.rfind("That takes protection away, so it waits. " + when, 0), 0u) << first.Out;
    const std::string recorded = fileText(config::PendingPath(settings_));

    auto again = run(c.args);
    ASSERT_EQ(again.Code, 0) << again.Err;
    again.Out = notice(again.Out);
    EXPECT_TRUE(std::regex_match(again.Out, std::regex(testing::HeldNotice(testing::kADay, true)))) << again.Out;
    EXPECT_EQ(again.Out.rfind("That change is already waiting. " + when, 0), 0u) << again.Out;
    EXPECT_EQ(fileText(config::PendingPath(settings_)), recorded) << "nothing new is recorded";
    EXPECT_EQ(fileText(settings_), before);
    if (c.args[0] == "-clear-password") {
      EXPECT_EQ(run({"-has-password"}).Code, 5) << "the password stays until the clearing lands";
    }
  }
}

// Regression: a pause asked for again while another weakening change
// waits with it was taken for a second pause ("That takes protection away,
// so it waits." again) and counted again, so a third was refused with "no
// pauses are left today" though none had been taken. Whatever else waits,
// before the pause or after it, a repeat is the pause already waiting:
// counted once, judged against the day's pauses once, and the pending
// change keeps the pause's end. A change folded in minutes after the pause
// restarts the wait, not the pause: the repeat is still the same pause.
TEST_F(HeldCommands, ARepeatedPauseIsCountedOnceWhateverElseWaits) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> before, between;  // held changes around the first pause
    int64_t per_day;
    Duration asked_before = Duration();  // how long before the changes between the pause was asked
  };
  const std::vector<std::string> unblock = {"-unblock-site", "w.example", "-password", "correct horse"};
  const std::vector<std::string> ads_off = {"-category-off", "ads", "-password", "correct horse"};
  const std::vector<Case> cases = {
      {"nothing else waits", {}, {}, 2},
      {"a site unblocked waits", {unblock}, {}, 2},
      {"a site unblocked and a category off wait", {unblock, ads_off}, {}, 2},
      {"a site unblocked after the pause", {}, {unblock}, 2},
      {"one pause a day, a site unblocked waits", {unblock}, {}, 1},
      {"a site unblocked five minutes after the pause", {}, {unblock}, 2, Minute * 5},
      {"a site unblocked and a category off, minutes after the pause", {}, {unblock, ads_off}, 2, Minute * 5},
      {"a site unblocked before the pause, a category off minutes after", {unblock}, {ads_off}, 2, Minute * 5},
      {"one pause a day, a category off minutes after the pause", {}, {ads_off}, 1, Minute * 14},
  };
  const std::vector<std::string> pause = {"-pause", "15m", "-password", "correct horse"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(Hour, "w.example");
    config::Config limited = load();
    limited.Protection.Pauses.PerDay = c.per_day;
    save(limited);
    std::remove(JoinPath(DirName(settings_), "pauses.json").c_str());
    for (const auto& args : c.before) ASSERT_EQ(run(args).Code, 0);

    auto first = run(pause);
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(first.Out.rfind("That takes protection away, so it waits.", 0), 0u) << first.Out;
    if (c.asked_before > Duration()) ageWaiting(c.asked_before);
    for (const auto& args : c.between) ASSERT_EQ(run(args).Code, 0);
    auto waiting = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(waiting) << waiting.error().Message();
    const std::string recorded = fileText(config::PendingPath(settings_));

    for (int again = 0; again < 2; ++again) {
      auto r = run(pause);
      ASSERT_EQ(r.Code, 0) << r.Err << r.Out;
      EXPECT_EQ(r.Out.rfind("That change is already waiting.", 0), 0u) << r.Out;
      EXPECT_EQ(fileText(config::PendingPath(settings_)), recorded) << "nothing new is recorded";
    }
    auto day = config::ReadPauseLog(DirName(settings_));
    ASSERT_TRUE(day) << day.error().Message();
    EXPECT_EQ(day->Count, 1);
    auto still = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->Settings.Filtering.PauseUntil, waiting->Settings.Filtering.PauseUntil);
  }
}

// The settings flags of -service install: before the engine has run with
// the file (no last good copy) nothing in it is in force, so a flag that
// loosens it is written; once it has, the flag waits as the pending change
// and the file never holds it, as the engine's next start would refuse it.
TEST_F(HeldCommands, InstallFlagsWaitOnceTheEngineHasRun) {
  struct Case {
    std::string name;
    bool has_run;
  };
  for (const Case& c : std::vector<Case>{{"never run", false}, {"has run", true}}) {
    SCOPED_TRACE(c.name);
    config::Config seeded = config::Default();
    seeded.Protection.UnblockDelay = Hour;
    save(seeded);
    ASSERT_TRUE(config::RemovePending(config::PendingPath(settings_)));
    const std::string last_good = DirName(settings_) + "/settings.last-good.json";
    if (c.has_run) {
      ASSERT_TRUE(WriteFileAtomic(last_good, fileText(settings_)));
    } else {
      std::error_code gone;
      std::filesystem::remove(last_good, gone);
    }
    bool touched = false;
    auto r = runWatched({"-service", "install", "-upstream", "127.0.0.1:9"}, &touched);

    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(touched, !c.has_run);
    EXPECT_EQ(load().Upstream.Custom, c.has_run ? "" : "127.0.0.1:9");
    auto pending = config::LoadPending(config::PendingPath(settings_));
    EXPECT_EQ(pending.has_value(), c.has_run);
    if (pending) {
      EXPECT_EQ(pending->Settings.Upstream.Custom, "127.0.0.1:9");
    }
    ASSERT_TRUE(winsvc::Uninstall(Context::Background()));
  }
}

}  // namespace
}  // namespace brisel::svc::testing
