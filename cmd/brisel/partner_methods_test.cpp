// The bound methods of the accountability partner: a wrong first code is
// its own answer, the backup codes come back once, and removal with blanks
// reports the plain wait.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/text.h"
#include "internal/partner/partner.h"

namespace brisel::ui {
namespace {

std::string CodeNow(const std::string& secret) {
  std::string bytes;
  EXPECT_TRUE(Base32Decode(secret, &bytes));
  return partner::CodeAt(bytes, Time::Now().UnixSeconds() / 30);
}

TEST_F(MethodsTest, Partner) {
  config::Config c = config::Default();
  c.Protection.UnblockDelay = Hour * 24;
  ASSERT_TRUE(config::Save(settings_, c));
  Json setup = Call("NewPartner", Json{{"name", "Sam"}});
  const std::string secret = setup["secret"];
  EXPECT_EQ(setup["typed"].get<std::string>().size(), 39u);
  EXPECT_FALSE(methods_["NewPartner"](Json{{"name", ""}}));

  Json wrong = Call("AddPartner", Json{{"name", "Sam"}, {"secret", secret}, {"code", "000000"}, {"password", ""}});
  EXPECT_TRUE(wrong["wrongCode"]);
  EXPECT_FALSE(wrong["ok"]);
  EXPECT_EQ(wrong["error"], std::string(uiapi::ErrCodeMismatch.text));
  Json added = Call("AddPartner", Json{{"name", "Sam"}, {"secret", secret}, {"code", CodeNow(secret)}, {"password", ""}});
  EXPECT_TRUE(added["ok"]) << added;
  EXPECT_EQ(added["backup"].size(), 8u);
  EXPECT_EQ(Call("PartnerState", Json::array())["removeWaits"], "7 days");

  Json removed = Call("RemovePartner", Json{{"code", "   "}});
  EXPECT_TRUE(removed["ok"]) << removed;
  EXPECT_EQ(removed["delay"], "7 days") << "blanks are no code";
  EXPECT_EQ(removed["delayed"], Json::array());
}

// A name typed with characters that set text direction is kept without
// them: a right-to-left override would turn round every sentence naming
// the partner. Nothing but direction controls is left out.
TEST_F(MethodsTest, PartnerNameKeepsNoDirectionControls) {
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  const std::string typed = " Sam\u202E gninrael\u202C \u2067\u05E9\u05E8\u2069\u200F ";
  EXPECT_FALSE(methods_["NewPartner"](Json{{"name", "\u202E\u2066"}})) << "only direction controls is no name";
  const std::string secret = Call("NewPartner", Json{{"name", typed}})["secret"];
  Json added = Call("AddPartner", Json{{"name", typed}, {"secret", secret}, {"code", CodeNow(secret)}, {"password", ""}});
  ASSERT_TRUE(added["ok"]) << added;
  const std::string plain = "Sam gninrael \u05E9\u05E8";
  EXPECT_EQ(Call("PartnerState", Json::array())["name"], plain);
  config::Config stored;
  ASSERT_TRUE(config::Load(settings_, &stored));
  EXPECT_EQ(stored.Protection.Partner.Name, plain);
}

}  // namespace
}  // namespace brisel::ui
