// A save from the window racing a command that edits the settings at the
// same moment: each takes the settings lock and starts from what the other
// wrote, so both changes are in the file afterwards.
#include <thread>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/methods_fixture.h"
#include "internal/config/hardmoment.h"
#include "internal/guard/password.h"

namespace brisel::ui {
namespace {

// The window's password-checked save (it takes a blocked site away) and
// "-start-hard-moment 1h" run at once, several times: the hard moment is
// never lost, and the site is gone whenever the window said it wrote the
// change.
TEST_F(MethodsTest, WindowSaveKeepsAHardMomentStartedMeanwhile) {
  const std::string hash = guard::NewHash(kPassword).value().Text();
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    config::Config c = config::Default();
    c.Protection.PasswordHash = hash;
    c.Filtering.Block = {"kept.test", "gone.test"};
    ASSERT_TRUE(config::Save(settings_, c));
    config::Config edited = c;
    edited.Filtering.Block = {"kept.test"};

    Json saved;
    std::thread window([&] {
      saved = Call("SaveSettings", Json{{"settings", config::ToJSON(edited)}, {"password", kPassword}, {"base", config::ToJSON(c)}});
    });
    auto started = svc::testing::RunProgram({svc::testing::SvcBinary(), "-start-hard-moment", "1h"}, machine_.Root());
    window.join();

    ASSERT_EQ(started.Code, 0) << started.Err;
    const config::Config after = Stored();
    EXPECT_TRUE(config::HardMomentOn(after.Protection, Time::Now()))
        << "the command said the hard moment started, so it must still be in the file";
    // When the hard moment was in the file first, the window's removal
    // weakens protection during it and waits as the pending change.
    if (saved["ok"] == true && saved["outcome"] == "written") {
      EXPECT_EQ(after.Filtering.Block, std::vector<std::string>{"kept.test"}) << saved;
    } else if (saved["ok"] == true) {
      EXPECT_EQ(saved["outcome"], "held") << saved;
      EXPECT_EQ(after.Filtering.Block, (std::vector<std::string>{"kept.test", "gone.test"})) << saved;
    }
  }
}

}  // namespace
}  // namespace brisel::ui
