// The settings transaction's answers: written, held with its wait (as the
// pending change, the file untouched), needs a secret, refused with the
// reason; a dry run writes nothing.
#include "internal/configfile/edit.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/config/change.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"

namespace brisel::config {
namespace {

// Settings with an hour's unblock delay and two blocked sites, saved at
// path: removing a block is then held.
Config SavedUnderADelay(const std::string& path) {
  Config stored = Default();
  stored.Protection.UnblockDelay = Hour;
  stored.Filtering.Block = {"a.test", "b.test"};
  EXPECT_TRUE(Save(path, stored));
  return stored;
}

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
    const bool written = a.Outcome == EditOutcome::kWritten && !c.dry_run;
    EXPECT_EQ(ReadFile(path).value() != before, written);
    EXPECT_EQ(FileExists(PendingPath(path)), a.Outcome == EditOutcome::kHeld && !c.dry_run);
    ASSERT_TRUE(RemovePending(PendingPath(path)));
  }
}

// A held change waits as the pending change, recorded as the engine
// records one, and the settings file keeps every byte; a second weakening
// edit is folded into the change already waiting. A pause stays for the
// engine to count in the file.
TEST(Edit, HeldWaitsAsThePendingChange) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  const Config stored = SavedUnderADelay(path);
  const std::string before = ReadFile(path).value();
  EditRequest r;
  r.Base = stored;
  r.Edited = stored;
  r.Edited.Filtering.Block = {"b.test"};
  r.Now = Time::Now();
  const EditAnswer a = Edit(path, r);
  ASSERT_EQ(a.Outcome, EditOutcome::kHeld) << (a.Result ? "" : a.Result.error().Message());
  EXPECT_EQ(ReadFile(path).value(), before);
  auto p = LoadPending(PendingPath(path));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->RequestedAt, r.Now);
  EXPECT_EQ(p->ApplyAfter, a.HeldUntil(r.Now));
  EXPECT_EQ(p->ApplyAfter, r.Now + Hour);
  EXPECT_EQ(p->Reasons, a.Weakens);
  EXPECT_EQ(p->Settings, a.Next);
  EXPECT_EQ(p->Base, stored);

  // The second edit, made from the file as it still is, is folded in as
  // the engine folds a second weakening edit.
  r.Edited = stored;
  r.Edited.Filtering.Block = {"a.test"};
  r.Now = r.Now + Minute;
  const EditAnswer second = Edit(path, r);
  ASSERT_EQ(second.Outcome, EditOutcome::kHeld);
  EXPECT_EQ(ReadFile(path).value(), before);
  auto folded = LoadPending(PendingPath(path));
  ASSERT_TRUE(folded);
  Change c = NewChange(stored, second.Next, r.Now);
  c.Weakens = second.Weakens;
  const PendingChange want = p->Fold(c, r.Now, Hour);
  EXPECT_EQ(folded->Reasons, want.Reasons);
  EXPECT_EQ(folded->Settings, want.Settings);
  EXPECT_EQ(folded->Base, stored);
  EXPECT_EQ(folded->RequestedAt, want.RequestedAt);
  EXPECT_EQ(folded->ApplyAfter, want.ApplyAfter);

  // A pause waits too, the file untouched.
  r.Edited = stored;
  r.Edited.Filtering.PauseUntil = r.Now + Minute * 5;
  const EditAnswer pause = Edit(path, r);
  EXPECT_EQ(pause.Outcome, EditOutcome::kHeld);
  EXPECT_EQ(ReadFile(path).value(), before);
  auto paused = LoadPending(PendingPath(path));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->Settings.Filtering.PauseUntil, r.Now + Minute * 5);
}

// A held edit that meets a damaged waiting change keeps the damaged file
// aside and waits as a fresh change, rather than writing over it.
TEST(Edit, AHeldEditKeepsADamagedWaitingChangeAside) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  const Config stored = SavedUnderADelay(path);
  ASSERT_TRUE(WriteFileAtomic(PendingPath(path), "{\"reasons\": 3}"));
  EditRequest r;
  r.Base = stored;
  r.Edited = stored;
  r.Edited.Filtering.Block = {"b.test"};
  r.Now = Time::Now();
  const EditAnswer a = Edit(path, r);
  ASSERT_EQ(a.Outcome, EditOutcome::kHeld) << (a.Result ? "" : a.Result.error().Message());
  EXPECT_EQ(ReadFile(PendingPath(path) + ".damaged").value_or(""), "{\"reasons\": 3}");
  auto p = LoadPending(PendingPath(path));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Settings, a.Next);
  EXPECT_EQ(p->Reasons, a.Weakens);
}

// A pause meets the day's pause limits in the transaction: one held back
// is counted in the day's pauses (the engine never sees it in the file),
// and one past the limits is refused before it reaches the file.
TEST(Edit, HeldPausesCountAgainstTheDay) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  Config stored = Default();
  stored.Protection.UnblockDelay = Hour;
  stored.Protection.Pauses.PerDay = 1;
  ASSERT_TRUE(Save(path, stored));
  const std::string before = ReadFile(path).value();
  EditRequest r;
  r.Base = stored;
  r.Edited = stored;
  r.Now = Time::Now();
  r.Edited.Filtering.PauseUntil = r.Now + Minute * 5;
  const EditAnswer first = Edit(path, r);
  EXPECT_EQ(first.Outcome, EditOutcome::kHeld);
  auto day = ReadPauseLog(DirName(path));
  ASSERT_TRUE(day);
  EXPECT_EQ(day->Count, 1);

  ASSERT_TRUE(RemovePending(PendingPath(path)));
  r.Edited.Filtering.PauseUntil = r.Now + Minute * 10;
  const EditAnswer second = Edit(path, r);
  EXPECT_EQ(second.Outcome, EditOutcome::kRefused);
  EXPECT_EQ(ReadFile(path).value(), before);
  EXPECT_FALSE(FileExists(PendingPath(path)));
  EXPECT_EQ(ReadPauseLog(DirName(path))->Count, 1);
}

// A writer that asks first (the window's quiet save) has a change that
// weakens protection judged, named and left unwritten, with the secret the
// gate would ask for; a change that weakens nothing is written as usual.
TEST(Edit, AskFirstWritesNothingThatWeakens) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  static const std::string hash = guard::NewHash("correct horse").value().Text();
  struct Case {
    std::string name;
    std::function<void(Config&)> guard, edit;
    EditOutcome want;
    EditSecret asks;
  };
  auto none = [](Config&) {};
  auto password = [](Config& c) { c.Protection.PasswordHash = hash; };
  auto partner = [](Config& c) { c.Protection.Partner = Partner{"Sam", "0123456789abcdef", Time::Now()}; };
  auto unblock = [](Config& c) { c.Filtering.Block.clear(); };
  auto block = [](Config& c) { c.Filtering.Block.push_back("more.test"); };
  const std::vector<Case> cases = {
      {"unguarded, a removal still waits for a press", none, unblock, EditOutcome::kToConfirm, EditSecret::kNone},
      {"under a password it names the password", password, unblock, EditOutcome::kToConfirm, EditSecret::kPassword},
      {"under a partner it names their code", partner, unblock, EditOutcome::kToConfirm, EditSecret::kPartnerCode},
      {"an added block is written", password, block, EditOutcome::kWritten, EditSecret::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config stored = Default();
    stored.Filtering.Block = {"a.test"};
    stored.Protection.UnblockDelay = Hour;
    c.guard(stored);
    ASSERT_TRUE(Save(path, stored));
    const std::string before = ReadFile(path).value();
    EditRequest r;
    r.Base = stored;
    r.Edited = stored;
    c.edit(r.Edited);
    r.Now = Time::Now();
    r.AskFirst = true;
    const EditAnswer a = Edit(path, r);
    EXPECT_EQ(a.Outcome, c.want);
    EXPECT_EQ(a.Secret, c.asks);
    EXPECT_EQ(ReadFile(path).value() != before, c.want == EditOutcome::kWritten);
    EXPECT_FALSE(FileExists(PendingPath(path)));
    if (c.want == EditOutcome::kToConfirm) {
      EXPECT_EQ(a.Weakens, (std::vector<std::string>{"\"a.test\" removed from the blocklist"}));
      EXPECT_EQ(a.Hold, Hour);
    }
  }
}

}  // namespace
// The engine's own write-back is not a person's edit: under a password, a
// partner and an unblock delay it is written at once, exactly as given
// (nothing kept from the stored record), over a damaged file too; with the
// record it started from, what another writer saved since stays.
TEST(Edit, WriteBackIsNeitherGatedNorHeld) {
  platform::ScopedMachine machine;
  const std::string path = JoinPath(machine.Root(), "settings.json");
  static const std::string hash = guard::NewHash("correct horse").value().Text();
  Config guarded = Default();
  guarded.Filtering.Block = {"a.test"};
  guarded.Protection.UnblockDelay = Hour;
  guarded.Protection.PasswordHash = hash;
  guarded.Protection.Partner = Partner{"Sam", "0123456789abcdef", Time::Now()};
  Config in_force = Default();
  in_force.Filtering.Block = {"in-force.test"};
  Config since = guarded;  // another writer's block added after the engine read guarded
  since.Filtering.Block.push_back("since.test");
  Config loosened = guarded;  // the engine's change from guarded: no delay, no password
  loosened.Protection.UnblockDelay = Duration();
  loosened.Protection.PasswordHash.clear();
  Config merged = since;
  merged.Protection.UnblockDelay = Duration();
  merged.Protection.PasswordHash.clear();
  struct Case {
    std::string name;
    std::string stored;  // the file's text before
    std::optional<Config> base;
    Config edited, want;
  };
  const std::vector<Case> cases = {
      {"put back whole", Encode(guarded).value(), std::nullopt, in_force, in_force},
      {"over a damaged file", "{ not json", std::nullopt, in_force, in_force},
      {"laid over what was saved since", Encode(since).value(), guarded, loosened, merged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(path, c.stored));
    EditRequest r;
    r.Base = c.base;
    r.Edited = c.edited;
    r.Now = Time::Now();
    r.WriteBack = true;
    const EditAnswer a = Edit(path, r);
    ASSERT_EQ(a.Outcome, EditOutcome::kWritten) << (a.Result ? "" : a.Result.error().Message());
    EXPECT_EQ(a.Hold, Duration());
    EXPECT_EQ(a.Next, c.want);
    EXPECT_FALSE(FileExists(PendingPath(path)));
    Config on_disk;
    ASSERT_TRUE(Load(path, &on_disk));
    EXPECT_EQ(on_disk, a.Next);
  }
}

}  // namespace brisel::config
