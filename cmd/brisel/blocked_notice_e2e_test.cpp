// A blocked site announced on the notice panel by the running interface:
// the built brisel-svc in the foreground answers dig and records what it
// blocked, and the built brisel beside it on the same simulated machine
// reads those blocks and shows one notice, through its gate.
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/engine_fixture.h"
#include "internal/platform/notice_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;
using svc::testing::Background;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class BlockedNoticeE2E : public EngineOnMachine {};

// The person's own block list has no group, so the default gate lets it
// through; three lookups of one site within a minute are one notice, and an
// allowed name is none.
TEST_F(BlockedNoticeE2E, ABlockedLookupIsAnnouncedOnce) {
  const std::string db = dir_ + "/brisel.db";
  Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  Background ui({"-background", "-verbose", "-config", settings_, "-db", db}, machine_.Root(), Path("ui.log"),
                std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel");
  // Blocks from before the interface started are never announced.
  ASSERT_TRUE(ui.WaitForLog("ui started")) << ui.Log();
  for (int i = 0; i < 3; i++) Dig("blocked.test");
  Dig("allowed.test");
  ASSERT_TRUE(testsupport::Eventually([] { return !script::NoticesShown().empty(); })) << ui.Log();
  // Two more polls must not bring a second notice for the same site.
  const size_t polls = count(ui.Log(), "looked for blocks");
  ASSERT_TRUE(testsupport::Eventually([&] { return count(ui.Log(), "looked for blocks") >= polls + 2; })) << ui.Log();
  const std::vector<std::string> shown = script::NoticesShown();
  ASSERT_EQ(shown.size(), 1u) << ui.Log();
  EXPECT_TRUE(shown[0].starts_with("blocked.test is blocked\n")) << shown[0];
  EXPECT_EQ(ui.Stop(SIGTERM), 0) << ui.Log();
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::ui
