#include "internal/config/pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/config/testing_config.h"
#include "internal/config/weaken.h"

namespace brisel::config {
namespace {

using testing::kNow;
using testing::noEdit;
using Edit = std::function<void(Config&)>;
using Reasons = std::vector<std::string>;

const Partner kSam{"Sam", "0123456789abcdef", Time()};

Config withPartner() {
  Config c = Default();
  c.Protection.Partner = kSam;
  return c;
}

TEST(Hold, Lengths) {
  struct Case {
    const char* name;
    Edit before;
    Edit after;
    Duration want;
    Duration want_agreed;
  };
  const Case cases[] = {
      {"ordinary weakening edit", noEdit, [](Config& c) { c.Filtering.Allow = {"a.example"}; },
       Hour * 24, Hour * 24},
      {"partner removed", [](Config& c) { c.Protection.Partner = kSam; },
       [](Config& c) { c.Protection.Partner = Partner{}; }, Hour * 168, Hour * 24},
      {"partner replaced", [](Config& c) { c.Protection.Partner = kSam; },
       [](Config& c) {
         c.Protection.Partner = {"Alex", "fedcba9876543210", Time()};
       },
       Hour * 168, Hour * 24},
      {"partner renamed with the same key", [](Config& c) { c.Protection.Partner = kSam; },
       [](Config& c) { c.Protection.Partner.Name = "Samuel"; }, Hour * 24, Hour * 24},
      {"hard moment with 30 hours left",
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour * 30; },
       [](Config& c) { c.Filtering.Allow = {"a.example"}; }, Hour * 30, Hour * 30},
      {"hard moment and the partner goes",
       [](Config& c) {
         c.Protection.HardMomentUntil = kNow + Hour * 30;
         c.Protection.Partner = kSam;
       },
       [](Config& c) { c.Protection.Partner = Partner{}; }, Hour * 168, Hour * 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config before = Default();
    c.before(before);
    Config after = before;
    c.after(after);
    EXPECT_EQ(Hold(before, after, Hour * 24, kNow), c.want);
    EXPECT_EQ(HoldAgreed(before, Hour * 24, kNow), c.want_agreed);
  }
}

// However the edit switches a running hard moment off (cleared, moved into
// the past, moved beyond 48 hours), it weakens protection and is held for
// the time the moment had left, with or without an unblock delay.
TEST(Hold, EndingARunningHardMomentWaitsForItsEnd) {
  struct Case {
    const char* name;
    Time new_end;
  };
  const Case cases[] = {
      {"cleared", Time()},
      {"moved into the past", kNow - Hour},
      {"moved more than 48 hours ahead", kNow + Hour * 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config before = Default();
    before.Protection.HardMomentUntil = kNow + Hour * 30;
    Config after = before;
    after.Protection.HardMomentUntil = c.new_end;
    Change change = NewChange(before, after, kNow);
    EXPECT_FALSE(change.Weakens.empty());
    EXPECT_TRUE(NeedsKey(before, after, kNow));
    EXPECT_EQ(Hold(before, after, Duration(), kNow), Hour * 30);
    EXPECT_EQ(Hold(before, after, Hour * 24, kNow), Hour * 30);
  }
}

TEST(Hold, NoDelayNoHold) {
  Config before = Default();
  Config after = before;
  after.Filtering.Allow = {"a.example"};
  EXPECT_EQ(Hold(before, after, Duration(), kNow), Duration());
}

TEST(NeedsKey, OnlyWhatWeakensBesidesThePartner) {
  struct Case {
    const char* name;
    Edit before;
    Edit after;
    bool want;
  };
  const Case cases[] = {
      {"partner removed alone", [](Config& c) { c.Protection.Partner = kSam; },
       [](Config& c) { c.Protection.Partner = Partner{}; }, false},
      {"partner removed and a group off",
       [](Config& c) {
         c.Protection.Partner = kSam;
         c.Filtering.Groups = {"ads", "adult"};
       },
       [](Config& c) {
         c.Protection.Partner = Partner{};
         c.Filtering.Groups = {"ads"};
       },
       true},
      {"a group off without a partner",
       [](Config& c) {
         c.Filtering.Groups = {"ads", "adult"};
       },
       [](Config& c) { c.Filtering.Groups = {"ads"}; }, true},
      {"a tightening edit", noEdit, [](Config& c) { c.Filtering.Block = {"x.example"}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config before = Default();
    c.before(before);
    Config after = before;
    c.after(after);
    EXPECT_EQ(NeedsKey(before, after, kNow), c.want);
  }
}

TEST(Merge, ListsAreWholeLeaves) {
  struct Case {
    const char* name;
    std::vector<std::string> base, current, target, want;
  };
  const Case cases[] = {
      {"target emptied the list", {"ads"}, {"ads", "social"}, {}, {}},
      {"target left the list", {"ads"}, {"ads", "social"}, {"ads"}, {"ads", "social"}},
      {"target changed the list", {"ads"}, {"ads", "social"}, {"adult"}, {"adult"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config base = Default(), current = Default(), target = Default();
    base.Filtering.Groups = c.base;
    current.Filtering.Groups = c.current;
    target.Filtering.Groups = c.target;
    EXPECT_EQ(Merge(base, current, target).Filtering.Groups, c.want);
  }
}

TEST(Merge, AbsentListDiffersFromEmpty) {
  Config base = Default();
  base.Filtering.Block = NullableList<std::string>::Empty();
  Config current = base;
  current.Filtering.Block = {"x.example"};
  Config target = base;
  target.Filtering.Block.MarkAbsent();
  Config got = Merge(base, current, target);
  EXPECT_TRUE(got.Filtering.Block.Absent()) << "target's absent list replaced the empty one";
}

TEST(Merge, SectionsMergeFieldByField) {
  Config base = withPartner();
  base.Protection.UnblockDelay = Hour;
  Config current = base;
  current.Listener.Port = 5353;
  current.Protection.Partner.Name = "Samuel";
  current.Protection.Pauses.PerDay = 3;
  current.Focus.Session.Rounds = 4;
  Config target = base;
  target.Listener.CacheSizeBytes = 0;
  target.Protection.Partner.Key = "fedcba9876543210";
  target.Protection.Pauses.MaxMinutes = 30;
  target.Focus.Session.Work = Minute * 25;
  target.SetupAt = kNow;

  Config got = Merge(base, current, target);

  EXPECT_EQ(got.Listener.Port, 5353);
  EXPECT_EQ(got.Listener.CacheSizeBytes, 0);
  EXPECT_EQ(got.Protection.Partner.Name, "Samuel");
  EXPECT_EQ(got.Protection.Partner.Key, "fedcba9876543210");
  EXPECT_EQ(got.Protection.Pauses, (PauseLimits{3, 30}));
  EXPECT_EQ(got.Protection.UnblockDelay, Hour);
  EXPECT_EQ(got.Focus.Session.Rounds, 4);
  EXPECT_EQ(got.Focus.Session.Work, Minute * 25);
  EXPECT_EQ(got.SetupAt, kNow);
}

// A target that changes a value in every section carries each change
// through either merge, so no field of either walk is forgotten.
TEST(Merge, EverySectionReachesTheResult) {
  const Config base = Default();
  Config target = base;
  target.Version = 2;
  target.Upstream.Timeout = Second * 9;
  target.Upstream.Bootstrap = {"192.0.2.53"};
  target.Listener.Address = "127.0.0.2";
  target.Filtering.RefreshInterval = Hour;
  target.SafeSearch.YouTube = "strict";
  target.Plans = {Plan{"p", "P", true, {"adult"}, {}, {}, "always", {}}};
  target.Statistics.MaxRows = 7;
  target.Usage.Keep = Hour * 200;
  target.SystemDNS.HealthInterval = Second * 20;
  target.Browsers.SafeBrowsing = true;
  target.Hosts.Revert = true;
  target.Notify.Groups = {"custom"};
  target.Egress.AllowLAN = true;
  target.Apps.ConfirmRecoveryTools = true;
  target.Paths.Enabled = false;
  target.Limits.Enabled = false;
  target.Focus.Groups = {"social"};
  target.Extensions.WatchInterval = Minute;
  target.Lock.SweepInterval = Second * 7;
  target.PageFilter.Enabled = !base.PageFilter.Enabled;
  target.WebFilter.NoiseExcept = {"a.example"};
  target.Protection.HardMomentUntil = kNow;
  target.RemoteAccess.Block = true;
  target.FakeSite.NewSiteDays = 9;
  target.SetupAt = kNow;
  using MergeFn = Config (*)(const Config&, const Config&, const Config&);
  const std::pair<const char*, MergeFn> merges[] = {{"whole lists", &Merge}, {"entry by entry", &MergeEntries}};
  for (const auto& [name, merge] : merges) {
    SCOPED_TRACE(name);
    EXPECT_EQ(merge(base, base, target), target);
    EXPECT_EQ(merge(base, target, base), target) << "untouched by target: current's values";
  }
}

Change changeOf(const Config& before, const Config& after) {
  return NewChange(before, after, kNow);
}

PendingChange pendingOf(const Config& before, const Config& after, Time requested, Duration hold) {
  PendingChange p;
  p.RequestedAt = requested;
  p.ApplyAfter = requested + hold;
  p.Reasons = Weakens(before, after, kNow);
  p.Settings = after;
  p.Base = before;
  return p;
}

TEST(Fold, RepeatedReasonsKeepTheTimes) {
  Config before = Default();
  Config first = before;
  first.Filtering.Allow = {"a.example"};
  const Time requested = kNow - Hour;
  PendingChange p = pendingOf(before, first, requested, Hour * 24);

  Config current = before;  // the settings file was put back
  current.Listener.Port = 5353;
  Config edit = current;
  edit.Filtering.Allow = {"a.example"};
  PendingChange got = p.Fold(changeOf(current, edit), kNow, Hour * 24);

  EXPECT_EQ(got.RequestedAt, requested);
  EXPECT_EQ(got.ApplyAfter, requested + Hour * 24);
  EXPECT_EQ(got.Reasons, p.Reasons);
  EXPECT_EQ(got.Base, before);
  EXPECT_EQ(got.Settings.Filtering.Allow, std::vector<std::string>{"a.example"});
  EXPECT_EQ(got.Settings.Listener.Port, 53) << "only what the new edit changed is taken from it";
}

TEST(Fold, NewReasonRestartsTheWait) {
  Config before = Default();
  Config first = before;
  first.Filtering.Allow = {"a.example"};
  PendingChange p = pendingOf(before, first, kNow - Hour * 20, Hour * 24);

  Config edit = before;
  edit.Filtering.Block = NullableList<std::string>::Empty();
  edit.Filtering.Enabled = false;
  PendingChange got = p.Fold(changeOf(before, edit), kNow, Hour * 24);

  EXPECT_EQ(got.RequestedAt, kNow);
  EXPECT_EQ(got.ApplyAfter, kNow + Hour * 24);
  EXPECT_EQ(got.Reasons, (Reasons{"\"a.example\" added to the allowlist", "filtering turned off"}));
  EXPECT_FALSE(got.Settings.Filtering.Enabled);
  EXPECT_EQ(got.Settings.Filtering.Allow, std::vector<std::string>{"a.example"});
}

// Regression: folding an ordinary edit into a waiting partner removal used to
// set the apply time to now plus the ordinary delay, releasing the partner
// after one day instead of seven.
TEST(Fold, NeverDueEarlierThanTheChangeItAbsorbed) {
  Config before = withPartner();
  before.Protection.UnblockDelay = Hour * 24;
  Config removal = before;
  removal.Protection.Partner = Partner{};
  const Duration removal_hold = Hold(before, removal, before.Protection.UnblockDelay, kNow);
  ASSERT_EQ(removal_hold, Hour * 168);
  PendingChange p = pendingOf(before, removal, kNow, removal_hold);
  const Time released = p.ApplyAfter;

  struct Case {
    const char* name;
    Time at;
    Duration hold;
    Time want_apply_after;
  };
  const Case cases[] = {
      {"an ordinary edit a minute later", kNow + Minute, Hour * 24, released},
      {"an ordinary edit six days later", kNow + Hour * 144, Hour * 24, released},
      {"a longer hold moves it later", kNow + Hour * 150, Hour * 24, kNow + Hour * 174},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config edit = before;
    edit.Filtering.Allow = {"a.example"};
    Change ch = NewChange(before, edit, c.at);
    ASSERT_EQ(ch.Weakens, Reasons{"\"a.example\" added to the allowlist"});
    PendingChange got = p.Fold(ch, c.at, c.hold);
    EXPECT_EQ(got.RequestedAt, c.at);
    EXPECT_EQ(got.ApplyAfter, c.want_apply_after);
    EXPECT_FALSE(got.Settings.Protection.Partner.Set()) << "the removal still waits";
    EXPECT_FALSE(got.Due(released - Second));
  }
}

TEST(WithoutPartnerRemoval, TakesOnlyThePartnerOut) {
  Config before = withPartner();
  Config after = before;
  after.Protection.Partner = Partner{};
  after.Filtering.Allow = {"a.example"};

  struct Case {
    const char* name;
    bool with_base;
    Reasons extra;
    Reasons want;
    bool want_empty;
    Partner want_partner;
  };
  const Case cases[] = {
      {"with a base the partner comes back from it",
       true,
       {},
       {"\"a.example\" added to the allowlist"},
       false,
       kSam},
      {"without a base the partner is cleared",
       false,
       {},
       {"\"a.example\" added to the allowlist"},
       false,
       Partner{}},
      {"older partner reasons go too",
       true,
       {"the accountability partner Alex replaced by Sam"},
       {"\"a.example\" added to the allowlist"},
       false,
       kSam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingChange p = pendingOf(before, after, kNow, Hour * 168);
    for (const std::string& r : c.extra) p.Reasons.push_back(r);
    if (!c.with_base) p.Base = Config{};
    auto [got, empty] = p.WithoutPartnerRemoval();
    EXPECT_EQ(got.Reasons, c.want);
    EXPECT_EQ(empty, c.want_empty);
    EXPECT_EQ(got.Settings.Protection.Partner, c.want_partner);
    EXPECT_EQ(got.Settings.Filtering.Allow, std::vector<std::string>{"a.example"});
    EXPECT_EQ(got.ApplyAfter, p.ApplyAfter);
  }
}

TEST(WithoutPartnerRemoval, NothingLeftReportsEmpty) {
  Config before = withPartner();
  Config after = before;
  after.Protection.Partner = Partner{};
  PendingChange p = pendingOf(before, after, kNow, Hour * 168);
  ASSERT_EQ(p.Reasons.size(), 1u);
  auto [got, empty] = p.WithoutPartnerRemoval();
  EXPECT_TRUE(empty);
  EXPECT_TRUE(got.Reasons.empty());
}

TEST(PendingChange, DeltaMergesOverTheSettingsInForce) {
  Config base = Default();
  Config waiting = base;
  waiting.Filtering.Groups = {"ads"};
  Config current = base;
  current.Listener.Port = 5353;
  current.Filtering.Block = {"x.example"};

  PendingChange p;
  p.Settings = waiting;
  p.Base = base;
  ASSERT_TRUE(p.HasBase());
  Config got = p.Delta(current);
  EXPECT_EQ(got.Filtering.Groups, std::vector<std::string>{"ads"});
  EXPECT_EQ(got.Listener.Port, 5353);
  EXPECT_EQ(got.Filtering.Block, std::vector<std::string>{"x.example"});

  p.Base = Config{};
  EXPECT_FALSE(p.HasBase());
  EXPECT_EQ(p.Delta(current), waiting) << "without a base the settings apply whole";
}

TEST(PendingChange, RemainingAndDue) {
  PendingChange p;
  p.ApplyAfter = kNow;
  struct Case {
    const char* name;
    Time now;
    Duration want;
    bool due;
  };
  const Case cases[] = {
      {"a second and a half before rounds up", kNow - Millisecond * 1500, Second * 2, false},
      {"1.4 seconds before rounds down", kNow - Millisecond * 1400, Second, false},
      {"a day before", kNow - Hour * 24, Hour * 24, false},
      {"at the time", kNow, Duration(), true},
      {"after it", kNow + Hour, Duration(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.Remaining(c.now), c.want);
    EXPECT_EQ(p.Due(c.now), c.due);
  }
}

TEST(PendingChange, Describe) {
  PendingChange p;
  p.RequestedAt = kNow;
  p.ApplyAfter = kNow + Hour * 24;
  p.Reasons = {"filtering turned off", "\"a.example\" added to the allowlist"};
  const std::string reasons =
      "\nIt weakens protection in these ways:\n"
      "  - filtering turned off\n"
      "  - \"a.example\" added to the allowlist\n";
  EXPECT_EQ(p.Describe(kNow + Second), "A settings change is waiting 23h59m59s (requested " +
                                           kNow.RFC3339Seconds() + ", applies " +
                                           (kNow + Hour * 24).RFC3339Seconds() + ").\n" + reasons);
  EXPECT_EQ(p.Describe(kNow + Hour * 24),
            "A settings change is due and will be applied shortly.\n" + reasons);
}

// The times are told in the zone they were written with, whatever the
// machine's: a change requested from a file in +05:00 reads as +05:00.
TEST(PendingChange, DescribeTellsTheZoneTheTimesCarry) {
  PendingChange p;
  p.RequestedAt = Time::ParseRFC3339("2027-01-15T13:00:00.75+05:00").value();
  p.ApplyAfter = Time::ParseRFC3339("2027-01-16T04:30:00-03:30").value();
  p.Reasons = {"filtering turned off"};
  EXPECT_EQ(p.Describe(p.RequestedAt),
            "A settings change is waiting 23h59m59s (requested 2027-01-15T13:00:00+05:00, applies "
            "2027-01-16T04:30:00-03:30).\n\nIt weakens protection in these ways:\n  - filtering turned off\n");
}

TEST(PendingChange, PendingPathIsBesideTheSettings) {
  EXPECT_EQ(PendingPath("/data/Brisel/settings.json"), "/data/Brisel/pending-change.json");
}

class PendingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisel-pending-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string path() const { return dir_ + "/pending-change.json"; }
  std::string dir_;
};

TEST_F(PendingFile, SavedAndLoadedBack) {
  Config before = Default();
  Config after = before;
  after.Filtering.Allow = {"a.example"};
  PendingChange p = pendingOf(before, after, kNow + Millisecond * 250, Hour * 24);
  const std::string nested = dir_ + "/sub/pending-change.json";
  ASSERT_TRUE(SavePending(nested, p));

  auto text = ReadFile(nested);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '\n');
  EXPECT_NE(text->substr(text->size() - 2), "\n\n");
  EXPECT_EQ(text->rfind("{\n  \"requested_at\": ", 0), 0u) << *text;
  auto j = ParseJSON(*text);
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"requested_at", "apply_after", "reasons", "settings",
                                            "base"}));

  auto got = LoadPending(nested);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->RequestedAt, p.RequestedAt);
  EXPECT_EQ(got->ApplyAfter, p.ApplyAfter);
  EXPECT_EQ(got->Reasons, p.Reasons);
  EXPECT_EQ(got->Settings, p.Settings);
  EXPECT_EQ(got->Base, p.Base);
  EXPECT_TRUE(got->HasBase());

  ASSERT_TRUE(RemovePending(nested));
  EXPECT_FALSE(FileExists(nested));
  EXPECT_TRUE(RemovePending(nested)) << "a file already gone counts as deleted";
}

TEST_F(PendingFile, LoadFailures) {
  Config settings = Default();
  Json valid = ToJSON(settings);
  Json invalid = valid;
  invalid["version"] = 2;
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"garbled", "{\"settings\": ", "parsing pending change \"" + path() + "\": "},
      {"wrong type", "{\"reasons\": 3}", "parsing pending change \"" + path() + "\": "},
      {"invalid settings", CompactJSON(Json{{"settings", invalid}}),
       "pending change holds invalid settings: settings version is 2, want 1"},
      {"no settings at all", "{}", "pending change holds invalid settings: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(path(), c.content));
    auto got = LoadPending(path());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().rfind(c.want_prefix, 0), 0u) << got.error().Message();
    EXPECT_FALSE(Is(got.error(), ErrNoPending));
  }
}

// A file as the earlier writer left it (the indented text and a new line,
// written without a lock) loads, and a save writes those same bytes.
TEST_F(PendingFile, AFileWrittenBeforeTheLockLoadsAndIsWrittenTheSame) {
  Config before = Default();
  Config after = before;
  after.Filtering.Allow = {"a.example"};
  PendingChange p = pendingOf(before, after, kNow, Hour);
  const std::string earlier = IndentJSON(ToJSON(p));
  ASSERT_TRUE(WriteFileAtomic(path(), earlier));
  auto got = LoadPending(path());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Settings, after);
  EXPECT_EQ(got->Base, before);
  ASSERT_TRUE(SavePending(path(), *got));
  EXPECT_EQ(ReadFile(path()).value_or(""), earlier);
}

// A writer about to fold into a damaged change keeps the damaged file
// aside, says where, and finds no change waiting afterwards; a missing or
// sound file is left where it is.
TEST_F(PendingFile, AWriterMovesADamagedChangeAside) {
  Json invalid = ToJSON(Default());
  invalid["version"] = 2;
  const std::string garbled = "{\"settings\": ";
  for (const std::string& damaged : {garbled, CompactJSON(Json{{"settings", invalid}})}) {
    SCOPED_TRACE(damaged.substr(0, 20));
    ASSERT_TRUE(WriteFileAtomic(path(), damaged));
    auto read = LoadPending(path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(Is(read.error(), ErrPendingDamaged)) << read.error().Message();
    EXPECT_TRUE(FileExists(path())) << "a reader leaves the file";

    auto got = LoadPendingToChange(path());
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrPendingDamaged));
    EXPECT_TRUE(got.error().Message().ends_with("; it was moved aside to \"" + path() + ".damaged\""))
        << got.error().Message();
    EXPECT_FALSE(FileExists(path()));
    EXPECT_EQ(ReadFile(path() + ".damaged").value_or(""), damaged);
    EXPECT_TRUE(Is(LoadPendingToChange(path()).error(), ErrNoPending));
  }
  PendingChange p = pendingOf(Default(), Default(), kNow, Hour);
  ASSERT_TRUE(SavePending(path(), p));
  EXPECT_TRUE(LoadPendingToChange(path()));
  EXPECT_TRUE(FileExists(path()));
}

TEST_F(PendingFile, MissingIsNoPending) {
  auto got = LoadPending(path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrNoPending));
  EXPECT_EQ(got.error().Message(), "no pending settings change");
}

TEST_F(PendingFile, UnreadableIsAReadError) {
  ASSERT_EQ(mkdir(path().c_str(), 0755), 0);
  auto got = LoadPending(path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("reading pending change: ", 0), 0u)
      << got.error().Message();
}

TEST_F(PendingFile, WithoutBaseAppliesWhole) {
  Config waiting = Default();
  waiting.Filtering.Groups = {"ads"};
  Json j = {{"requested_at", kNow.RFC3339()},
            {"apply_after", kNow.RFC3339()},
            {"reasons", Json::array({"blocklist group \"tracking\" removed"})},
            {"settings", ToJSON(waiting)},
            {"unknown", true}};
  ASSERT_TRUE(WriteFileAtomic(path(), IndentJSON(j)));
  auto got = LoadPending(path());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->HasBase());
  Config current = Default();
  current.Listener.Port = 5353;
  EXPECT_EQ(got->Delta(current), waiting);
}

TEST(ImportRequest, Encode) {
  struct Case {
    const char* name;
    std::string password;
    std::string partner_key;
    std::vector<std::string> want_keys;
  };
  const Case cases[] = {
      {"settings alone", "", "", {"settings"}},
      {"password and partner key",
       "123456",
       "{\"id\":\"0123456789abcdef\",\"key\":\"x\"}",
       {"password", "settings", "partner_key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRequest req{c.password, Default(), c.partner_key};
    auto text = req.Encode();
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(text->back(), '\n');
    EXPECT_EQ(text->rfind("{\n  \"", 0), 0u);
    auto j = ParseJSON(*text);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.want_keys);

    auto back = DecodeImportRequest(*text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Password, c.password);
    EXPECT_EQ(back->Settings, req.Settings);
    if (!c.partner_key.empty()) {
      EXPECT_EQ(*ParseJSON(back->PartnerKey), *ParseJSON(c.partner_key))
          << "passed through unchanged";
    }
  }
}

// The stored record an edit started from travels with it, so the engine
// keeps what was saved since.
TEST(ImportRequest, Base) {
  Config base = Default();
  base.Filtering.Block.push_back("old.example");
  ImportRequest req{"", Default(), "", base};
  auto text = req.Encode();
  ASSERT_TRUE(text) << text.error().Message();
  auto back = DecodeImportRequest(*text);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_TRUE(back->Base);
  EXPECT_EQ(*back->Base, base);
  auto none = DecodeImportRequest(ImportRequest{"", Default(), ""}.Encode().value());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Base);
  auto bad = DecodeImportRequest(CompactJSON(Json{{"settings", ToJSON(Default())}, {"base", 3}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "parsing import request: base: want an object");
}

TEST(ImportRequest, Refusals) {
  ImportRequest bad_key{"", Default(), "{not json"};
  auto text = bad_key.Encode();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message().rfind("encoding request: ", 0), 0u);

  struct Case {
    const char* name;
    std::string text;
    std::string want_prefix;
  };
  Json invalid = ToJSON(Default());
  invalid["listener"]["port"] = 0;
  const std::vector<Case> cases = {
      {"no settings key", "{\"password\": \"x\"}", "import request has no settings"},
      {"garbled", "{", "parsing import request: "},
      {"invalid settings", CompactJSON(Json{{"settings", invalid}}),
       "import request holds invalid settings: listener.port must be set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeImportRequest(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().rfind(c.want_prefix, 0), 0u) << got.error().Message();
  }
}

TEST(ImportRequest, SettingsReadOverTheDefaults) {
  auto got = DecodeImportRequest("{\"settings\": {\"version\": 1}}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Settings, Default());
}

}  // namespace
}  // namespace brisel::config
