// Under the unblock delay, a command's change that takes protection away
// waits as the pending change: the settings file never holds it, not even
// for a moment (a reader watches the file while the built program runs),
// and the pending change holds it until it lands.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/config/pending.h"

namespace brisel::svc::testing {
namespace {

class HeldCommands : public CommandTest {};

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config seeded = withPassword();
    seeded.Protection.UnblockDelay = Hour;
    seeded.Filtering.Block = {"held.test"};
    seeded.Filtering.Groups = {"ads", "tracking"};
    config::Plan work;
    work.ID = "work";
    work.Name = "Work";
    work.On = true;
    work.When = "always";
    work.Sites = {"social.test"};
    seeded.Plans = {work};
    save(seeded);
    ASSERT_TRUE(config::RemovePending(config::PendingPath(settings_)));
    const std::string before = fileText(settings_);

    std::atomic<bool> done{false}, touched{false};
    std::thread reader([&] {
      while (!done.load()) {
        if (fileText(settings_) != before) touched = true;
        std::this_thread::yield();
      }
    });
    auto r = run(c.args);
    done = true;
    reader.join();

    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_FALSE(touched.load()) << "the file held the change for a moment";
    EXPECT_EQ(fileText(settings_), before);
    auto pending = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(pending) << pending.error().Message();
    EXPECT_TRUE(c.waits(pending->Settings));
    EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Hour);
  }
}

}  // namespace
}  // namespace brisel::svc::testing
