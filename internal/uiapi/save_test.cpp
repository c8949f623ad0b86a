// The save road and the questions before it: the keep steps (the password
// hash and the merge with the edit's base among them), the password or
// partner gate, a refusal for want of rights, what an edit weakens and how
// long it waits, rough words, the pending change.
#include <functional>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/guard/acl.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

using Edit = std::function<void(config::Config&)>;
constexpr char kPartnerKey[] = "0123456789abcdef";

void WithPartner(config::Config& c) { c.Protection.Partner = config::Partner{"Sam", kPartnerKey, Time::Now()}; }
void Allow(config::Config& c) { c.Filtering.Allow.push_back("allowed.example"); }
void Block(config::Config& c) { c.Filtering.Block.push_back("blocked.example"); }

partner::Key KeyOf(const std::string& id, const std::string& secret) {
  partner::Key k;
  k.ID = id;
  k.Secret = secret;
  return k;
}

config::Config Made(const Edit& e) {
  config::Config c = config::Default();
  if (e) e(c);
  return c;
}

// The record a save writes, from stored settings and an edit made from the
// defaults (the base when one is passed).
TEST(Keep, StepsAndMerge) {
  const Time now = Time::Now();
  struct Case {
    std::string name;
    Edit stored, edited;
    bool with_base;
    std::function<void(const config::Config&)> check;
  };
  const std::vector<Case> cases = {
      {"the stored partner stays when the edit drops it", WithPartner, nullptr, false,
       [](const config::Config& c) { EXPECT_EQ(c.Protection.Partner.Key, kPartnerKey); }},
      {"a partner is not added by a save", nullptr, WithPartner, false,
       [](const config::Config& c) { EXPECT_FALSE(c.Protection.Partner.Set()); }},
      {"a later stored hard-moment end stays", [&](config::Config& c) { c.Protection.HardMomentUntil = now.Add(Hour * 5); },
       [&](config::Config& c) { c.Protection.HardMomentUntil = now.Add(Hour); }, false,
       [&](const config::Config& c) { EXPECT_EQ(c.Protection.HardMomentUntil, now.Add(Hour * 5)); }},
      {"a later edited hard-moment end is saved", [&](config::Config& c) { c.Protection.HardMomentUntil = now.Add(Hour); },
       [&](config::Config& c) { c.Protection.HardMomentUntil = now.Add(Hour * 5); }, false,
       [&](const config::Config& c) { EXPECT_EQ(c.Protection.HardMomentUntil, now.Add(Hour * 5)); }},
      {"the stored hash stays against another one", [](config::Config& c) { c.Protection.PasswordHash = PasswordHash(); },
       [](config::Config& c) { c.Protection.PasswordHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$a2V5a2V5"; }, false,
       [](const config::Config& c) { EXPECT_EQ(c.Protection.PasswordHash, PasswordHash()); }},
      {"an old copy does not bring back a cleared hash", nullptr,
       [](config::Config& c) { c.Protection.PasswordHash = PasswordHash(); }, false,
       [](const config::Config& c) { EXPECT_EQ(c.Protection.PasswordHash, ""); }},
      {"with a base, a pause taken since stays", [&](config::Config& c) { c.Filtering.PauseUntil = now.Add(Hour); },
       Block, true,
       [&](const config::Config& c) {
         EXPECT_EQ(c.Filtering.PauseUntil, now.Add(Hour));
         EXPECT_EQ(c.Filtering.Block, (std::vector<std::string>{"blocked.example"}));
       }},
      {"with a base, entries added on both sides stay",
       [](config::Config& c) { c.Filtering.Block.push_back("tray.example"); }, Block, true,
       [](const config::Config& c) {
         EXPECT_EQ(c.Filtering.Block, (std::vector<std::string>{"tray.example", "blocked.example"}));
       }},
      {"without a base the edit is taken whole", [&](config::Config& c) { c.Filtering.PauseUntil = now.Add(Hour); },
       Block, false, [](const config::Config& c) { EXPECT_TRUE(c.Filtering.PauseUntil.IsZero()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config base = config::Default();
    c.check(toSave(Made(c.stored), Made(c.edited), c.with_base ? std::optional(base) : std::nullopt));
  }
}

TEST(Roughly, Words) {
  const std::vector<std::pair<Duration, std::string>> cases = {
      {Duration(0), "less than a minute"},  {-Hour, "less than a minute"},   {Second * 59, "less than a minute"},
      {Minute, "1 minute"},                 {Minute * 59 + Second * 59, "59 minutes"}, {Hour, "1 hour"},
      {Hour * 2 + Minute * 59, "2 hours"},  {Hour * 47 + Minute * 59, "47 hours"},      {Hour * 48, "2 days"},
      {Hour * 49, "2 days"},                {Hour * 24 * 7, "7 days"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(roughly(d), want) << d.String();
}

class SaveTest : public ApiTest {};

// The gate of a direct save with only a password set.
TEST_F(SaveTest, PasswordGate) {
  struct Case {
    std::string name;
    Edit edit;
    std::string password;
    const ErrorKind* want;  // null: saved
  };
  const std::vector<Case> cases = {
      {"adding protection asks nothing", Block, "", nullptr},
      {"weakening without the password", Allow, "", &partner::ErrNoPassword},
      {"weakening with a wrong password", Allow, "not the password", &guard::ErrIncorrectPassword},
      {"weakening with the password", Allow, kPassword, nullptr},
      {"a new hash without the password is not taken",
       [](config::Config& c) { c.Protection.PasswordHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$a2V5a2V5"; }, "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = config::Default();
    stored.Protection.PasswordHash = PasswordHash();
    Store(stored);
    config::Config edited = stored;
    c.edit(edited);
    Status st = Api().SaveSettings(edited, c.password);
    if (c.want) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.want)) << st.error().Message();
      EXPECT_EQ(Stored().Filtering.Allow, stored.Filtering.Allow) << "nothing written";
      continue;
    }
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(Stored().Protection.PasswordHash, PasswordHash());
  }
}

// With a partner in force only their code opens the gate: the password is
// refused and no code at all asks for one.
TEST_F(SaveTest, PartnerGate) {
  auto secret = partner::NewSecret();
  ASSERT_TRUE(secret);
  auto id = partner::ID(*secret);
  ASSERT_TRUE(id);
  config::Config stored = config::Default();
  Store(stored);
  auto wrote = partner::Write(partner::KeyPath(settings_), KeyOf(*id, *secret));
  ASSERT_TRUE(wrote) << wrote.error().Message();
  stored.Protection.PasswordHash = PasswordHash();
  stored.Protection.Partner = config::Partner{"Sam", *id, Time::Now()};
  Store(stored);
  // The key file goes into the folder the settings save made.
  ASSERT_TRUE(partner::Write(partner::KeyPath(settings_), KeyOf(*id, *secret)));
  config::Config edited = stored;
  Allow(edited);
  Status with_password = Api().SaveSettings(edited, kPassword);
  ASSERT_FALSE(with_password);
  EXPECT_TRUE(Is(with_password.error(), guard::ErrIncorrectPassword)) << with_password.error().Message();
  Status none = Api().SaveSettings(edited, "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), partner::ErrNoPassword)) << none.error().Message();
  config::Config adding = stored;
  Block(adding);
  EXPECT_TRUE(Api().SaveSettings(adding, ""));
}

// A standard user's window may not replace the administrator-only file.
TEST_F(SaveTest, ProtectedFileNeedsAdmin) {
  Store(config::Default());
  ASSERT_TRUE(guard::Protect(settings_));
  platform::script::SetIdentity(platform::script::Identity::kStandardUser, "alice");
  config::Config edited = config::Default();
  Block(edited);
  Status st = Api().SaveSettings(edited, "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNeedsAdmin));
  EXPECT_TRUE(HasPrefix(st.error().Message(), "writing settings needs administrator rights: "))
      << st.error().Message();
  EXPECT_TRUE(Stored().Filtering.Block.empty());
}

// A missing file reads as the defaults and the first save creates it.
TEST_F(SaveTest, NoFileYet) {
  auto s = Api().Settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, config::Default());
  ASSERT_TRUE(Api().Enforced());
  config::Config edited = config::Default();
  Block(edited);
  ASSERT_TRUE(Api().SaveSettings(edited, ""));
  EXPECT_EQ(Stored().Filtering.Block, edited.Filtering.Block);
}

// A negative unblock delay is refused with the field named, and the file
// keeps the delay it had.
TEST_F(SaveTest, NegativeUnblockDelayRefused) {
  config::Config c = config::Default();
  c.Protection.UnblockDelay = Hour;
  Store(c);
  config::Config edited = c;
  edited.Protection.UnblockDelay = -Hour * 99999;
  Status st = Api().SaveSettings(edited, "", c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "protection.unblock_delay must not be negative, got -99999h0m0s");
  EXPECT_EQ(Stored().Protection.UnblockDelay, Hour);
}

TEST_F(SaveTest, WeakensBy) {
  struct Case {
    std::string name;
    Edit stored, edited;
    bool weakens;
    std::string wait;
  };
  const std::vector<Case> cases = {
      {"nothing weakens", nullptr, Block, false, ""},
      {"weakening without a delay", nullptr, Allow, true, ""},
      {"weakening with a day's delay", [](config::Config& c) { c.Protection.UnblockDelay = Hour * 24; }, Allow, true,
       "24 hours"},
      {"a record without the partner keeps it", WithPartner,
       [](config::Config& c) { c.Protection.Partner = config::Partner{}; }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = Made(c.stored);
    Store(stored);
    config::Config edited = stored;
    if (c.edited) c.edited(edited);
    auto w = Api().WeakensBy(edited);
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(!w->Reasons.empty(), c.weakens);
    EXPECT_EQ(w->Wait, c.wait);
  }
}

// An edit started before a pause from the tray does not end the pause.
TEST_F(SaveTest, BaseKeepsWhatChangedSince) {
  const config::Config base = config::Default();
  config::Config stored = base;
  stored.Filtering.PauseUntil = Time::Now().Add(Hour);
  Store(stored);
  config::Config edited = base;
  Block(edited);
  auto w = Api().WeakensBy(edited, base);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Reasons.empty());
  ASSERT_TRUE(Api().SaveSettings(edited, "", base));
  EXPECT_FALSE(Stored().Filtering.PauseUntil.IsZero());
  EXPECT_EQ(Stored().Filtering.Block, edited.Filtering.Block);
}

TEST_F(SaveTest, PendingDue) {
  EXPECT_FALSE(Api().GetPending());
  config::PendingChange p;
  const Time now = Time::Now();
  p.RequestedAt = now.Add(-Hour * 2);
  p.ApplyAfter = now.Add(-Hour);
  p.Reasons = {"a reason"};
  p.Settings = config::Default();
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings_), p));
  auto got = Api().GetPendingAt(now);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Due);
  EXPECT_EQ(got->Remaining, "0s");
  EXPECT_EQ(got->Reasons, p.Reasons);
  auto ahead = Api().GetPendingAt(now.Add(-Hour * 2));
  ASSERT_TRUE(ahead);
  EXPECT_FALSE(ahead->Due);
  EXPECT_EQ(ahead->Remaining, "1h0m0s");
}

TEST_F(SaveTest, RestartRequired) {
  Store(config::Default());
  config::Config edited = config::Default();
  edited.Listener.Port = 5354;
  auto keys = Api().RestartRequired(edited);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"listener.port"}));
}

}  // namespace
}  // namespace brisel::uiapi
