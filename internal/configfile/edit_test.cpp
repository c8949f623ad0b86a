// The settings transaction's answers: written, held with its wait, needs a
// secret, refused with the reason; a dry run writes nothing.
#include "internal/configfile/edit.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"

namespace brisel::config {
namespace {

TEST(Edit, OneTypedAnswer) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  static const std::string hash = guard::NewHash("correct horse").value().Text();
  struct Case {
    std::string name;
    std::function<void(Config&)> stored, edit;
    std::string secret;
    bool dry_run;
    EditOutcome want;
    Duration hold;
    std::string error;
  };
  auto delay = [](Config& c) { c.Protection.UnblockDelay = Hour; };
  auto guarded = [](Config& c) { c.Protection.PasswordHash = hash; };
  auto block = [](Config& c) { c.Filtering.Block = {"added.test"}; };
  auto unblock = [](Config& c) { c.Filtering.Block.clear(); };
  auto both = [&](Config& c) { delay(c); guarded(c); c.Filtering.Block = {"kept.test"}; };
  const std::vector<Case> cases = {
      {"a block is written", delay, block, "", false, EditOutcome::kWritten, Duration(), ""},
      {"a removal waits out the delay", [&](Config& c) { delay(c); c.Filtering.Block = {"a.test"}; }, unblock, "",
       false, EditOutcome::kHeld, Hour, ""},
      {"a guarded removal asks for the password", both, unblock, "", false, EditOutcome::kNeedsSecret, Hour,
       "no password is set"},
      {"a wrong password", both, unblock, "wrong one", false, EditOutcome::kWrongSecret, Hour, "incorrect password"},
      {"the dry run checks no secret and writes nothing", both, unblock, "correct horse", true,
       EditOutcome::kNeedsSecret, Hour, "no password is set"},
      {"a negative delay is refused", delay, [](Config& c) { c.Protection.UnblockDelay = -Hour * 99999; }, "", false,
       EditOutcome::kRefused, Hour, "protection.unblock_delay must not be negative, got -99999h0m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config stored = Default();
    c.stored(stored);
    ASSERT_TRUE(Save(path, stored));
    const std::string before = ReadFile(path).value();
    EditRequest r;
    r.Base = stored;
    r.Edited = stored;
    c.edit(r.Edited);
    r.Secret = c.secret;
    r.Now = Time::Now();
    r.DryRun = c.dry_run;
    const EditAnswer a = Edit(path, r);
    EXPECT_EQ(a.Outcome, c.want);
    EXPECT_EQ(a.Hold, c.hold);
    EXPECT_EQ(a.Result ? "" : a.Result.error().Message(), c.error);
    const bool written = a.Done() && !c.dry_run;
    EXPECT_EQ(ReadFile(path).value() != before, written);
  }
}

}  // namespace
}  // namespace brisel::config
