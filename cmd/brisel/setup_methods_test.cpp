// The bound methods of first-run setup: the questions as the page reads
// them, applying and skipping directly, applying on a protected file
// through the real engine with its sentences kept, and a settings file
// that cannot be read answered with its error and left as it was.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/guard/acl.h"
#include "internal/platform/script.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;

const Json kAnswers = Json{{"goals", {"adult"}}, {"undo", "day"}, {"remote", {"anydesk", "quickassist"}}};

TEST_F(MethodsTest, SetupQuestions) {
  Json s = Call("Setup", Json::array());
  EXPECT_TRUE(s["needed"]);
  ASSERT_EQ(s["questions"].size(), 3u);
  const Json& goals = s["questions"][0];
  EXPECT_EQ(goals["key"], "goals");
  EXPECT_TRUE(goals["multi"]);
  EXPECT_FALSE(goals.contains("default"));
  EXPECT_EQ(goals["answers"].size(), 6u);
  EXPECT_EQ(goals["answers"][1], (Json{{"value", "adult"},
                                       {"label", "Quit porn"},
                                       {"note",
                                        "Adult and dating sites blocked in every browser and app, safe search forced, "
                                        "and a filtering resolver that keeps blocking adult sites even if Brisel is "
                                        "stopped."}}));
  Json remote = s["questions"][1]["answers"];
  ASSERT_EQ(remote.size(), 4u);
  EXPECT_EQ(remote[0], (Json{{"value", "quickassist"}, {"label", "Quick Assist"}})) << "no empty note";
  EXPECT_EQ(remote[3]["label"], "Chrome Remote Desktop");
  EXPECT_EQ(s["questions"][2]["default"], "partner");
  EXPECT_FALSE(s["questions"][2].contains("multi"));
}

TEST_F(MethodsTest, ApplyAndSkipSetup) {
  Json skipped = Call("SkipSetup", Json{{"password", ""}});
  EXPECT_TRUE(skipped["ok"]) << skipped;
  EXPECT_FALSE(Call("Setup", Json::array())["needed"]);

  Json applied = Call("ApplySetup", Json{{"answers", kAnswers}, {"password", ""}});
  EXPECT_TRUE(applied["ok"]) << applied;
  EXPECT_EQ(applied["changes"][0], "Brisel becomes this machine's resolver, which is what makes any of the rest apply");
  EXPECT_NE(applied["restartRequired"].dump().find("system_dns.apply"), std::string::npos) << applied;
  const config::Config c = Stored();
  EXPECT_TRUE(c.SystemDNS.Apply);
  EXPECT_EQ(c.Protection.UnblockDelay, Hour * 24);
}

TEST_F(MethodsTest, ApplySetupOnAProtectedFileSavesElevated) {
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  Json applied = Call("ApplySetup", Json{{"answers", kAnswers}, {"password", ""}});
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_TRUE(applied["ok"]) << applied;
  EXPECT_FALSE(applied["needsElevation"]);
  const std::string remote = applied["changes"][5];
  EXPECT_TRUE(remote.ends_with(", except AnyDesk and Quick Assist")) << remote;
  EXPECT_GE(applied["changes"].size(), 8u) << "the sentences survive the elevated road";
  const config::Config c = Stored();
  EXPECT_FALSE(c.SetupAt.IsZero());
  EXPECT_TRUE(c.SafeSearch.Enabled);
  EXPECT_EQ(std::vector<std::string>(c.RemoteAccess.Allow.begin(), c.RemoteAccess.Allow.end()),
            (std::vector<std::string>{"anydesk", "quickassist"}));
}

TEST_F(MethodsTest, SetupOverUnreadableSettingsWritesNothing) {
  const std::string garbled = "{\"filtering\": {\"block\": [\"example.com\"";
  ASSERT_TRUE(MakeDirs(DirName(settings_)));
  ASSERT_TRUE(WriteFileAtomic(settings_, garbled));
  for (const auto& [method, args] : std::vector<std::pair<std::string, Json>>{
           {"ApplySetup", Json{{"answers", kAnswers}, {"password", ""}}}, {"SkipSetup", Json{{"password", ""}}}}) {
    SCOPED_TRACE(method);
    Json r = Call(method, args);
    EXPECT_FALSE(r["ok"]);
    EXPECT_NE(r["error"].get<std::string>().find("parsing settings"), std::string::npos) << r;
    if (method == "ApplySetup") {
      EXPECT_EQ(r["changes"], Json::array());
    }
  }
  EXPECT_EQ(ReadFile(settings_).value(), garbled);
}

}  // namespace
}  // namespace brisel::ui
