// The whole report: a damaged settings file first and everything else
// judged on the defaults, the groups in order, the counts and summary, and
// "settling" while the engine's service is starting.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/health/health.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/services.h"
#include "internal/uiapi/fixture.h"
#include "internal/winsvc/control.h"

namespace brisel::health {
namespace {

class Report : public uiapi::ApiTest {};

const HealthItem* Find(const Health& h, std::string_view name) {
  for (const HealthItem& i : h.Items) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

TEST_F(Report, ADamagedSettingsFileComesFirstAndTheRestIsJudgedOnDefaults) {
  ASSERT_TRUE(MakeDirs(DirName(settings_), 0755));
  ASSERT_TRUE(WriteFileAtomic(settings_, "{\"upstream\": "));
  Health h = GetHealth(Api(), Context::Background());
  ASSERT_FALSE(h.Items.empty());
  EXPECT_EQ(h.Items[0].Group, "The settings themselves");
  EXPECT_EQ(h.Items[0].Name, "Settings file");
  EXPECT_EQ(h.Items[0].State, kUnknown);
  EXPECT_TRUE(h.Items[0].Detail.starts_with("could not be read: ")) << h.Items[0].Detail;
  EXPECT_EQ(h.Items[0].Fix, "Nothing below can be trusted until this is readable.");
  const HealthItem* enc = Find(h, "Encrypted DNS");
  ASSERT_NE(enc, nullptr);
  EXPECT_NE(enc->Detail.find("over DNS over HTTPS"), std::string::npos) << enc->Detail;

  // The groups as they first appear, the settings group again at the end.
  std::vector<std::string> groups;
  for (const HealthItem& i : h.Items) {
    if (groups.empty() || groups.back() != i.Group) groups.push_back(i.Group);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"The settings themselves", "Name resolution", "Browsers",
                                              "Programs, files and the network", "The settings themselves"}));
  int gaps = 0, unknowns = 0;
  for (const HealthItem& i : h.Items) {
    gaps += i.State == kGap;
    unknowns += i.State == kUnknown;
  }
  EXPECT_EQ(h.Gaps, gaps);
  EXPECT_EQ(h.Unknowns, unknowns);
  EXPECT_EQ(h.Summary, healthSummary(gaps, unknowns));
  EXPECT_GE(h.Items.size(), 22u);
  EXPECT_FALSE(h.Settling);
  Json j = h;
  EXPECT_EQ(j["items"][0]["fix"], "Nothing below can be trusted until this is readable.");
  EXPECT_FALSE(j["items"][0].contains("go"));
}

TEST_F(Report, SettlingWhileTheServiceStarts) {
  auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
  ASSERT_TRUE(scm);
  // A program that never reports to the manager stays "starting".
  const std::string sleeper = JoinPath(machine_.Root(), "sleeper.exe");
  std::filesystem::copy_file("/bin/sleep", sleeper);
  std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
  platform::ServiceConfig cfg;
  cfg.binary_path = winsvc::EscapeArg(platform::ToWindowsPath(sleeper)) + " 30";
  auto svc = platform::CreateService(*scm, "Brisel", cfg, platform::service_access::kAllAccess);
  ASSERT_TRUE(svc);
  ASSERT_TRUE(platform::StartService(*svc));
  // The machine's DNS client asks a port where nothing listens.
  ASSERT_TRUE(platform::script::SetDnsClientPort(dnstest::FreePort()));
  Health h = GetHealth(Api(), Context::Background());
  EXPECT_TRUE(h.Settling);
  EXPECT_EQ(Find(h, "The engine")->State, kUnknown);
  // Nothing answers port 53 here: unknown while starting, not a gap.
  EXPECT_EQ(Find(h, "The resolver answers")->State, kUnknown);
  EXPECT_EQ(Find(h, "The resolver answers")->Detail, "127.0.0.1 is not answering yet; the engine is still starting");
  if (uint32_t pid = uiapi::API::GetService().Pid; pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
}  // namespace brisel::health
