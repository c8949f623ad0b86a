#include "cmd/brisel-svc/commands/config.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

TEST(ShowConfig, Outputs) {
  platform::ScopedMachine m;
  std::string path = m.Root() + "/s.json";
  auto r = RunSvc({"-config", path, "-show-config", "-port", "5353", "-provider", "quad9"}, m.Root());
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::string head = "settings file: " + path + " (does not exist yet; defaults apply)\n"
                           "overridden by flags on this command line: -provider, -port\n\n";
  ASSERT_TRUE(HasPrefix(r.Out, head)) << r.Out;
  config::Config want = config::Default();
  want.Listener.Port = 5353;
  want.Upstream.Provider = "quad9";
  EXPECT_EQ(r.Out.substr(head.size()), *config::Encode(want));
  EXPECT_FALSE(FileExists(path)) << "-show-config writes nothing";

  auto invalid = RunSvc({"-config", path, "-show-config", "-port", "0"}, m.Root());
  EXPECT_EQ(invalid.Code, 0);
  EXPECT_NE(invalid.Out.find("\nWARNING: these settings are invalid: "), std::string::npos) << invalid.Out;

  auto save = RunSvc({"-config", path, "-save-config", "-port", "0"}, m.Root());
  EXPECT_EQ(save.Code, 1);
  EXPECT_NE(save.Err.find("settings after flag overrides: "), std::string::npos) << save.Err;
  EXPECT_FALSE(FileExists(path));

  save = RunSvc({"-config", path, "-save-config", "-port", "5354"}, m.Root());
  ASSERT_EQ(save.Code, 0) << save.Err;
  EXPECT_TRUE(HasPrefix(save.Out, "Saved settings to " + path + "\n")) << save.Out;
  EXPECT_TRUE(HasSuffix(save.Out, "\nA running engine picks this up within a couple of seconds.\n"));
  config::Config saved;
  ASSERT_TRUE(config::Load(path, &saved));
  EXPECT_EQ(saved.Listener.Port, 5354);

  ASSERT_TRUE(WriteFileAtomic(path, "{ broken"));
  auto broken = RunSvc({"-config", path, "-show-config"}, m.Root());
  EXPECT_EQ(broken.Code, 1);
  EXPECT_TRUE(HasPrefix(broken.Out, "settings file: " + path + "\n  INVALID: parsing settings ")) << broken.Out;
  EXPECT_NE(broken.Out.find("\n  The engine would refuse to start rather than silently use defaults.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace brisel::svc
