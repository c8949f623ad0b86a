// -predecessor check and replace against the simulated service manager,
// with a table of earlier products injected here: their services are real
// processes the manager starts, and replace really stops and disables them.
#include <gtest/gtest.h>

#include <map>

#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/security.h"
#include "internal/platform/services.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/eventually.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/predecessor.h"

namespace brisel::svc {
namespace {

namespace sa = platform::service_access;

std::string TestService() { return std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-test-service"; }

// One service of the earlier product as the case installs it.
struct Installed {
  std::string name;
  uint32_t startType = platform::kServiceDemandStart;
  bool running = false;
  bool deniesAdmins = false;  // its descriptor refuses administrators stop and reconfigure
};

// The state and start type a service is left in.
using After = std::map<std::string, std::pair<std::string, std::string>>;

struct Case {
  std::string name;
  std::vector<Installed> installed;
  std::string action;
  std::string failStopOf;  // the manager refuses the stop control of this service
  int wantCode;            // the exit code the entry point would end with; 0 is success
  std::string wantErr;     // a part of the error's text
  std::vector<std::string> wantOut;  // parts of standard output, in order
  After wantAfter;
};

// The services are left stopped and deleted, so no process outlives its case.
class Predecessor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
    winsvc::PredecessorTable() = {{"Old Filter", {"OldFilterWatchdog", "OldFilterSvc", "OldFilterHelper"}}};
  }
  void TearDown() override { winsvc::PredecessorTable().clear(); }

  static void Install(const Installed& s) {
    auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
    ASSERT_TRUE(scm);
    platform::ServiceConfig cfg;
    cfg.start_type = s.startType;
    cfg.binary_path = winsvc::EscapeArg(platform::ToWindowsPath(TestService())) + " " + winsvc::EscapeArg(s.name);
    auto svc = platform::CreateService(*scm, s.name, cfg, sa::kAllAccess);
    ASSERT_TRUE(svc) << svc.error().Message();
    if (s.running) {
      ASSERT_TRUE(platform::StartService(*svc));
      ASSERT_TRUE(waitFor(s.name, "running"));
    }
    if (s.deniesAdmins) {
      auto sd = platform::ParseSddl(std::string("D:(D;;DCWPSD;;;BA)") + (platform::kDefaultServiceSddl + 2));
      ASSERT_TRUE(sd);
      ASSERT_TRUE(platform::SetServiceDacl(s.name, *sd));
    }
  }
  static void Remove(const Installed& s) {
    auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
    ASSERT_TRUE(scm);
    auto sd = platform::ParseSddl(platform::kDefaultServiceSddl);
    ASSERT_TRUE(sd);
    ASSERT_TRUE(platform::SetServiceDacl(s.name, *sd));
    ASSERT_TRUE(winsvc::StopAndDisable(Context::Background(), s.name));
    auto svc = platform::OpenService(*scm, s.name, sa::kAllAccess);
    ASSERT_TRUE(svc);
    ASSERT_TRUE(platform::DeleteService(*svc));
  }
  // Counted in polls, so a loaded machine gets the time it needs.
  static bool waitFor(const std::string& name, const std::string& state) {
    return testsupport::Eventually([&] {
      winsvc::ServiceStatus s;
      return winsvc::QueryNamed(name, &s) && s.State == state;
    });
  }
};

TEST_F(Predecessor, CheckAndReplace) {
  using P = std::pair<std::string, std::string>;
  const uint32_t kAuto = platform::kServiceAutoStart, kManual = platform::kServiceDemandStart;
  const std::string kNone = "No predecessor installation found. Port 53 is not held by one.\n";
  const std::vector<Case> cases = {
      {"nothing installed: check", {}, "check", "", 0, "", {kNone}, {}},
      {"nothing installed: replace", {}, "replace", "", 0, "", {kNone}, {}},
      {"found idle: check succeeds",
       {{"OldFilterWatchdog", kManual}, {"OldFilterSvc", kManual}},
       "check", "", 0, "",
       {"Found Old Filter:\n  SERVICE", "OldFilterWatchdog", "stopped", "manual", "OldFilterSvc",
        "\nThis is a detection-only run; nothing was changed.",
        "\nNone of them is running or set to start automatically, so nothing is holding port 53.\n"},
       {{"OldFilterWatchdog", P{"stopped", "manual"}}, {"OldFilterSvc", P{"stopped", "manual"}}}},
      {"found running: check reports and changes nothing",
       {{"OldFilterWatchdog", kAuto, true}, {"OldFilterSvc", kAuto, true}},
       "check", "", 3, "1 predecessor installation(s) could take port 53",
       {"Found Old Filter:\n  SERVICE", "OldFilterWatchdog", "running", "automatic",
        "To hand over, run elevated: brisel-svc -predecessor replace\n"},
       {{"OldFilterWatchdog", P{"running", "automatic"}}, {"OldFilterSvc", P{"running", "automatic"}}}},
      {"replace stops and disables, watchdog first",
       {{"OldFilterWatchdog", kAuto, true}, {"OldFilterSvc", kAuto, true}},
       "replace", "", 0, "",
       {"Found Old Filter:\n", "\nStopping and disabling Old Filter...\n",
        "  OldFilterWatchdog        stopped and disabled\n", "  OldFilterSvc             stopped and disabled\n",
        "\nDone. Port 53 should now be free; confirm with: brisel-svc -show-dns"},
       {{"OldFilterWatchdog", P{"stopped", "disabled"}}, {"OldFilterSvc", P{"stopped", "disabled"}}}},
      {"replace whose stop is refused: the watchdog stays handled",
       {{"OldFilterWatchdog", kAuto, true}, {"OldFilterSvc", kAuto, true}},
       "replace", "OldFilterSvc", 1, "replacing Old Filter: stopping \"OldFilterSvc\": sending stop: ",
       {"\nStopping and disabling Old Filter...\n"},
       {{"OldFilterWatchdog", P{"stopped", "disabled"}}, {"OldFilterSvc", P{"running", "automatic"}}}},
      {"replace of a service that refuses administrators fails rather than passing it over",
       {{"OldFilterWatchdog", kAuto, true}, {"OldFilterSvc", kAuto, true, true}},
       "replace", "", 1, "replacing Old Filter: ",
       {"\nStopping and disabling Old Filter...\n"},
       {{"OldFilterWatchdog", P{"stopped", "disabled"}}, {"OldFilterSvc", P{"running", "automatic"}}}},
      {"unknown action, compared exactly",
       {{"OldFilterSvc", kManual}},
       "Check", "", 1, "unknown -predecessor action \"Check\": want check or replace",
       {"Found Old Filter:\n"},
       {{"OldFilterSvc", P{"stopped", "manual"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    for (const Installed& s : c.installed) Install(s);
    if (!c.failStopOf.empty()) {
      ASSERT_TRUE(platform::script::FailWith("ControlService", platform::kErrorAccessDenied, c.failStopOf));
    }
    ::testing::internal::CaptureStdout();
    Status st = runPredecessor(Context::Background(), c.action);
    const std::string out = ::testing::internal::GetCapturedStdout();
    bool fatal = false;
    EXPECT_EQ(st ? 0 : ExitCode(st.error(), &fatal), c.wantCode) << (st ? "" : st.error().Message());
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().Message().find(c.wantErr), std::string::npos) << st.error().Message();
    }
    size_t at = 0;
    for (const std::string& part : c.wantOut) {
      size_t found = out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin:\n" << out;
      if (found != std::string::npos) at = found + part.size();
    }
    // A service is reported handled only when the whole hand-over succeeded.
    const bool handed = c.action == "replace" && c.wantCode == 0 && !c.installed.empty();
    EXPECT_EQ(out.find("stopped and disabled") != std::string::npos, handed) << out;
    for (const auto& [name, want] : c.wantAfter) {
      winsvc::ServiceStatus s;
      ASSERT_TRUE(winsvc::QueryNamed(name, &s));
      EXPECT_EQ(P(s.State, s.StartType), want) << name;
    }
    ASSERT_TRUE(platform::script::ClearFailures());
    for (const Installed& s : c.installed) Remove(s);
  }
}

}  // namespace
}  // namespace brisel::svc
