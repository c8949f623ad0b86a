// The page-filter step and the name flush of an engine record in this
// process, on a simulated machine.
#include "cmd/brisel-svc/parts/pagefilter.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/configfile/store.h"
#include "internal/dohguard/testing.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

class PageFilterStep : public ::testing::Test {
 protected:
  RunOpts Opts() {
    RunOpts o = DefaultOptions();
    o.dbPath = machine_.Root() + "/brisel.db";
    return o;
  }
  platform::ScopedMachine machine_;
};

TEST_F(PageFilterStep, PackageLiesBesideTheEngine) {
  auto path = pageFilterPackage();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/extension/brisel-filter.crx");
}

// This test program has no extension folder beside it: a debug message,
// nothing deployed, no server, and nothing to restore.
TEST_F(PageFilterStep, NoPackageOnlyTellsAtDebugLevel) {
  ASSERT_FALSE(FileExists(*pageFilterPackage()));
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  const log::Level before = log::GetLevel();
  log::SetLevel(log::Level::Debug);
  Engine e(Opts());
  config::Config c = config::Default();
  c.PageFilter.Enabled = true;
  Status st = e.extensions().ApplyPageFilterFor(c);
  log::SetLevel(before);
  log::SetSink(nullptr);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("level=DEBUG msg=\"no packaged extension beside the engine, so the page filter "
                                  "was not deployed\" path="),
            std::string::npos)
      << sink->Lines()[0];
  EXPECT_FALSE(dohguard::testing::Exists("SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist"));
  auto n = removeOwnExtension();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

// A failed DNS cache flush is returned; the web filter's connections are
// closed all the same (FlushConnections cannot fail).
TEST_F(PageFilterStep, FlushNamesReturnsTheCacheFlushError) {
  Engine e(Opts());
  ASSERT_TRUE(e.FlushNames());
  ASSERT_TRUE(platform::script::FailWith("DnsFlushResolverCache", 1450));
  Status st = e.FlushNames();
  ASSERT_FALSE(st);
  EXPECT_EQ(platform::script::DnsFlushCount().value_or(0), 2);
  ASSERT_TRUE(e.FlushNames());
}

}  // namespace
}  // namespace brisel::svc
