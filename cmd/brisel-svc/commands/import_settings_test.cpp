// The elevated settings import as the interface runs it: a request file,
// the built brisel-svc, the exit code.
#include "cmd/brisel-svc/cmd_test_util.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/config/pending.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;

class Import : public CommandTest {
 protected:
  std::string request(const config::Config& c, const std::string& password = {}, const std::string& key = {}) {
    config::ImportRequest req{password, c, key};
    return handOff(req.Encode().value());
  }
  config::Config gamblingOn(config::Config c) {
    c.Filtering.Groups.push_back("gambling");
    return c;
  }
};

TEST_F(Import, GateExitCodes) {
  config::Config stored = gamblingOn(withPassword());
  save(stored);
  config::Config off = stored;
  off.Filtering.Groups = config::NullableList<std::string>::Empty();
  struct Case {
    std::string name, password;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"no password", "", 4}, {"wrong password", "wrong horse", 3}}) {
    SCOPED_TRACE(c.name);
    auto r = run({"-config", settings_, "-import-settings", request(off, c.password)});
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(load(), stored) << "nothing saved";
  }
  auto ok = run({"-config", settings_, "-import-settings", request(off, "correct horse")});
  ASSERT_EQ(ok.Code, 0) << ok.Err;
  EXPECT_EQ(ok.Out, "Imported settings into " + settings_ + "\n");
  EXPECT_EQ(load().Filtering.Groups, off.Filtering.Groups);
}

TEST_F(Import, BareSettingsAndTheHardMoment) {
  std::string bare = handOff(config::Encode(config::Default()).value());
  auto r = run({"-config", settings_, "-import-settings", bare});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("has no \"settings\" key: an import request is"), std::string::npos) << r.Err;
  EXPECT_FALSE(FileExists(settings_));

  config::Config stored = config::Default();
  stored.Protection.HardMomentUntil = Time::Now() + Hour * 4;
  save(stored);
  config::Config shorter = stored;
  shorter.Protection.HardMomentUntil = Time::Now() + Hour;
  shorter.Listener.Port = 5399;
  auto kept = run({"-config", settings_, "-import-settings", request(shorter)});
  ASSERT_EQ(kept.Code, 0) << kept.Err;
  EXPECT_EQ(load().Protection.HardMomentUntil, stored.Protection.HardMomentUntil) << "never shortened";
  EXPECT_EQ(load().Listener.Port, 5399);
}

TEST_F(Import, PartnerCodesKeysAndRelease) {
  config::Config stored = gamblingOn(withPartner());
  stored.Protection.PasswordHash = testing::PasswordHash();
  save(stored);
  config::Config off = stored;
  off.Filtering.Groups = config::NullableList<std::string>::Empty();
  EXPECT_EQ(run({"-config", settings_, "-import-settings", request(off, "correct horse")}).Code, 3)
      << "the password does not count while a partner is set";
  config::Config both = off;
  both.Protection.PasswordHash = guard::NewHash("other horse").value().Text();
  auto refused = run({"-config", settings_, "-import-settings", request(both, testing::PartnerCode())});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_NE(refused.Err.find("the settings password cannot be changed while an accountability partner is set"),
            std::string::npos)
      << refused.Err;
  auto ok = run({"-config", settings_, "-import-settings", request(off, testing::PartnerCode())});
  ASSERT_EQ(ok.Code, 0) << ok.Err;

  // Removing the partner with their code, with no delay set, leaves a
  // release record for the engine and clears them at once: nothing says it
  // waits the week that a removal without their word would.
  config::Config gone = load();
  gone.Protection.Partner = {};
  auto removed = run({"-config", settings_, "-import-settings", request(gone, testing::PartnerCode())});
  ASSERT_EQ(removed.Code, 0) << removed.Err;
  EXPECT_TRUE(FileExists(partner::ReleasePath(settings_)));
  EXPECT_FALSE(load().Protection.Partner.Set());
  EXPECT_EQ(removed.Out.find("hold this back"), std::string::npos) << removed.Out;
}

TEST_F(Import, AddingAPartnerKey) {
  save(withPassword());
  std::string secret = partner::NewSecret().value();
  std::string id = partner::ID(secret).value();
  std::string key_json = R"({"id":")" + id + R"(","secret":")" + secret + R"("})";
  config::Config add = load();
  add.Protection.Partner = {"Alex", id, Time::Now()};
  EXPECT_EQ(run({"-config", settings_, "-import-settings", request(add, "", key_json)}).Code, 4);
  config::Config other = add;
  other.Protection.Partner.Key = "0123456789abcdef";
  auto wrong = run({"-config", settings_, "-import-settings", request(other, "correct horse", key_json)});
  EXPECT_NE(wrong.Err.find("the partner key in the request is not for the partner it adds"), std::string::npos)
      << wrong.Err;
  auto ok = run({"-config", settings_, "-import-settings", request(add, "correct horse", key_json)});
  ASSERT_EQ(ok.Code, 0) << ok.Err;
  EXPECT_EQ(partner::Read(partner::KeyPath(settings_)).value().Secret, secret);
}

}  // namespace
}  // namespace brisel::svc
