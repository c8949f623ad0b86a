// The window's save is one call with one typed answer: the settings
// transaction's outcome as the page reads it (written, held until a time,
// which secret is needed, a wrong one, Windows' permission needed,
// refused), with what the change weakens and the keys that need a restart.
// A quiet save writes nothing that weakens protection. On a file this
// account may not write, the answer says so and the elevated road (the
// real engine, run elevated) makes the same edit.
#include <functional>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/config/pending.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/platform/script.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;

class SaveAnswer : public MethodsTest {
 protected:
  config::Config seed() {
    static const std::string hash = guard::NewHash(kPassword).value().Text();
    config::Config c = config::Default();
    c.Protection.PasswordHash = hash;
    c.Protection.UnblockDelay = Hour;
    c.Filtering.Block = {"a.test", "b.test"};
    EXPECT_TRUE(config::Save(settings_, c));
    EXPECT_TRUE(config::RemovePending(config::PendingPath(settings_)));
    return c;
  }
  Json save(const config::Config& edited, const config::Config& base, const std::string& secret, bool quiet) {
    return Call("SaveSettings", Json{{"settings", config::ToJSON(edited)},
                                     {"password", secret},
                                     {"base", config::ToJSON(base)},
                                     {"askFirst", quiet}});
  }
};

TEST_F(SaveAnswer, OneCallOneTypedAnswer) {
  struct Case {
    std::string name;
    std::function<void(config::Config&)> edit;
    std::string secret;
    bool quiet;
    std::string outcome, asks;  // the answer's outcome and the secret it names
    bool written, pending;      // the settings file changed; a pending change recorded
  };
  auto add = [](config::Config& c) { c.Filtering.Block.push_back("c.test"); };
  auto remove = [](config::Config& c) { c.Filtering.Block = {"b.test"}; };
  const std::vector<Case> cases = {
      {"an added block is written quietly", add, "", true, "written", "", true, false},
      {"a quiet removal asks first and writes nothing", remove, "", true, "toConfirm", "password", false, false},
      {"a pressed removal without the password", remove, "", false, "needsSecret", "password", false, false},
      {"a pressed removal with a wrong password", remove, "not it", false, "wrongSecret", "password", false, false},
      {"with the password it waits as the pending change", remove, kPassword, false, "held", "password", false, true},
      {"an invalid record is refused", [](config::Config& c) { c.Upstream.Timeout = -Second; }, "", false,
       "refused", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config base = seed();
    const std::string before = ReadFile(settings_).value();
    config::Config edited = base;
    c.edit(edited);
    const Time asked = Time::Now();
    const Json r = save(edited, base, c.secret, c.quiet);
    EXPECT_EQ(r["outcome"], c.outcome) << r;
    EXPECT_EQ(r["secret"], c.asks) << r;
    EXPECT_EQ(r["ok"], c.outcome == "written" || c.outcome == "held") << r;
    EXPECT_EQ(ReadFile(settings_).value() != before, c.written);
    EXPECT_EQ(FileExists(config::PendingPath(settings_)), c.pending);
    if (c.asks == "password") {  // the removals
      EXPECT_EQ(r["weakens"], Json::array({"\"a.test\" removed from the blocklist"})) << r;
      EXPECT_EQ(r["delay"], "1 hour") << r;
    }
    if (c.outcome == "held") {
      auto until = Time::ParseRFC3339(r["heldUntil"].get<std::string>());
      ASSERT_TRUE(until) << r;
      EXPECT_GE(*until, asked + Hour);
      EXPECT_LE(*until, Time::Now() + Hour);
    } else {
      EXPECT_EQ(r["heldUntil"], "") << r;
    }
    if (c.outcome == "refused") {
      EXPECT_NE(r["error"], "") << r;
    }
  }
}

TEST_F(SaveAnswer, NamesTheKeysThatNeedARestart) {
  const config::Config base = seed();
  config::Config edited = base;
  edited.Listener.Port = 5354;
  const Json r = save(edited, base, "", true);
  EXPECT_EQ(r["outcome"], "written") << r;
  EXPECT_EQ(r["restartRequired"], Json::array({"listener.port"})) << r;
}

// The file belongs to administrators: the direct save says it needs
// elevation and writes nothing; the elevated road makes the edit through
// the real engine and answers as the transaction does.
TEST_F(SaveAnswer, NeedsElevationThenTheElevatedRoad) {
  const config::Config base = seed();
  ASSERT_TRUE(guard::Protect(settings_));
  config::Config edited = base;
  edited.Filtering.Block.push_back("c.test");
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  const Json direct = save(edited, base, "", true);
  const Json elevated = Call("SaveSettingsElevated",
                             Json{{"settings", config::ToJSON(edited)}, {"password", ""}, {"base", config::ToJSON(base)}});
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_EQ(direct["outcome"], "needsElevation") << direct;
  EXPECT_TRUE(direct["needsElevation"]) << direct;
  EXPECT_EQ(elevated["outcome"], "written") << elevated;
  EXPECT_TRUE(elevated["ok"]) << elevated;
  EXPECT_EQ(Stored().Filtering.Block, (std::vector<std::string>{"a.test", "b.test", "c.test"}));
}

}  // namespace
}  // namespace brisel::ui
