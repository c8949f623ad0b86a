// The service end to end, with the built programs on a simulated machine of
// its own: -service install, start (the simulated manager really starts the
// engine as a service process), status, uninstall protection, restart,
// uninstall; and the service-only paths of the engine: the log file and its
// rotation, the crash file with the restart that recovery brings, and the
// last good settings with event 6, a weakening edit made while the
// service was stopped held back at its next start, uninstall protection
// following the settings while the service runs, a start that fails
// leaving the machine able to look names up, a crash report written past a
// link planted under the crash file's name, a second engine (another copy,
// under another name, on any address) that refuses to start beside the
// service, leaving its DNS, its record and its lockdown alone, and
// a web filter address whose port is out of range, which neither the
// running service nor its restart take.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/parts/webfilter_testing.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/egress/egress.h"
#include "internal/netcfg/adapters.h"
#include "internal/netcfg/testmachine.h"
#include "internal/engineloop/protect.h"
#include "internal/guard/password.h"
#include "internal/platform/adapters.h"
#include "internal/platform/eventlog.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/webproxy/trust.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;
using testsupport::Holds;
using testing::RunSvc;

std::string DigStatusQuick(uint16_t port, const std::string& name) {
  std::string out = dnstest::RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), name, "+tries=1", "+time=1"});
  size_t at = out.find("status: ");
  if (at == std::string::npos) return "no answer";
  return out.substr(at + 8, out.find(',', at) - at - 8);
}

// An IPv4 address of this host that is not loopback (empty when it has
// none): the simulated adapters' own resolver has to be one, since DNS
// pointed at any loopback address counts as pointed at Brisel.
std::string HostAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string out;
  for (ifaddrs* i = all; i && out.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    out = text;
  }
  freeifaddrs(all);
  return out;
}

// What this machine's DNS client gets for the name: the first IPv4 server
// of the first adapter that is up, asked on the client's port.
std::string MachineLookup(const std::string& name) {
  auto adapters = netcfg::List();
  if (!adapters) return adapters.error().Message();
  for (const netcfg::Adapter& a : *adapters) {
    if (!a.Up || a.Loopback || a.EffectiveV4.empty()) continue;
    return std::string(TrimSpace(dnstest::RunCommand({"dig", "@" + a.EffectiveV4.front(), "-p",
                                                      std::to_string(platform::DnsClientPort()), name, "+short",
                                                      "+tries=1", "+time=1"})));
  }
  return "no adapter is up";
}

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    port_ = dnstest::FreePort();
    data_ = machine_.Root() + "/ProgramData/Brisel";
  }
  void TearDown() override {
    if (platform::IsElevated()) {
      (void)winsvc::UnlockStop();
      (void)RunSvc({"-service", "uninstall", "-password", kPassword}, machine_.Root());
    }
  }
  testing::RunResult Svc(std::vector<std::string> args) { return RunSvc(std::move(args), machine_.Root()); }
  void Install() {
    auto r = Svc({"-service", "install", "-port", std::to_string(port_), "-no-selftest", "-upstream", "127.0.0.1:9",
                  "-bootstrap", "127.0.0.1:9", "-block", "blocked.test", "-verbose", "-password", kPassword});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("Installed service \"Brisel\" with args: [-no-selftest -verbose]"), std::string::npos)
        << r.Out;
  }
  // Answers DNS, and has told the service manager it runs: the engine
  // serves before the rest of its start is done and reported.
  bool Answers() {
    if (Eventually([&] { return DigStatusQuick(port_, "blocked.test") == "NXDOMAIN"; }) &&
        Eventually([&] { return Svc({"-service", "status"}).Out.find("state       running") != std::string::npos; })) {
      return true;
    }
    auto log = ReadFile(data_ + "/brisel.log");
    ADD_FAILURE() << Svc({"-service", "status"}).Out << (log ? log->substr(log->size() > 3000 ? log->size() - 3000 : 0) : "");
    return false;
  }
  uint32_t Pid() {
    auto r = Svc({"-service", "status"});
    size_t at = r.Out.find("\npid");
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(std::string(TrimSpace(r.Out.substr(at + 4)))));
  }
  std::vector<uint32_t> EventIds() {
    std::vector<uint32_t> ids;
    if (auto log = platform::ReadApplicationLog()) {
      for (const auto& e : *log) ids.push_back(e.id);
    }
    return ids;
  }
  static bool Gone(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) != 0; }

  static constexpr char kPassword[] = "correct horse";
  platform::ScopedMachine machine_;
  uint16_t port_ = 0;
  std::string data_;
};

TEST_F(ServiceE2E, InstallStartProtectRestartUninstall) {
  config::Config c = config::Default();
  auto hash = guard::NewHash(kPassword);
  ASSERT_TRUE(hash);
  c.Protection.PasswordHash = hash->Text();
  // The running service keeps uninstall protection in line with this.
  c.Protection.LockService = true;
  ASSERT_TRUE(MakeDirs(data_));
  Status saved = engineloop::saveSettings(data_ + "/settings.json", c);
  ASSERT_TRUE(saved) << saved.error().Message();
  Install();
  auto started = Svc({"-service", "start"});
  ASSERT_EQ(started.Code, 0) << started.Err;
  EXPECT_EQ(started.Out, "Started service \"Brisel\".\n");
  ASSERT_TRUE(Answers());
  auto status = Svc({"-service", "status"});
  EXPECT_NE(status.Out.find("installed   true\nstate       running\nstart type  automatic\npid         "),
            std::string::npos)
      << status.Out;
  const uint32_t pid = Pid();
  ASSERT_NE(pid, 0u);
  EXPECT_FALSE(Gone(pid));

  // Locked: an administrator's stop is refused by the manager; start and
  // status still reach it.
  ASSERT_TRUE(winsvc::LockStop());
  auto noPassword = Svc({"-service", "stop"});
  // Stopping a protected service asks for the password (here with no
  // console to answer on).
  EXPECT_EQ(noPassword.Code, 1);
  EXPECT_NE(noPassword.Out.find("Settings password: "), std::string::npos) << noPassword.Out;
  EXPECT_EQ(noPassword.Err.find("Uninstall protection may be on"), std::string::npos) << noPassword.Err;
  auto denied = Svc({"-service", "stop", "-password", kPassword});
  EXPECT_EQ(denied.Code, 1);
  EXPECT_NE(denied.Err.find("Uninstall protection may be on"), std::string::npos) << denied.Err;
  auto again = Svc({"-service", "start"});
  EXPECT_EQ(again.Code, 1);
  EXPECT_NE(again.Err.find("An instance of the service is already running."), std::string::npos) << again.Err;
  EXPECT_EQ(Svc({"-service", "status"}).Code, 0);
  EXPECT_EQ(Pid(), pid);

  // Restart lifts the lock for the stop and puts it back.
  auto restarted = Svc({"-service", "restart", "-password", kPassword});
  ASSERT_EQ(restarted.Code, 0) << restarted.Err;
  auto locked = winsvc::IsStopLocked();
  ASSERT_TRUE(locked);
  EXPECT_TRUE(*locked);
  EXPECT_TRUE(Eventually([&] { return Gone(pid); }));
  ASSERT_TRUE(Answers());
  const uint32_t pid2 = Pid();
  EXPECT_NE(pid2, pid);

  // Removing a protected service asks for the password too.
  auto unasked = Svc({"-service", "uninstall"});
  EXPECT_NE(unasked.Out.find("Settings password: "), std::string::npos) << unasked.Out;
  EXPECT_EQ(Svc({"-service", "status"}).Code, 0);
  auto t0 = std::chrono::steady_clock::now();
  auto removed = Svc({"-service", "uninstall", "-password", kPassword});
  ASSERT_EQ(removed.Code, 0) << removed.Err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(45));
  EXPECT_TRUE(Eventually([&] { return Gone(pid2); }));
  EXPECT_NE(Svc({"-service", "status"}).Out.find("state      not installed"), std::string::npos);
  // The stops came through the dispatcher.
  auto log = ReadFile(data_ + "/brisel.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("msg=\"service stopping\" reason=stop"), std::string::npos);
  std::vector<uint32_t> want = {1, 2, 1, 2};
  EXPECT_EQ(EventIds(), want);
}

TEST_F(ServiceE2E, LogRotationCrashRecoveryAndLastGoodSettings) {
  // A log file just under its limit rotates at the engine's first lines.
  ASSERT_TRUE(MakeDirs(data_));
  ASSERT_TRUE(WriteFileAtomic(data_ + "/brisel.log", std::string(4 * 1024 * 1024 - 64, 'x')));
  Install();
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  EXPECT_TRUE(FileExists(data_ + "/brisel.log.1"));
  EXPECT_TRUE(Eventually([&] { return FileExists(data_ + "/settings.last-good.json"); }));

  // A crash leaves its report in crash.log, and recovery starts the
  // service again after 5 s.
  const uint32_t pid = Pid();
  ASSERT_NE(pid, 0u);
  kill(static_cast<pid_t>(pid), SIGSEGV);
  EXPECT_TRUE(Eventually([&] { return FileExists(data_ + "/crash.log") && !ReadFile(data_ + "/crash.log")->empty(); }, 30));
  EXPECT_TRUE(Eventually([&] { return Pid() != 0 && Pid() != pid; }, 60));
  ASSERT_TRUE(Answers());

  // A settings file that no longer reads: the service runs on the last
  // good copy and says so with event 6.
  ASSERT_EQ(Svc({"-service", "stop"}).Code, 0);
  ASSERT_TRUE(WriteFileAtomic(data_ + "/settings.json", "{broken"));
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  auto log = platform::ReadApplicationLog();
  ASSERT_TRUE(log);
  bool found = false;
  for (const auto& e : *log) {
    if (e.id == 6) {
      found = true;
      EXPECT_EQ(e.type, platform::EventType::kWarning);
      EXPECT_NE(e.text.find("running with the last settings that worked. Correct " + data_ + "/settings.json"),
                std::string::npos)
          << e.text;
    }
  }
  EXPECT_TRUE(found);
}

// The running service keeps uninstall protection in line with the
// settings: on at its start when they ask for it, then off and on again as
// they change, saying so in its log. Links planted under the log's and the
// crash file's names before the start are never written through: the start
// deletes them with everything else the data folder should not hold, and
// the log opens then.
TEST_F(ServiceE2E, SettingsTurnUninstallProtectionOnAndOff) {
  const std::string path = data_ + "/settings.json";
  const std::string outside = machine_.Root() + "/Users/Public";
  const std::string target = outside + "/win.ini";
  ASSERT_TRUE(MakeDirs(outside));
  ASSERT_TRUE(WriteFileAtomic(target, "[fonts]\n"));
  ASSERT_TRUE(MakeDirs(data_));
  config::Config c = config::Default();
  c.Protection.LockService = true;
  ASSERT_TRUE(engineloop::saveSettings(path, c));
  for (const char* name : {"/brisel.log", "/crash.log"}) ASSERT_EQ(symlink(target.c_str(), (data_ + name).c_str()), 0);
  auto locked = [] {
    auto l = winsvc::IsStopLocked();
    return l && *l;
  };
  auto log = [&] { return ReadFile(data_ + "/brisel.log").value_or(""); };
  auto logged = [&](const std::string& msg) { return log().find("msg=\"" + msg + "\"") != std::string::npos; };
  auto setLock = [&](bool on) {
    config::Config now;
    ASSERT_TRUE(config::Load(path, &now));
    now.Protection.LockService = on;
    ASSERT_TRUE(engineloop::saveSettings(path, now));
  };
  Install();
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  EXPECT_TRUE(Eventually([&] {
    return locked() && logged("uninstall protection on; stopping, deleting and reconfiguring the service is denied "
                              "to administrators and interactive users");
  })) << log();
  EXPECT_NE(log().find("change=" + Quote("deleted " + Quote(data_ + "/brisel.log") + ", a link Brisel did not make")), std::string::npos)
      << log();
  for (const char* name : {"/brisel.log", "/crash.log"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(data_ + name)));
  }

  setLock(false);
  EXPECT_TRUE(Eventually([&] { return !locked() && logged("uninstall protection off"); })) << log();
  setLock(true);
  EXPECT_TRUE(Eventually(locked));
  EXPECT_EQ(ReadFile(target).value_or(""), "[fonts]\n") << "nothing was written through the links";
}

// An edit that unblocks a site, made while the service was stopped, does
// not slip in at the next start: the service starts with the last settings
// that worked, puts the file back to them and records the edit as the
// change waiting out the unblock delay.
TEST_F(ServiceE2E, WeakeningEditWhileStoppedIsHeldAtStart) {
  const std::string path = data_ + "/settings.json";
  config::Config c = config::Default();
  c.Protection.UnblockDelay = Minute * 60;
  ASSERT_TRUE(MakeDirs(data_));
  ASSERT_TRUE(engineloop::saveSettings(path, c));
  Install();
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  ASSERT_TRUE(Eventually([&] { return FileExists(data_ + "/settings.last-good.json"); }));
  auto stopped = Svc({"-service", "stop"});
  ASSERT_EQ(stopped.Code, 0) << stopped.Err;

  config::Config enforced, edited;
  ASSERT_TRUE(config::Load(path, &enforced));
  edited = enforced;
  ASSERT_EQ(std::erase(edited.Filtering.Block, "blocked.test"), 1u);
  ASSERT_TRUE(engineloop::saveSettings(path, edited));
  const Time before = Time::Now();
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers()) << "the site stays blocked";

  config::Config onDisk;
  ASSERT_TRUE(config::Load(path, &onDisk));
  EXPECT_TRUE(onDisk == enforced) << "the settings file is put back";
  auto pending = config::LoadPending(config::PendingPath(path));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_TRUE(pending->Settings == edited);
  EXPECT_TRUE(pending->Base == enforced);
  EXPECT_FALSE(pending->Reasons.empty());
  EXPECT_GE(pending->ApplyAfter, before + Minute * 59);
  EXPECT_LE(pending->ApplyAfter, Time::Now() + Minute * 60);
  auto log = ReadFile(data_ + "/brisel.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("the settings file weakens protection compared with the last settings that worked, so it is "
                      "held back by the unblock delay"),
            std::string::npos);
}

// Fault mended: an engine killed while it held this machine's DNS left the
// adapters pointed at it, and a service start that then failed (here on a
// settings file that does not read, with no last good copy) kept them so,
// with the lockdown's rules, leaving nothing able to resolve until the
// service was removed. The failed start hands DNS back from the killed
// run's record and lifts every lockdown rule.
TEST_F(ServiceE2E, AFailedStartHandsBackTheDNSAKilledRunLeft) {
  const std::string host = HostAddress();
  if (host.empty()) GTEST_SKIP() << "this host has no address but loopback for the machine's own resolver";
  // The machine's own resolver, which the adapters ask on the DNS client's
  // port; it also serves as the engine's upstream.
  auto earlier = dnstest::Unbound::Start({{"earlier.test. 300 IN A 192.0.2.77"},
                                          {"interface: " + host + "@" + std::to_string(port_),
                                           "access-control: " + host + "/32 allow"}});
  ASSERT_TRUE(earlier) << earlier.error().Message();
  ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
  auto eth = netcfg::testing::AdapterByGUID(netcfg::testing::kDhcpGUID);
  ASSERT_FALSE(eth.guid.empty());
  eth.dhcp_v4 = {host};
  ASSERT_TRUE(platform::script::PutAdapter(eth));
  ASSERT_EQ(MachineLookup("earlier.test"), "192.0.2.77");

  const std::string settings = data_ + "/settings.json";
  const std::string up = (*earlier)->PlainAddr();
  ASSERT_TRUE(MakeDirs(data_));
  auto saved = Svc({"-save-config", "-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-groups", "",
                    "-apply-dns"});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  config::Config c;
  ASSERT_TRUE(config::Load(settings, &c));
  c.Egress.Enabled = true;
  ASSERT_TRUE(config::Save(settings, c));
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  {
    testing::Background killed({"-no-selftest"}, machine_.Root(), machine_.Root() + "/killed.log");
    ASSERT_TRUE(killed.WaitForLog("DNS egress locked down")) << killed.Log();
    killed.Stop(SIGKILL);
  }
  ASSERT_NE(MachineLookup("earlier.test"), "192.0.2.77") << "the adapters point at an engine that is gone";
  ASSERT_FALSE(rules().empty());

  ASSERT_EQ(Svc({"-service", "install", "-verbose"}).Code, 0);
  ASSERT_TRUE(WriteFileAtomic(settings, "{broken"));
  ASSERT_FALSE(FileExists(data_ + "/settings.last-good.json"));
  (void)Svc({"-service", "start"});
  // The service reports the failure once its start has done all it does.
  const auto log = [&] { return ReadFile(data_ + "/brisel.log").value_or(""); };
  ASSERT_TRUE(Eventually([&] { return log().find("msg=\"service failed to start\"") != std::string::npos; }))
      << log();
  EXPECT_EQ(MachineLookup("earlier.test"), "192.0.2.77") << Svc({"-show-dns"}).Out << log();
  EXPECT_TRUE(rules().empty()) << log();
  EXPECT_TRUE(netcfg::testing::AdapterByGUID(netcfg::testing::kDhcpGUID).static_v4.empty());
  const std::string first = log();
  EXPECT_NE(first.find("there is no usable copy of the last settings to run with instead"), std::string::npos) << first;
  EXPECT_NE(first.find("why=\"the engine did not start\""), std::string::npos) << first;
  EXPECT_EQ(first.find("the DNS egress lockdown stays"), std::string::npos) << first;
}

// Fault mended: a link planted under the crash file's name alone kept the
// crash file shut for that whole run, since it was opened again only when
// the log had failed too: the crash went nowhere. Once the start has
// deleted the link, the run's crash lands in a crash file of its own, and
// what the link led to is never written.
TEST_F(ServiceE2E, ALinkUnderTheCrashFileAloneStillLeavesTheCrashReport) {
  const std::string target = machine_.Root() + "/Users/Public/win.ini";
  ASSERT_TRUE(MakeDirs(DirName(target)));
  ASSERT_TRUE(WriteFileAtomic(target, "[fonts]\n"));
  ASSERT_TRUE(MakeDirs(data_));
  const std::string crash = data_ + "/crash.log";
  ASSERT_EQ(symlink(target.c_str(), crash.c_str()), 0);
  Install();
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(crash)));

  const uint32_t pid = Pid();
  ASSERT_NE(pid, 0u);
  kill(static_cast<pid_t>(pid), SIGSEGV);
  EXPECT_TRUE(Eventually(
      [&] { return ReadFile(crash).value_or("").find("fatal error: signal SEGV") != std::string::npos; }, 30))
      << ReadFile(crash).value_or("(no crash file)");
  EXPECT_TRUE(Eventually([&] { return Gone(pid); }));
  EXPECT_EQ(ReadFile(target).value_or(""), "[fonts]\n") << "nothing was written through the link";
}

// Regression: "Restart the engine now" asked again while the engine was
// still starting (its start outlasts the first restart's answer on a busy
// machine) failed with exit code 1, because a starting service takes no
// stop. A restart, or a stop, waits for the start to end.
TEST_F(ServiceE2E, ARestartWhileTheEngineIsStillStartingWaitsForTheStart) {
  // An upstream that never answers holds the engine's start in its
  // self-test for the upstream timeout: long enough that the status asked
  // next finds it starting on a busy machine under the sanitizers too.
  netcfg::testing::TinyDNS upstream(0);
  upstream.SetAnswering(false);
  const std::string up = "127.0.0.1:" + std::to_string(upstream.Port());
  ASSERT_TRUE(MakeDirs(data_));
  auto saved = Svc({"-save-config", "-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-no-fallback",
                    "-groups", "", "-timeout", "8s"});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  ASSERT_EQ(Svc({"-service", "install"}).Code, 0);
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  const uint32_t first = Pid();
  const std::string status = Svc({"-service", "status"}).Out;
  ASSERT_NE(status.find("state       starting"), std::string::npos) << status;

  auto restarted = Svc({"-service", "restart"});
  EXPECT_EQ(restarted.Code, 0) << restarted.Err;
  EXPECT_TRUE(Gone(first));
  const uint32_t second = Pid();
  EXPECT_NE(second, first);
  // The new run is starting too: a stop now waits for it as well.
  auto stopped = Svc({"-service", "stop"});
  EXPECT_EQ(stopped.Code, 0) << stopped.Err;
  EXPECT_NE(Svc({"-service", "status"}).Out.find("state       stopped"), std::string::npos);
  EXPECT_TRUE(Gone(second));
  EXPECT_NE(ReadFile(data_ + "/brisel.log").value_or("").find("msg=ready"), std::string::npos);
}

// Fault mended: an elevated engine started from a console while the
// service ran took the service's record of the adapters for an earlier
// run's leftover: it handed the adapters back, lifted every lockdown rule
// and then failed on the service's port. The service pointed the adapters
// back a few seconds later, but its lockdown stayed lifted until it
// restarted, without the password that -egress remove asks. The second
// engine fails and leaves the running service's adapters and rules be.
// Fault mended: the service installed as a person installs it (the engine
// laid into C:\Program Files\Brisel\brisel-svc.exe), a second engine run
// from the build tree (brisel-svc, another file name) took the service for
// a dead run: it handed the adapters back, deleted the record and lifted
// the lockdown for good, then failed on the held port. A running engine is
// told by the mark it holds, not by its name: the second engine fails and
// changes nothing.
// Fault mended: a second engine on an address whose port was free (the
// machine's own, beside a service with its lockdown and a settings
// password) logged that the mark was held, then took the machine's DNS,
// wrote the record over and locked egress, and at its end handed DNS back,
// deleted the record and lifted the service's lockdown, past the password.
// On every address the engine takes, and with a record of its own (-db),
// an engine beside the holder of the mark refuses to start in a sentence
// and takes nothing; -restore-dns says so too and changes nothing; a word
// that is not a flag starts no engine at all.
TEST_F(ServiceE2E, ASecondEngineOnAnyAddressLeavesTheRunningServicesDNSAndLockdownAlone) {
  netcfg::testing::TinyDNS upstream(0);
  const std::string up = "127.0.0.1:" + std::to_string(upstream.Port());
  ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
  ASSERT_TRUE(MakeDirs(data_));
  const std::string settings = data_ + "/settings.json";
  auto saved = Svc({"-save-config", "-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-no-fallback",
                    "-groups", "", "-apply-dns"});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  config::Config c;
  ASSERT_TRUE(config::Load(settings, &c));
  c.Egress.Enabled = true;
  auto hash = guard::NewHash(kPassword);
  ASSERT_TRUE(hash);
  c.Protection.PasswordHash = hash->Text();
  ASSERT_TRUE(config::Save(settings, c));
  const std::string installed = machine_.Root() + "/Program Files/Brisel/brisel-svc.exe";
  ASSERT_TRUE(MakeDirs(DirName(installed)));
  std::error_code ec;
  std::filesystem::copy_file(testing::SvcBinary(), installed, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto install = testing::RunProgram({installed, "-service", "install", "-no-selftest"}, machine_.Root());
  ASSERT_EQ(install.Code, 0) << install.Err;
  ASSERT_EQ(testing::RunProgram({installed, "-service", "start"}, machine_.Root()).Code, 0);
  const auto log = [&] { return ReadFile(data_ + "/brisel.log").value_or(""); };
  ASSERT_TRUE(Eventually([&] { return log().find("msg=ready") != std::string::npos; }, 60)) << log();
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  auto adapters = [] {
    std::vector<std::string> out;
    if (auto all = platform::script::Adapters()) {
      for (const auto& a : *all) {
        out.push_back(a.guid + " " + JoinStrings(a.static_v4, ",") + " " + JoinStrings(a.static_v6, ","));
      }
    }
    return out;
  };
  const std::string snapshot = data_ + "/dns-snapshot.json";
  ASSERT_TRUE(Eventually([&] { return !rules().empty() && FileExists(snapshot); }, 60)) << log();
  const std::vector<std::string> lockdown = rules();
  const std::vector<std::string> taken = adapters();
  ASSERT_NE(JoinStrings(taken, "\n").find(" 127.0.0.1 "), std::string::npos) << JoinStrings(taken, "\n");
  const std::string record = ReadFile(snapshot).value_or("unreadable");
  const uint32_t pid = Pid();
  const std::string kBeside = "is this machine's resolver and keeps its DNS, its record (";
  const std::string kRefused = "dns-snapshot.json) and its lockdown, so this engine does not start";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  std::vector<Case> cases = {
      // As the README has a person run the engine: from the build tree, no flags.
      {"the service's own address, no flags", {}, 1, kBeside},
      {"another loopback address", {"-listen", "127.0.0.2", "-no-selftest"}, 1, kBeside},
      {"all addresses", {"-listen", "0.0.0.0", "-no-selftest"}, 1, kBeside},
      {"a record of its own beside -db", {"-db", machine_.Root() + "/elsewhere/brisel.db", "-listen", "127.0.0.2",
                                          "-no-selftest"}, 1, kBeside},
      {"a word that is not a flag", {"status"}, 2, "\"status\" is not a flag"},
      {"a lone double dash", {"--"}, 2, "\"--\" is not a flag"},
  };
  // The machine's own address is free on the service's port.
  if (const std::string own = HostAddress(); !own.empty()) {
    cases.push_back({"this machine's own address", {"-listen", own, "-no-selftest"}, 1, kBeside});
  } else {
    ADD_FAILURE() << "this host has no IPv4 address that is not loopback; that row is not tried";
  }
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::Background second(tc.args, machine_.Root(), machine_.Root() + "/second.log");
    // An engine that starts anyway serves until it is interrupted, as a
    // person's Ctrl+C ends it.
    ASSERT_TRUE(Eventually([&] { return second.Exited() || second.Log().find("msg=ready") != std::string::npos; },
                           60))
        << second.Log();
    const bool served = !second.Exited();
    const int code = second.Stop(SIGINT);
    EXPECT_FALSE(served) << second.Log();
    EXPECT_EQ(code, tc.code) << second.Log();
    EXPECT_NE(second.Log().find(tc.says), std::string::npos) << second.Log();
    if (tc.says == kBeside) {
      EXPECT_NE(second.Log().find(kRefused), std::string::npos) << second.Log();
    }
    EXPECT_EQ(second.Log().find("msg=\"brisel engine starting\""), std::string::npos) << second.Log();
    EXPECT_EQ(rules(), lockdown);
    EXPECT_EQ(adapters(), taken);
    EXPECT_EQ(ReadFile(snapshot).value_or("gone"), record);
  }

  // -restore-dns would have deleted the record for good: the service points
  // the adapters back at itself within its watch, but never writes it again.
  auto restore = Svc({"-restore-dns"});
  EXPECT_EQ(restore.Code, 1) << restore.Out << restore.Err;
  EXPECT_NE(restore.Err.find("so -restore-dns changes nothing while it runs"), std::string::npos) << restore.Err;
  EXPECT_EQ(restore.Out.find("Restoring"), std::string::npos) << restore.Out;
  EXPECT_EQ(adapters(), taken);
  EXPECT_EQ(ReadFile(snapshot).value_or("gone"), record);

  // Past the service's next look at the adapters: nothing had to be put back.
  EXPECT_TRUE(Holds([&] { return rules() == lockdown && adapters() == taken; }, 10)) << log();
  EXPECT_EQ(ReadFile(snapshot).value_or("gone"), record);
  EXPECT_EQ(Pid(), pid);
  EXPECT_EQ(log().find("network changed; re-applying DNS"), std::string::npos) << log();
}

// Fault mended: the mark that tells a live engine was kept beside its own
// record only, so a service installed with its record elsewhere (-db, or
// -dns-snapshot) held none beside the machine's. A second engine on the
// machine's own address then took DNS and locked egress, and at its end
// handed DNS back and lifted all of the service's rules, for good;
// -restore-dns handed the adapters back; and -egress apply with settings
// of its own (-config) lifted the rules those did not ask for, past the
// password -egress remove asks. Whatever record the holder keeps, each road
// changes nothing of its DNS or lockdown (-egress apply puts back only
// what is missing).
TEST_F(ServiceE2E, AServiceKeepingItsRecordElsewhereKeepsTheMachinesDNSAndLockdownFromEveryRoad) {
  const std::string own = HostAddress();
  if (own.empty()) GTEST_SKIP() << "this host has no IPv4 address that is not loopback";
  netcfg::testing::TinyDNS upstream(0);
  const std::string up = "127.0.0.1:" + std::to_string(upstream.Port());
  ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
  ASSERT_TRUE(MakeDirs(data_));
  const std::string settings = data_ + "/settings.json";
  auto saved = Svc({"-save-config", "-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-no-fallback",
                    "-groups", "", "-apply-dns"});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  config::Config c;
  ASSERT_TRUE(config::Load(settings, &c));
  c.Egress.Enabled = true;
  // Settings of an administrator's own that ask for less of the lockdown.
  config::Config weaker = c;
  weaker.Egress.BlockDoT = false;
  weaker.Egress.BlockKnownDoH = false;
  weaker.Egress.AllowLAN = true;
  const std::string weakerFile = machine_.Root() + "/weaker.json";
  ASSERT_TRUE(config::Save(weakerFile, weaker));
  auto hash = guard::NewHash(kPassword);
  ASSERT_TRUE(hash);
  c.Protection.PasswordHash = hash->Text();
  ASSERT_TRUE(config::Save(settings, c));
  const std::string installed = machine_.Root() + "/Program Files/Brisel/brisel-svc.exe";
  ASSERT_TRUE(MakeDirs(DirName(installed)));
  std::error_code ec;
  std::filesystem::copy_file(testing::SvcBinary(), installed, ec);
  ASSERT_FALSE(ec) << ec.message();
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  auto adapters = [] {
    std::vector<std::string> out;
    if (auto all = platform::script::Adapters()) {
      for (const auto& a : *all) {
        out.push_back(a.guid + " " + JoinStrings(a.static_v4, ",") + " " + JoinStrings(a.static_v6, ","));
      }
    }
    return out;
  };
  const std::string log = data_ + "/brisel.log";
  struct Service {
    std::string name;
    std::vector<std::string> args;
    std::string record;
  };
  const std::string other = machine_.Root() + "/ProgramData/Other";
  const std::vector<Service> services = {
      {"its database, and so its record, elsewhere", {"-db", "C:\\ProgramData\\Other\\brisel.db"},
       other + "/dns-snapshot.json"},
      {"its record named elsewhere", {"-dns-snapshot", "C:\\ProgramData\\Other\\dns.json"}, other + "/dns.json"},
  };
  for (const Service& svc : services) {
    SCOPED_TRACE(svc.name);
    std::vector<std::string> install{installed, "-service", "install", "-no-selftest"};
    install.insert(install.end(), svc.args.begin(), svc.args.end());
    auto installing = testing::RunProgram(install, machine_.Root());
    ASSERT_EQ(installing.Code, 0) << installing.Err;
    ASSERT_EQ(testing::RunProgram({installed, "-service", "start"}, machine_.Root()).Code, 0);
    const auto logText = [&] { return ReadFile(log).value_or(""); };
    ASSERT_TRUE(Eventually([&] { return rules().size() == 10 && FileExists(svc.record); }, 60)) << logText();
    const std::vector<std::string> lockdown = rules();
    const std::vector<std::string> taken = adapters();
    ASSERT_NE(JoinStrings(taken, "\n").find(" 127.0.0.1 "), std::string::npos) << JoinStrings(taken, "\n");
    const std::string record = ReadFile(svc.record).value_or("unreadable");
    const uint32_t pid = Pid();

    // The second engine serves until a person's Ctrl+C, as the issue has it.
    testing::Background second({"-listen", own, "-no-selftest"}, machine_.Root(), machine_.Root() + "/second.log");
    ASSERT_TRUE(Eventually([&] { return second.Exited() || second.Log().find("msg=ready") != std::string::npos; }, 60))
        << second.Log();
    const bool served = !second.Exited();
    EXPECT_EQ(second.Stop(SIGINT), 1) << second.Log();
    EXPECT_FALSE(served) << second.Log();
    EXPECT_NE(second.Log().find("and its lockdown, so this engine does not start"), std::string::npos) << second.Log();
    EXPECT_EQ(rules(), lockdown);
    EXPECT_EQ(adapters(), taken);

    auto restore = Svc({"-restore-dns"});
    EXPECT_EQ(restore.Code, 1) << restore.Out << restore.Err;
    EXPECT_NE(restore.Err.find("so -restore-dns changes nothing while it runs"), std::string::npos) << restore.Err;
    EXPECT_EQ(adapters(), taken);

    auto apply = Svc({"-config", weakerFile, "-egress", "apply"});
    EXPECT_EQ(apply.Code, 0) << apply.Out << apply.Err;
    EXPECT_NE(apply.Out.find("Put back 0 missing rule(s). Another Brisel engine"), std::string::npos) << apply.Out;
    EXPECT_EQ(rules(), lockdown);

    // Past the service's next look at the adapters: nothing had to be put
    // back, and the record is the one it wrote.
    EXPECT_TRUE(Holds([&] { return rules() == lockdown && adapters() == taken; }, 10)) << logText();
    EXPECT_EQ(ReadFile(svc.record).value_or("gone"), record);
    EXPECT_EQ(Pid(), pid);
    auto removed = testing::RunProgram({installed, "-service", "uninstall", "-password", kPassword}, machine_.Root());
    ASSERT_EQ(removed.Code, 0) << removed.Out << removed.Err;
    ASSERT_TRUE(Eventually([&] { return rules().empty() && !FileExists(svc.record); }, 60)) << logText();
  }
}

// Fault mended: removing the service beside an engine started from a
// console that holds this machine's DNS lifted that engine's lockdown (all
// of it when the engine kept its record beside -db) and told the person to
// run -restore-dns, which that engine's mark refuses. The removal leaves
// DNS, the record and the lockdown to the engine that holds them.
TEST_F(ServiceE2E, RemovingTheServiceLeavesTheLockdownOfAnEngineThatHoldsTheMachinesDNS) {
  netcfg::testing::TinyDNS upstream(0);
  const std::string up = "127.0.0.1:" + std::to_string(upstream.Port());
  ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
  ASSERT_TRUE(MakeDirs(data_));
  const std::string settings = data_ + "/settings.json";
  auto saved = Svc({"-save-config", "-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-no-fallback",
                    "-groups", "", "-apply-dns"});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  config::Config c;
  ASSERT_TRUE(config::Load(settings, &c));
  c.Egress.Enabled = true;
  ASSERT_TRUE(config::Save(settings, c));
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  auto adapters = [] {
    std::vector<std::string> out;
    if (auto all = platform::script::Adapters()) {
      for (const auto& a : *all) {
        out.push_back(a.guid + " " + JoinStrings(a.static_v4, ",") + " " + JoinStrings(a.static_v6, ","));
      }
    }
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"its record the machine's", {}, data_ + "/dns-snapshot.json"},
      {"its record beside -db", {"-db", machine_.Root() + "/elsewhere/brisel.db"},
       machine_.Root() + "/elsewhere/dns-snapshot.json"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> args = tc.args;
    args.push_back("-no-selftest");
    testing::Background console(args, machine_.Root(), machine_.Root() + "/console.log");
    ASSERT_TRUE(Eventually([&] { return rules().size() == 10 && FileExists(tc.record); }, 60)) << console.Log();
    const std::vector<std::string> lockdown = rules();
    const std::vector<std::string> taken = adapters();
    const std::string record = ReadFile(tc.record).value_or("unreadable");
    ASSERT_EQ(Svc({"-service", "install", "-no-selftest"}).Code, 0);
    auto removed = Svc({"-service", "uninstall"});
    EXPECT_EQ(removed.Code, 1) << removed.Out << removed.Err;
    EXPECT_NE(removed.Err.find("removed service \"Brisel\": another Brisel engine"), std::string::npos) << removed.Err;
    EXPECT_NE(removed.Err.find("and its lockdown, so the removal leaves them to it"), std::string::npos) << removed.Err;
    EXPECT_EQ(removed.Out.find("Removed 10 DNS egress firewall rule(s)"), std::string::npos) << removed.Out;
    EXPECT_EQ(rules(), lockdown);
    EXPECT_EQ(adapters(), taken);
    EXPECT_EQ(ReadFile(tc.record).value_or("gone"), record);
    EXPECT_NE(Svc({"-service", "status"}).Out.find("not installed"), std::string::npos);
    // The engine hands back what it took at its own end.
    EXPECT_EQ(console.Stop(SIGINT), 0) << console.Log();
    EXPECT_TRUE(rules().empty());
    EXPECT_FALSE(FileExists(tc.record));
  }
}


// Regression: a web filter port past what an int holds, written into the
// settings, ended the service at its next settings check and then at every
// restart (DNS filtering down with it), leaving the filter's certificate in
// the machine's root store. Now the running service keeps its settings and
// serves on, a restart runs on the last settings that worked, and nothing
// of the filter is trusted.
TEST_F(ServiceE2E, AWebFilterPortOutOfRangeNeverEndsTheService) {
  Install();
  SeedWebLists(data_ + "/lists");
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  ASSERT_TRUE(Eventually([&] { return FileExists(data_ + "/settings.last-good.json"); }));
  const uint32_t pid = Pid();
  ASSERT_NE(pid, 0u);
  const auto log = [&] { return ReadFile(data_ + "/brisel.log").value_or(""); };
  const std::string kRefused = "web_filter.addr must end in a port from 1 to 65535";

  auto text = ReadFile(data_ + "/settings.json");
  ASSERT_TRUE(text);
  auto j = ParseJSON(*text);
  ASSERT_TRUE(j);
  (*j)["web_filter"]["enabled"] = true;
  (*j)["web_filter"]["addr"] = "127.0.0.1:99999999999";
  ASSERT_TRUE(WriteFileAtomic(data_ + "/settings.json", IndentJSON(*j)));
  ASSERT_TRUE(Eventually([&] { return log().find(kRefused) != std::string::npos; })) << log();
  EXPECT_EQ(Pid(), pid) << log();
  ASSERT_TRUE(Answers());

  ASSERT_EQ(Svc({"-service", "stop"}).Code, 0);
  ASSERT_EQ(Svc({"-service", "start"}).Code, 0);
  ASSERT_TRUE(Answers());
  EXPECT_TRUE(Eventually([&] {
    return log().find("Brisel is running with the last settings that worked") != std::string::npos;
  })) << log();
  const uint32_t again = Pid();
  EXPECT_NE(again, 0u);
  EXPECT_FALSE(ReadFile(data_ + "/crash.log").value_or("").find("unhandled exception") != std::string::npos)
      << *ReadFile(data_ + "/crash.log");
  EXPECT_FALSE(webproxy::Trusted().value_or(true));
  EXPECT_FALSE(webproxy::FirefoxTrusts().value_or(true));
  ASSERT_TRUE(Answers());
  EXPECT_EQ(Pid(), again) << "the service has not restarted since";
}

}  // namespace
}  // namespace brisel::svc
