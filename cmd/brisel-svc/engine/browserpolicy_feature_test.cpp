// The browser policies alone, without an engine, on a simulated machine:
// applying writes the policy and records the earlier values; a pass puts
// back a value another program removed, and, with the record gone, leaves
// the policy alone and says so.
#include "cmd/brisel-svc/engine/browserpolicy_feature.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "internal/base/file.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

const std::string kFirefoxDoH = "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";

bool Locked() {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, kFirefoxDoH, platform::key_access::kRead);
  return k && k->QueryValue("Locked").has_value();
}

void Unlock() {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, kFirefoxDoH, platform::key_access::kAllAccess);
  ASSERT_TRUE(k && k->DeleteValue("Locked"));
}

TEST(BrowserPolicyFeature, AppliesReassertsAndNeedsTheRecord) {
  if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs administrator rights";
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  config::Config c = config::Default();
  c.Browsers.LockDoH = true;
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  BrowserPolicyFeature policy(o, [&] { return c; }, [] { return Time::Now(); }, [] { return true; });
  ASSERT_TRUE(policy.Apply());
  ASSERT_TRUE(Locked());
  const std::string record = dohSnapshotPath(o).value();
  ASSERT_TRUE(FileExists(record));

  Unlock();
  EXPECT_TRUE(policy.Reassert());
  EXPECT_TRUE(Locked()) << "put back";

  Unlock();
  ASSERT_EQ(::unlink(record.c_str()), 0);
  EXPECT_FALSE(policy.Reassert()) << "without the record the earlier values could never be put back";
  EXPECT_FALSE(Locked());
}

}  // namespace
}  // namespace brisel::svc
