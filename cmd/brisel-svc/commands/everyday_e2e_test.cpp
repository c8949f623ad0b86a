// The everyday commands against a running engine: the built brisel-svc in
// the foreground on a high loopback port, the commands as separate
// processes sharing only the settings file with it. A site put on the block
// list is blocked within seconds; a site taken off it while an unblock
// delay is set is held back by the engine, and -show-pending says when it
// lands.
#include <algorithm>

#include <gtest/gtest.h>

#include <regex>

#include <csignal>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

using dnstest::DigStatus;
using testsupport::Eventually;

class EverydayE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start({{"held.test. 300 IN A 192.0.2.20", "soon.test. 300 IN A 192.0.2.21", "example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
  }
  testing::RunResult cmd(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", settings_});
    return RunSvc(args, dir_);
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

TEST_F(EverydayE2E, BlockAtOnceUnblockWaitsOutTheDelay) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(DigStatus(port_, "soon.test"), "NOERROR");

  auto blocked = cmd({"-block-site", "soon.test"});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  EXPECT_EQ(blocked.Out, "soon.test is now always blocked.\n");
  EXPECT_TRUE(Eventually([&] { return DigStatus(port_, "soon.test") == "NXDOMAIN"; })) << engine.Log();

  auto unblocked = cmd({"-unblock-site", "held.test"});
  ASSERT_EQ(unblocked.Code, 0) << unblocked.Err;
  EXPECT_TRUE(std::regex_match(unblocked.Out, std::regex(testing::HeldNotice("(2m0s|1m5[0-9]s)")))) << unblocked.Out;
  // The command records it as the pending change itself: the file never
  // holds the removal, so the engine has nothing to put back.
  config::Config onDisk;
  ASSERT_TRUE(config::Load(settings_, &onDisk));
  EXPECT_NE(std::find(onDisk.Filtering.Block.begin(), onDisk.Filtering.Block.end(), "held.test"),
            onDisk.Filtering.Block.end());
  EXPECT_EQ(DigStatus(port_, "held.test"), "NXDOMAIN");
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  auto shown = cmd({"-show-pending"});
  EXPECT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_EQ(shown.Out.rfind("A settings change is waiting ", 0), 0u) << shown.Out;
  EXPECT_NE(shown.Out.find("\nIt weakens protection in these ways:\n  - "), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("held.test"), std::string::npos) << shown.Out;
  auto st = cmd({"-status"});
  EXPECT_NE(st.Out.find("\nWaiting       a change that takes protection away lands "), std::string::npos) << st.Out;
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
