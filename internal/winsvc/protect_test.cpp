#include "internal/winsvc/protect.h"

#include <gtest/gtest.h>

#include "internal/platform/script.h"
#include "internal/platform/services.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::winsvc {
namespace {

constexpr char kDefault[] = "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)";
constexpr char kLockedDefault[] =
    "D:(D;;DCWPDTSD;;;BA)(D;;DCWPDTSD;;;IU)(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)";

TEST(StopLockText, LockAndUnlock) {
  struct Case {
    std::string name, input;
    std::optional<std::string> locked, unlocked;  // nullopt: nothing to write
    bool on;
  };
  const std::vector<Case> cases = {
      {"default list", kDefault, kLockedDefault, std::nullopt, false},
      {"locked already", kLockedDefault, std::nullopt, kDefault, true},
      {"older pair", "D:(D;;WPDTSD;;;BA)(D;;WPDTSD;;;IU)(A;;CCLCSWRPWPDTLOCRRC;;;SY)",
       "D:(D;;DCWPDTSD;;;BA)(D;;DCWPDTSD;;;IU)(A;;CCLCSWRPWPDTLOCRRC;;;SY)", "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)", true},
      {"protected list", "D:P(A;;CCLCSWRPWPDTLOCRRC;;;SY)",
       "D:P(D;;DCWPDTSD;;;BA)(D;;DCWPDTSD;;;IU)(A;;CCLCSWRPWPDTLOCRRC;;;SY)", std::nullopt, false},
      {"no entries", "D:", "D:(D;;DCWPDTSD;;;BA)(D;;DCWPDTSD;;;IU)", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasStopLock(c.input), c.on);
    auto locked = LockedText(c.input);
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, c.locked);
    EXPECT_EQ(UnlockedText(c.input), c.unlocked);
  }
  auto none = LockedText("O:SY");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "the service's permissions have no DACL: \"O:SY\"");
}

class Protection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "installing a service needs an elevated process";
    ASSERT_TRUE(Install({"-verbose"}));
  }
  platform::ScopedMachine machine_;
};

TEST_F(Protection, LockDeniesStopAndDeleteButNotStartOrQuery) {
  ASSERT_TRUE(LockStop());
  ASSERT_TRUE(LockStop()) << "a second lock writes nothing";
  auto on = IsStopLocked();
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
  Status stop = Stop(Context::Background());
  ASSERT_FALSE(stop);
  EXPECT_TRUE(platform::IsWinError(stop.error(), platform::kErrorAccessDenied));
  EXPECT_NE(stop.error().Message().find("Uninstall protection may be on. From an administrator prompt:\n  brisel-svc "
                                        "-unlock-service\n  sc sdset Brisel \"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)"),
            std::string::npos)
      << stop.error().Message();
  auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
  ASSERT_TRUE(scm);
  EXPECT_FALSE(platform::OpenService(*scm, kServiceName, platform::service_access::kDelete));
  EXPECT_FALSE(platform::OpenService(*scm, kServiceName, platform::service_access::kChangeConfig));
  EXPECT_TRUE(platform::OpenService(*scm, kServiceName,
                                    platform::service_access::kStart | platform::service_access::kQueryStatus));
  ServiceStatus s;
  ASSERT_TRUE(QueryNamed(kServiceName, &s));
  EXPECT_EQ(s.State, "stopped");
  ASSERT_TRUE(UnlockStop());
  ASSERT_TRUE(UnlockStop()) << "nothing to lift is success";
  EXPECT_TRUE(Stop(Context::Background())) << "a stopped service stops at once";
}

// Uninstall used to lift the protection without looking at the result and
// went on to a stop and delete that could only fail half way.
TEST_F(Protection, UninstallStopsWhenTheProtectionCannotBeLifted) {
  ASSERT_TRUE(LockStop());
  ASSERT_TRUE(platform::script::FailWith("SetServiceDacl", platform::kErrorAccessDenied, kServiceName));
  Status st = Uninstall(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("cannot remove the service: uninstall protection could not be lifted: "))
      << st.error().Message();
  ServiceStatus s;
  ASSERT_TRUE(QueryNamed(kServiceName, &s));
  EXPECT_TRUE(s.Installed);
  EXPECT_TRUE(Uninstall(Context::Background()));
  ASSERT_TRUE(QueryNamed(kServiceName, &s));
  EXPECT_FALSE(s.Installed);
  EXPECT_EQ(s.State, "not installed");
  EXPECT_TRUE(Uninstall(Context::Background()).error().Message().starts_with("service \"Brisel\" is not installed: "));
}

TEST_F(Protection, InstallTwiceIsRefused) {
  Status st = Install({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "service \"Brisel\" is already installed");
}

}  // namespace
}  // namespace brisel::winsvc
