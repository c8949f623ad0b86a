// The settings password: set, changed and removed as a table of cases on
// a real file; the wait removal forecasts; and under a partner in force the
// stored password guarding its own change directly, while the real engine
// refuses its removal on the elevated road.
#include "internal/uiapi/password.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/partner/partner.h"
#include "internal/platform/script.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

// Seven and eight characters of two bytes each.
const std::string kSeven = "ééééééé";
const std::string kEight = "éééééééé";

class PasswordTest : public ApiTest {
 protected:
  // A partner in force, with their key file beside the settings; their
  // secret.
  std::string WithPartner(config::Config& c) {
    auto secret = partner::NewSecret().value();
    partner::Key k;
    k.ID = partner::ID(secret).value();
    k.Secret = secret;
    c.Protection.Partner = config::Partner{"Sam", k.ID, Time::Now()};
    Store(c);
    EXPECT_TRUE(partner::Write(partner::KeyPath(settings_), k));
    return secret;
  }
};

TEST_F(PasswordTest, SetChangeRemove) {
  struct Case {
    std::string name;
    bool hashed;        // a password is stored first
    std::string current, next;
    const ErrorKind* kind;  // the error's kind, or
    std::string text;       // its text; both empty: saved
  };
  const std::vector<Case> cases = {
      {"seven characters", false, "", kSeven, nullptr, "password must be at least 8 characters"},
      {"eight characters of two bytes", false, "", kEight, nullptr, ""},
      {"removing none", false, "", "", &ErrNoPasswordSet, "no password is set"},
      {"changing without the current one", true, "", kEight, &partner::ErrNoPassword, ""},
      {"changing with a wrong one", true, "nope", kEight, &guard::ErrIncorrectPassword, ""},
      {"changing to one too short", true, kPassword, kSeven, nullptr, "password must be at least 8 characters"},
      {"changing", true, kPassword, kEight, nullptr, ""},
      {"removing without it", true, "", "", &partner::ErrNoPassword, ""},
      {"removing", true, kPassword, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = config::Default();
    if (c.hashed) stored.Protection.PasswordHash = PasswordHash();
    Store(stored);
    Status st = Api().SetPassword(c.current, c.next);
    if (!c.kind && c.text.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      const std::string& h = Stored().Protection.PasswordHash;
      if (c.next.empty()) {
        EXPECT_TRUE(h.empty());
      } else {
        EXPECT_TRUE(guard::Hash(h).Verify(c.next));
      }
      continue;
    }
    ASSERT_FALSE(st);
    if (c.kind) {
      EXPECT_TRUE(Is(st.error(), *c.kind)) << st.error().Message();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(st.error().Message(), c.text);
    }
    if (c.kind == &ErrNoPasswordSet) {
      EXPECT_FALSE(Is(st.error(), partner::ErrNoPassword)) << "a plain refusal, not a request for the password";
    }
    EXPECT_EQ(Stored().Protection.PasswordHash, stored.Protection.PasswordHash) << "nothing saved";
  }
}

TEST_F(PasswordTest, State) {
  EXPECT_EQ(Api().GetPasswordState(), (PasswordState{false, false, 8, ""})) << "no settings file";
  config::Config c = config::Default();
  c.Protection.PasswordHash = PasswordHash();
  Store(c);
  EXPECT_EQ(Api().GetPasswordState(), (PasswordState{true, true, 8, ""}));
  c.Protection.UnblockDelay = Hour * 24;
  Store(c);
  EXPECT_EQ(Api().GetPasswordState(), (PasswordState{true, true, 8, "24 hours"}));
}

// Under a partner the window's own change of the password is guarded by
// the stored password, as with none: the partner's code is no password
// there. The elevated road meets the engine's import, whose own rule
// refuses removing the password under a partner.
TEST_F(PasswordTest, UnderAPartner) {
  struct Case {
    std::string name;
    bool code;  // the partner's current code is typed, not the password
    std::string next;
    const ErrorKind* kind;  // the refusal's kind; null: saved
  };
  const std::vector<Case> cases = {
      {"removed with the password", false, "", nullptr},
      {"changed with the password", false, kEight, nullptr},
      {"the partner's code is not the password", true, "", &guard::ErrIncorrectPassword},
      {"nothing typed", false, "", &partner::ErrNoPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = config::Default();
    stored.Protection.PasswordHash = PasswordHash();
    const std::string secret = WithPartner(stored);
    std::string typed = c.name == "nothing typed" ? "" : kPassword;
    if (c.code) {
      std::string bytes;
      ASSERT_TRUE(Base32Decode(secret, &bytes));
      typed = partner::CodeAt(bytes, Time::Now().UnixSeconds() / 30);
    }
    Status st = Api().SetPassword(typed, c.next);
    const config::Config after = Stored();
    EXPECT_TRUE(after.Protection.Partner.Set()) << "the partner stays";
    if (c.kind != nullptr) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.kind)) << st.error().Message();
      EXPECT_EQ(after.Protection.PasswordHash, PasswordHash()) << "nothing saved";
    } else if (c.next.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(after.Protection.PasswordHash, "");
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_TRUE(guard::Hash(after.Protection.PasswordHash).Verify(c.next));
    }
  }

  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  WithPartner(stored);
  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  Status elevated = Api().SetPasswordElevated(kPassword, "");
  ASSERT_FALSE(elevated);
  EXPECT_EQ(Stored().Protection.PasswordHash, PasswordHash()) << "the import refuses it";
  EXPECT_EQ(script::ShellRuns().value().size(), 1u);

  // The engine, handed the record directly, refuses it by the same rule.
  config::Config removed = stored;
  removed.Protection.PasswordHash.clear();
  Status engine = Api().saveElevated(kPassword, "", removed);
  ASSERT_FALSE(engine);
  EXPECT_EQ(Stored().Protection.PasswordHash, PasswordHash());
  EXPECT_EQ(script::ShellRuns().value().size(), 2u);
  script::SetIdentity(script::Identity::kElevated);
}

// A standard user's direct change is refused for rights; the elevated one
// goes through the engine, which checks the current password again.
TEST_F(PasswordTest, Elevated) {
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  Store(stored);
  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  Status direct = Api().SetPassword(kPassword, kEight);
  ASSERT_FALSE(direct);
  EXPECT_TRUE(Is(direct.error(), ErrNeedsAdmin)) << direct.error().Message();
  ASSERT_TRUE(Api().SetPasswordElevated(kPassword, kEight));
  EXPECT_TRUE(guard::Hash(Stored().Protection.PasswordHash).Verify(kEight));
  // A record carrying a new hash with a wrong password: the engine refuses.
  config::Config next = Stored();
  next.Protection.PasswordHash = PasswordHash();
  Status wrong = Api().saveElevated("nope", "", next);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), guard::ErrIncorrectPassword)) << wrong.error().Message();
}

// Removing the password under the unblock delay takes protection away, so
// it waits as the pending change: the settings file keeps the hash, and the
// stored password still guards until the change lands.
TEST_F(PasswordTest, RemovalUnderTheDelayWaitsOutsideTheFile) {
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  stored.Protection.UnblockDelay = Hour;
  Store(stored);
  const std::string before = ReadFile(settings_).value();
  ASSERT_TRUE(Api().SetPassword(kPassword, ""));
  EXPECT_EQ(ReadFile(settings_).value(), before);
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_TRUE(pending->Settings.Protection.PasswordHash.empty());
  EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Hour);
  EXPECT_TRUE(Api().GetPasswordState().InForce);
}

}  // namespace
}  // namespace brisel::uiapi
