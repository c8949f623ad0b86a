// The accountability partner on a real settings file and key file: a new
// partner's setup, adding one with their first code (directly and in one
// elevated run through the real engine), the waits their removal meets, and
// removing them with blanks, a wrong code and the right one.
#include "internal/uiapi/partners.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/guard/acl.h"
#include "internal/partner/partner.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

// The code the partner's phone shows for the secret at t.
std::string CodeOf(const std::string& secret, Time t, int64_t steps_on = 0) {
  std::string bytes;
  EXPECT_TRUE(Base32Decode(secret, &bytes));
  return partner::CodeAt(bytes, t.UnixSeconds() / 30 + steps_on);
}

class PartnersTest : public ApiTest {
 protected:
  // Adds Sam with a fresh secret; the secret.
  std::string AddSam(const API& api) {
    auto setup = api.NewPartner("Sam");
    EXPECT_TRUE(setup);
    auto codes = api.AddPartner(" Sam ", setup->Secret, CodeOf(setup->Secret, Time::Now()), "");
    EXPECT_TRUE(codes) << codes.error().Message();
    return setup->Secret;
  }
};

TEST_F(PartnersTest, NewPartner) {
  auto ok = Api().NewPartner(std::string(40, 'n'));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Secret.size(), 32u);
  EXPECT_EQ(Split(ok->Typed, " ").size(), 8u);
  EXPECT_EQ(ReplaceAll(ok->Typed, " ", ""), ok->Secret);
  EXPECT_NE(ok->QR.find("<svg"), std::string::npos);
  // The phone's list names this computer by its host name.
  const std::string uri = partnerURI(ok->Secret);
  EXPECT_NE(uri.find(platform::Getenv("COMPUTERNAME").value()), std::string::npos) << uri;
  EXPECT_NE(uri.find("secret=" + ok->Secret), std::string::npos) << uri;
  EXPECT_EQ(ok->QR, partner::QRSVG(uri).value()) << "the QR code carries that URI";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string(41, 'n'), "protection.partner.name: at most 40 characters"},
      {"  ", "protection.partner.name: the partner needs a name"},
  };
  for (const auto& [name, want] : refused) {
    auto r = Api().NewPartner(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), want);
  }
  EXPECT_FALSE(FileExists(partner::KeyPath(settings_))) << "nothing is stored";
}

TEST_F(PartnersTest, AddWaitsAndRemove) {
  config::Config c = config::Default();
  c.Protection.UnblockDelay = Hour * 24;
  Store(c);
  auto setup = Api().NewPartner("Sam").value();
  auto wrong = Api().AddPartner("Sam", setup.Secret, "000000", "");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), ErrCodeMismatch));
  EXPECT_FALSE(FileExists(partner::KeyPath(settings_)));
  EXPECT_FALSE(Stored().Protection.Partner.Set());

  auto codes = Api().AddPartner(" Sam ", setup.Secret, CodeOf(setup.Secret, Time::Now()), "");
  ASSERT_TRUE(codes) << codes.error().Message();
  EXPECT_EQ(codes->size(), 8u);
  EXPECT_EQ(Stored().Protection.Partner.Name, "Sam");
  EXPECT_EQ(partner::Read(partner::KeyPath(settings_)).value().ID, Stored().Protection.Partner.Key);
  auto again = Api().AddPartner("Kim", setup.Secret, "000000", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "this computer already has an accountability partner; remove them first");

  PartnerState st = Api().GetPartnerState();
  EXPECT_TRUE(st.Set && st.InForce);
  EXPECT_EQ(st.Name, "Sam");
  EXPECT_EQ(st.Added, longDate(Time::Now()));
  EXPECT_EQ(st.RemoveWaits, "7 days");
  EXPECT_EQ(st.RemoveNowWaits, "24 hours");
  EXPECT_EQ(st.RemovingOn, "");
  // A removal waiting under the delay names the day and time it applies.
  {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    config::PendingChange p;
    p.RequestedAt = Time::Now();
    p.ApplyAfter = Time::Local(2026, 3, 5, 14, 5);
    p.Reasons = {"accountability partner removed"};
    p.Settings = Stored();
    p.Settings.Protection.Partner = {};
    ASSERT_TRUE(config::SavePending(config::PendingPath(settings_), p));
    EXPECT_EQ(Api().GetPartnerState().RemovingOn, "Thursday 5 March, 14:05");
    std::filesystem::remove(config::PendingPath(settings_));
  }

  // A wrong code saves nothing.
  Status bad = Api().RemovePartner("123456");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Stored().Protection.Partner.Set());
  // The right one, under the day's delay, waits that day as the pending
  // change (not the week): the file still names Sam, and the release is
  // used up by the wait it bought.
  const std::string before = ReadFile(settings_).value();
  Time held_until;
  ASSERT_TRUE(Api().RemovePartner(" " + CodeOf(setup.Secret, Time::Now(), 1) + " ", &held_until));
  EXPECT_FALSE(FileExists(partner::ReleasePath(settings_)));
  EXPECT_EQ(ReadFile(settings_).value(), before) << "the file never names no partner while the delay runs";
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_FALSE(pending->Settings.Protection.Partner.Set());
  EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Hour * 24);
  EXPECT_EQ(pending->ApplyAfter, held_until);
}

// With no delay to wait, the partner's code clears them from the file at
// once and leaves the release for the engine, which takes it as their word.
TEST_F(PartnersTest, RemoveWithACodeAndNoDelay) {
  Store(config::Default());
  const std::string secret = AddSam(Api());
  Time held_until;
  ASSERT_TRUE(Api().RemovePartner(CodeOf(secret, Time::Now(), 1), &held_until));
  EXPECT_TRUE(FileExists(partner::ReleasePath(settings_)));
  EXPECT_FALSE(Stored().Protection.Partner.Set());
  EXPECT_FALSE(FileExists(config::PendingPath(settings_)));
  EXPECT_TRUE(held_until.IsZero());
  EXPECT_TRUE(Api().RemovePartner("")) << "no partner: nothing to do";
}

// The elevated save hands the engine a whole record, so the stored partner
// goes back into an edit that dropped it; a file that cannot be read leaves
// the edit as it is for the engine to judge.
TEST_F(PartnersTest, KeepPartner) {
  Store(config::Default());
  const API api = Api();
  AddSam(api);
  config::Config edited = config::Default();
  edited.Filtering.Block = {"example.com"};
  const config::Config kept = api.KeepPartner(edited);
  EXPECT_EQ(kept.Protection.Partner, Stored().Protection.Partner);
  EXPECT_EQ(kept.Filtering.Block, edited.Filtering.Block);
  ASSERT_TRUE(WriteFileAtomic(settings_, "{"));
  EXPECT_EQ(api.KeepPartner(edited), edited);
}

// Without a code (blanks are none) the removal waits its week as the
// pending change from the first answer: the settings file keeps every
// byte, and the partner state says when Sam goes.
TEST_F(PartnersTest, RemoveWithBlanks) {
  Store(config::Default());
  AddSam(Api());
  const std::string before = ReadFile(settings_).value();
  Time held_until;
  ASSERT_TRUE(Api().RemovePartner("   ", &held_until));
  EXPECT_FALSE(FileExists(partner::ReleasePath(settings_))) << "blanks are no code";
  EXPECT_EQ(ReadFile(settings_).value(), before);
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_FALSE(pending->Settings.Protection.Partner.Set());
  EXPECT_EQ(pending->ApplyAfter, held_until);
  EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, config::kPartnerGoneHold);
  const PartnerState st = Api().GetPartnerState();
  EXPECT_TRUE(st.Set && st.InForce);
  EXPECT_EQ(st.RemovingOn, longDateTime(held_until));
}

// A partner added while an unrelated weakening change waits is not being
// removed: that change was made against settings without a partner and
// leaves whoever is added alone. Asking to remove Sam then is a removal.
TEST_F(PartnersTest, AddedWhileAChangeWaits) {
  config::Config c = config::Default();
  c.Protection.UnblockDelay = Hour;
  Store(c);
  config::Config off = Stored();
  off.Filtering.Enabled = false;
  ASSERT_TRUE(Api().SaveSettings(off, ""));
  ASSERT_TRUE(FileExists(config::PendingPath(settings_))) << "switching filtering off waits the hour";
  AddSam(Api());
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_FALSE(pending->Settings.Protection.Partner.Set()) << "the waiting change names no partner";
  PartnerState st = Api().GetPartnerState();
  EXPECT_TRUE(st.Set && st.InForce);
  EXPECT_EQ(st.RemovingOn, "") << "nobody asked to remove Sam";
  EXPECT_EQ(pending->Delta(Stored()).Protection.Partner, Stored().Protection.Partner) << "the change keeps Sam";

  // Asked now, the removal folds into the change waiting and lands with it.
  Time held_until;
  ASSERT_TRUE(Api().RemovePartner("", &held_until));
  EXPECT_EQ(Api().GetPartnerState().RemovingOn, longDateTime(held_until));
  pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  const config::Config landed = pending->Delta(Stored());
  EXPECT_FALSE(landed.Protection.Partner.Set()) << "the removal is lost when the change lands";
  EXPECT_FALSE(landed.Filtering.Enabled) << "the first change lands too";
}

// On an administrator-only folder one elevated run carries both the key
// record and the settings.
TEST_F(PartnersTest, AddElevated) {
  Store(config::Default());
  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  AddSam(Api());
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_EQ(script::ShellRuns().value().size(), 1u);
  EXPECT_TRUE(Stored().Protection.Partner.Set());
  EXPECT_EQ(partner::Read(partner::KeyPath(settings_)).value().ID, Stored().Protection.Partner.Key);
}

}  // namespace
}  // namespace brisel::uiapi
