// The bound methods of the settings password: the state, a removal's wait
// told beforehand, the plain refusals, the password guarding itself under a
// partner, and the elevated change through the real engine.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/script.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;

TEST_F(MethodsTest, Password) {
  EXPECT_EQ(Call("PasswordState", Json::array()),
            (Json{{"set", false}, {"inForce", false}, {"minLength", 8}, {"clearWaits", ""}}));
  struct Case {
    std::string name, current, next;
    std::string error;  // empty: ok
  };
  const std::vector<Case> cases = {
      {"removing none", "", "", "no password is set"},
      {"too short", "", "seven77", "password must be at least 8 characters"},
      {"set", "", kPassword, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = Call("SetPassword", Json{{"current", c.current}, {"fresh", c.next}});
    EXPECT_EQ(r["ok"], c.error.empty()) << r;
    EXPECT_EQ(r["error"], c.error);
    EXPECT_FALSE(r["needsPassword"]) << "a plain refusal, not a request for the password";
  }
  config::Config c = Stored();
  c.Protection.UnblockDelay = Hour * 24;
  ASSERT_TRUE(config::Save(settings_, c));
  EXPECT_EQ(Call("PasswordState", Json::array())["clearWaits"], "24 hours");
  EXPECT_TRUE(Call("SetPassword", Json{{"current", ""}, {"fresh", ""}})["needsPassword"]);
  Json removed = Call("SetPassword", Json{{"current", kPassword}, {"fresh", ""}});
  EXPECT_TRUE(removed["ok"]) << removed;
  EXPECT_EQ(removed["delayed"], Json::array({"settings password removed"}));
  EXPECT_EQ(removed["delay"], "24 hours");
}

TEST_F(MethodsTest, PasswordUnderAPartnerAndElevated) {
  config::Config c = config::Default();
  c.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  auto secret = partner::NewSecret().value();
  partner::Key k;
  k.ID = partner::ID(secret).value();
  k.Secret = secret;
  c.Protection.Partner = config::Partner{"Sam", k.ID, Time::Now()};
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_TRUE(partner::Write(partner::KeyPath(settings_), k));
  // The password guards its own change here, the partner's code does not.
  std::string bytes;
  ASSERT_TRUE(Base32Decode(secret, &bytes));
  Json code = Call("SetPassword", Json{{"current", partner::CodeAt(bytes, Time::Now().UnixSeconds() / 30)},
                                       {"fresh", ""}});
  EXPECT_TRUE(code["wrongPassword"]) << code;

  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  Json asks = Call("SetPassword", Json{{"current", kPassword}, {"fresh", "a new one!"}});
  EXPECT_TRUE(asks["needsElevation"]) << asks;
  Json changed = Call("SetPasswordElevated", Json{{"current", kPassword}, {"fresh", "a new one!"}});
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_TRUE(changed["ok"]) << changed;
  EXPECT_TRUE(guard::Hash(Stored().Protection.PasswordHash).Verify("a new one!"));
  Json removed = Call("SetPassword", Json{{"current", "a new one!"}, {"fresh", ""}});
  EXPECT_TRUE(removed["ok"]) << removed;
  EXPECT_EQ(Stored().Protection.PasswordHash, "");
  EXPECT_TRUE(Stored().Protection.Partner.Set()) << "the partner stays";
}

}  // namespace
}  // namespace brisel::ui
