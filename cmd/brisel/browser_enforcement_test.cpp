// The Enforcement and Settings screens in Debian's chromium
// (frontend/test/enforcement.mjs), with the built engine installed as the
// machine's service and held starting while its DNS port is taken: the
// first visit reads the report (engine "could not be read"); once the port
// is free and the engine runs, the one re-check 6 s later (Playwright's
// clock) shows it in force, and no further one follows; a second visit
// fetches nothing; the query log's finding opens Settings on "What is
// recorded". Settings edits save into the machine's settings.json, read
// back with brisel-svc -show-config; the theme raises no save; the
// command-line card keeps its default folder when CommandLine fails; the
// changes of first-run setup show once on Enforcement.
// Screenshots in both themes under build/cmd/brisel/shots/. Skipped
// without chromium, Playwright or an elevated test process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/services.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/api.h"

namespace brisel::ui {
namespace {

using svc::testing::RunSvc;

// A UDP socket on 127.0.0.1:port, so an engine starting there waits; not
// inherited, so the programs the test starts do not keep it.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Release();
  }
  ~HeldPort() { Release(); }
  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Uninstalls the engine's service at the end of the test, however it ends.
struct ServiceRemoval {
  std::string root;
  ~ServiceRemoval() { (void)RunSvc({"-service", "uninstall"}, root); }
};

// The settings as the engine reads them: the JSON after -show-config's head.
Json ShownConfig(const std::string& root, const std::string& settings) {
  auto r = RunSvc({"-config", settings, "-show-config"}, root);
  EXPECT_EQ(r.Code, 0) << r.Err;
  auto j = ParseJSON(r.Out.substr(std::min(r.Out.find('{'), r.Out.size())));
  return j ? *j : Json::object();
}

TEST(UiBrowserEnforcement, ReportRecheckLinksAndSettingsSaves) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-enforcement");
  const uint16_t port = dnstest::FreePort();
  HeldPort held(port);
  ASSERT_TRUE(held.Held());
  auto installed = RunSvc({"-service", "install", "-port", std::to_string(port), "-no-selftest", "-upstream",
                           "127.0.0.1:9", "-bootstrap", "127.0.0.1:9", "-groups", ""},
                          machine.Root());
  ASSERT_EQ(installed.Code, 0) << installed.Err;
  ServiceRemoval removal{machine.Root()};
  const std::string settings = machine.Root() + "/ProgramData/Brisel/settings.json";
  config::Config c;
  ASSERT_TRUE(config::Load(settings, &c));
  c.Statistics.Enabled = true;
  c.Statistics.QueryLog = false;
  c.Upstream.Provider = "cloudflare";
  c.Upstream.Transport = "dot";
  c.Usage.Apps = true;
  c.Usage.Keep = Hour * 720;
  ASSERT_TRUE(config::Save(settings, c));
  {
    auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
    ASSERT_TRUE(scm);
    auto svc = platform::OpenService(*scm, "Brisel", platform::service_access::kAllAccess);
    ASSERT_TRUE(svc);
    ASSERT_TRUE(platform::StartService(*svc));
  }
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);

  // The page says when it has seen the starting engine; the port is then
  // freed and the page told once the engine runs.
  const std::string seen = tmp.Path("seen-starting"), running = tmp.Path("engine-running");
  const Json args{{"url", ui.URL()}, {"shots", kShots}, {"seen", seen}, {"running", running}};
  auto page = std::async(std::launch::async, [&] {
    int status = 0;
    return dnstest::RunCommand({"node", kTests + "/enforcement.mjs", CompactJSON(args)}, &status);
  });
  const bool sawStarting = testsupport::Eventually([&] { return std::filesystem::exists(seen); }, 90);
  held.Release();
  const bool ran = sawStarting && testsupport::Eventually(
                                      [] { return uiapi::API::GetService().State == "running"; }, 90);
  if (ran) {
    ASSERT_TRUE(WriteFileAtomic(running, "1"));
  }
  const std::string got = page.get();
  EXPECT_TRUE(sawStarting) << got;
  EXPECT_TRUE(ran) << uiapi::API::GetService().State << "\n"
                   << ReadFile(machine.Root() + "/ProgramData/Brisel/brisel.log").value_or("no log");
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];

  EXPECT_EQ((*r)["first"], Json::parse(R"({"engine":"could not be read","fetches":1})")) << "fetched on the first visit";
  EXPECT_EQ((*r)["rechecked"]["engine"], "in force");
  EXPECT_EQ((*r)["rechecked"]["fetches"], 2) << "one re-check 6 s later";
  EXPECT_EQ((*r)["later"], 2) << "no further automatic re-check";
  EXPECT_EQ((*r)["secondVisit"]["fetches"], 2) << "a second visit shows the held report";
  EXPECT_TRUE((*r)["secondVisit"]["subtitle"].get<std::string>().starts_with("Checked ")) << (*r)["secondVisit"];
  EXPECT_EQ((*r)["banner"], "Gaps found");
  EXPECT_GT((*r)["navCount"]["gaps"].get<int>(), 0);
  EXPECT_EQ((*r)["navCount"]["shown"], std::to_string((*r)["navCount"]["gaps"].get<int>())) << "the sidebar's red count";
  EXPECT_EQ((*r)["link"], Json::parse(R"({"text":"Open Settings","tab":"What is recorded"})"));

  EXPECT_EQ((*r)["keepLabel"], "Saved");
  EXPECT_EQ((*r)["movedTransport"], "doh") << "a provider without DoT moves the transport";
  EXPECT_EQ((*r)["retired"], Json::parse(R"j({"label":"OpenDNS (retired)","alert":true})j")) << (*r)["retired"];
  EXPECT_EQ((*r)["theme"], Json::parse(R"({"label":"","bar":false,"attr":"dark"})"));
  EXPECT_EQ((*r)["cliAnswered"], "cd \"" + bin + "\"") << "the engine's own folder";
  EXPECT_EQ((*r)["cliFailed"], "cd \"C:\\Program Files\\Brisel\"");
  EXPECT_EQ((*r)["setupSummary"], Json::parse(R"({"same":true,"again":false})")) << "setup's changes shown once";
  EXPECT_EQ((*r)["problems"], Json::array());

  const Json shown = ShownConfig(machine.Root(), settings);
  EXPECT_FALSE(shown["usage"].contains("keep")) << "\"1 year\" removes usage.keep: " << shown["usage"];
  EXPECT_EQ(shown["upstream"]["provider"], "opendns");
  EXPECT_EQ(shown["upstream"]["transport"], "doh");
  EXPECT_EQ(ui.Call("Theme"), "dark") << "told to the program";
  for (const char* shot : {"enforcement-light.png", "enforcement-dark.png", "settings-resolver-dark.png",
                           "settings-about-light.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
