// The DNS takeover end to end: the built brisel-svc on a high loopback port
// of a simulated machine with a static, a DHCP and a disconnected adapter,
// a real UDP upstream on loopback that the test can silence, and the
// person's earlier resolver (also on loopback) that the failsafe probes.
// Intervals are shortened by flags so the whole story takes seconds.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/egress/egress.h"
#include "internal/netcfg/snapshot.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/eventlog.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;
using netcfg::testing::kDhcpGUID;
using netcfg::testing::kStaticGUID;
using testing::Background;
using testing::RunSvc;

// A docked adapter with static servers of its own, apart from the
// machine's others by its GUID, name and index.
platform::script::AdapterSetup DockAdapter(const std::string& guid, const std::string& name, uint32_t index) {
  platform::script::AdapterSetup dock = netcfg::testing::AdapterByGUID(kStaticGUID);
  dock.guid = guid;
  dock.name = name;
  dock.index = dock.ipv6_index = index;
  dock.luid = uint64_t{6} << 48 | uint64_t{index} << 24;
  dock.unicast = {"10.1.0.9"};
  dock.static_v4 = {"10.1.0.53", "10.1.0.54"};
  dock.static_v6 = {};
  return dock;
}

class DNSTakeoverE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "taking over adapters needs an elevated (root) test run";
    ASSERT_TRUE(netcfg::testing::SetUpMachine());
    port_ = dnstest::FreePort();
    // This machine's DNS client asks the engine's high port.
    ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
    settings_ = dir_ + "/settings.json";
    const std::string up = "127.0.0.1:" + std::to_string(upstream_.Port());
    auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                         "-bootstrap", up, "-no-fallback", "-timeout", "300ms", "-groups", "", "-apply-dns",
                         "-dns-watch-interval", "200ms", "-dns-health-interval", "300ms"},
                        machine_.Root());
    ASSERT_EQ(saved.Code, 0) << saved.Err << saved.Out;
    snapshot_ = machine_.Root() + "/ProgramData/Brisel/dns-snapshot.json";
  }
  std::vector<std::string> runFlags() const {
    return {"-config", settings_, "-cache-dir", dir_ + "/cache", "-dns-retake-delay", "1s", "-dns-probe-server",
            "127.0.0.1:" + std::to_string(prior_.Port())};
  }
  std::vector<std::string> StaticV4(const std::string& guid) { return netcfg::testing::AdapterByGUID(guid).static_v4; }
  bool Taken() {
    return StaticV4(kStaticGUID) == std::vector<std::string>{"127.0.0.1"} &&
           StaticV4(kDhcpGUID) == std::vector<std::string>{"127.0.0.1"};
  }
  bool Original() {
    return StaticV4(kStaticGUID) == std::vector<std::string>{"192.0.2.53", "192.0.2.54"} && StaticV4(kDhcpGUID).empty();
  }
  platform::ScopedMachine machine_;
  netcfg::testing::TinyDNS upstream_{0};
  netcfg::testing::TinyDNS prior_{3};
  uint16_t port_ = 0;
  std::string settings_, snapshot_;
};

TEST_F(DNSTakeoverE2E, TakesOverKeepsFailsSafeRetakesAndHandsBack) {
  {
    Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
    ASSERT_TRUE(engine.WaitForLog("ready")) << engine.Log();
    EXPECT_TRUE(Taken());
    auto snap = netcfg::LoadSnapshot(snapshot_);
    ASSERT_TRUE(snap) << snap.error().Message();
    ASSERT_NE(snap->ByGUID(kStaticGUID), nullptr);
    EXPECT_EQ(snap->ByGUID(kStaticGUID)->V4, (netcfg::FamilyState{"static", {"192.0.2.53", "192.0.2.54"}}));

    auto shown = RunSvc({"-show-dns"}, machine_.Root());
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("[127.0.0.1]  [::1]"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("snapshot: " + snapshot_), std::string::npos) << shown.Out;

    // Drift: the DHCP adapter is set back to DHCP by someone else.
    auto eth = netcfg::testing::AdapterByGUID(kDhcpGUID);
    eth.static_v4.clear();
    eth.static_v6.clear();
    ASSERT_TRUE(platform::script::PutAdapter(eth));
    EXPECT_TRUE(Eventually([&] { return Taken(); })) << engine.Log();

    // The upstream stops: the failsafe hands DNS back and notes event 5.
    upstream_.SetAnswering(false);
    EXPECT_TRUE(Eventually([&] { return Original(); })) << engine.Log();
    EXPECT_TRUE(Eventually([&] {
      auto events = platform::ReadApplicationLog();
      if (!events) return false;
      for (const auto& e : *events) {
        if (e.id == 5 && e.text.find("DNS was handed back") != std::string::npos) return true;
      }
      return false;
    })) << engine.Log();

    // It comes back: the engine takes DNS over again on its backoff.
    upstream_.SetAnswering(true);
    EXPECT_TRUE(engine.WaitForLog("this machine's DNS points at Brisel; filtering")) << engine.Log();
    EXPECT_TRUE(Eventually([&] { return Taken(); })) << engine.Log();

    EXPECT_EQ(engine.Stop(SIGINT), 0);
    EXPECT_TRUE(Original());
    EXPECT_FALSE(FileExists(snapshot_));
  }
  {
    // A run killed while it held DNS strands it; the next run finds the
    // record and hands DNS back before anything else.
    Background killed(runFlags(), machine_.Root(), dir_ + "/killed.log");
    ASSERT_TRUE(killed.WaitForLog("system DNS now points at Brisel")) << killed.Log();
    killed.Stop(SIGKILL);
    EXPECT_TRUE(Taken());
    Background next(runFlags(), machine_.Root(), dir_ + "/next.log");
    EXPECT_TRUE(next.WaitForLog("restored DNS left applied by a previous run")) << next.Log();
    ASSERT_TRUE(next.WaitForLog("system DNS now points at Brisel")) << next.Log();
    EXPECT_EQ(next.Stop(SIGINT), 0);
    EXPECT_TRUE(Original());
  }
}

// Fault mended: a docked adapter unplugged while the engine held its DNS
// was skipped at stop and its record deleted, so once plugged in again it
// pointed at 127.0.0.1 for good. Its record is kept, and its own servers
// come back when it returns: at the engine's next start, or by the repair
// command.
TEST_F(DNSTakeoverE2E, AnAdapterUnpluggedWhileTakenGetsItsServersBackWhenItReturns) {
  const std::string kDock = "{0D0C0D0C-0000-4000-8000-0000000D0C0D}";
  platform::script::AdapterSetup dock = DockAdapter(kDock, "Dock Ethernet", 23);
  const std::vector<std::string> own = dock.static_v4;
  struct Case {
    std::string name;
    std::function<void()> giveBack;
  };
  const Case cases[] = {
      {"the engine's next start", [&] {
         Background next(runFlags(), machine_.Root(), dir_ + "/next.log");
         ASSERT_TRUE(next.WaitForLog("system DNS now points at Brisel")) << next.Log();
         EXPECT_EQ(StaticV4(kDock), std::vector<std::string>{"127.0.0.1"}) << "taken over again";
         EXPECT_EQ(next.Stop(SIGINT), 0) << next.Log();
       }},
      {"the repair command", [&] {
         auto restored = RunSvc({"-restore-dns"}, machine_.Root());
         EXPECT_EQ(restored.Code, 0) << restored.Err << restored.Out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::script::PutAdapter(dock));
    {
      Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
      ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
      EXPECT_EQ(StaticV4(kDock), std::vector<std::string>{"127.0.0.1"});
      const platform::script::AdapterSetup taken = netcfg::testing::AdapterByGUID(kDock);
      ASSERT_TRUE(platform::script::RemoveAdapter(kDock));  // unplugged
      EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
      EXPECT_TRUE(Original());
      auto snap = netcfg::LoadSnapshot(snapshot_);
      ASSERT_TRUE(snap) << "the unplugged adapter's record is kept";
      ASSERT_EQ(snap->Adapters.size(), 1u);
      EXPECT_EQ(snap->Adapters[0].V4, (netcfg::FamilyState{"static", own}));
      ASSERT_TRUE(platform::script::PutAdapter(taken));  // plugged in again, as it was left
    }
    c.giveBack();
    EXPECT_EQ(StaticV4(kDock), own);
    EXPECT_TRUE(Original());
    EXPECT_FALSE(FileExists(snapshot_));
  }
}

// The NameServer value of an adapter's family as the registry holds it,
// nullopt when there is none.
std::optional<std::string> NameServer(const std::string& guid, bool v6) {
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine,
                               std::string("SYSTEM\\CurrentControlSet\\Services\\") + (v6 ? "Tcpip6" : "Tcpip") +
                                   "\\Parameters\\Interfaces\\" + guid,
                               platform::key_access::kQueryValue);
  if (!key) return std::nullopt;
  auto text = key->GetString("NameServer");
  if (!text) return std::nullopt;
  return *text;
}

void SetNameServer(const std::string& guid, bool v6, const std::optional<std::string>& text) {
  auto key = platform::CreateKey(platform::RegRoot::kLocalMachine,
                                 std::string("SYSTEM\\CurrentControlSet\\Services\\") + (v6 ? "Tcpip6" : "Tcpip") +
                                     "\\Parameters\\Interfaces\\" + guid,
                                 platform::key_access::kQueryValue | platform::key_access::kSetValue);
  ASSERT_TRUE(key);
  if (text) {
    ASSERT_TRUE(key->SetValue("NameServer", platform::RegValue::Sz(*text)));
  } else {
    (void)key->DeleteValue("NameServer");
  }
}

// Fault mended: the servers given back were netsh's form of them, not the
// machine's: IPv6 servers separated by a blank came back separated by a
// comma, and a DHCP adapter without any NameServer value got an empty one.
// Every road that hands DNS back gives the text back as it was.
TEST_F(DNSTakeoverE2E, TheServersGivenBackAreTheTextTheMachineHad) {
  SetNameServer(kStaticGUID, true, "2001:db8::53 2001:db8::54");
  SetNameServer(kDhcpGUID, false, std::nullopt);
  SetNameServer(kDhcpGUID, true, std::nullopt);
  auto texts = [&] {
    std::vector<std::optional<std::string>> out;
    for (const char* guid : {kStaticGUID, kDhcpGUID}) {
      for (bool v6 : {false, true}) out.push_back(NameServer(guid, v6));
    }
    return out;
  };
  const auto before = texts();
  ASSERT_EQ(before[1], "2001:db8::53 2001:db8::54");
  ASSERT_EQ(before[2], std::nullopt);
  struct Case {
    std::string name;
    std::function<void(Background&)> handBack;
  };
  const Case cases[] = {
      {"the engine's stop", [&](Background& e) { EXPECT_EQ(e.Stop(SIGINT), 0) << e.Log(); }},
      {"-restore-dns after a killed run", [&](Background& e) {
         e.Stop(SIGKILL);
         auto restored = RunSvc({"-restore-dns"}, machine_.Root());
         EXPECT_EQ(restored.Code, 0) << restored.Err << restored.Out;
       }},
      {"the next start's recovery", [&](Background& e) {
         e.Stop(SIGKILL);
         Background next(runFlags(), machine_.Root(), dir_ + "/next.log");
         ASSERT_TRUE(next.WaitForLog("system DNS now points at Brisel")) << next.Log();
         EXPECT_EQ(next.Stop(SIGINT), 0) << next.Log();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
      ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
      EXPECT_TRUE(Taken());
      c.handBack(engine);
    }
    EXPECT_EQ(texts(), before);
    EXPECT_FALSE(FileExists(snapshot_));
  }
}

// Fault mended: DNS handed back for good (-restore-dns, or -service
// uninstall, which stops the engine and hands back what it could not)
// while a docked adapter was unplugged only kept its record, with no engine
// left to replay it: plugged in again, the adapter asked 127.0.0.1 for
// good. Its own servers are written where the machine keeps them while it
// is unplugged, in the form they had.
TEST_F(DNSTakeoverE2E, AnAdapterUnpluggedWhenDNSIsHandedBackForGoodReturnsWithItsOwnServers) {
  const std::string kDock = "{0D0C0D0C-0000-4000-8000-0000000D0C0E}";
  platform::script::AdapterSetup dock = DockAdapter(kDock, "Dock", 24);
  struct Case {
    std::string name;
    std::function<void()> run;  // takes DNS over, unplugs the dock, hands DNS back for good
  };
  auto unplug = [&] {
    EXPECT_TRUE(Eventually([&] { return StaticV4(kDock) == std::vector<std::string>{"127.0.0.1"}; }));
    ASSERT_TRUE(platform::script::RemoveAdapter(kDock));
  };
  const Case cases[] = {
      {"-restore-dns", [&] {
         {
           Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
           ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
           unplug();
           EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
         }
         ASSERT_TRUE(FileExists(snapshot_)) << "the engine's own stop keeps the record for its next start";
         auto r = RunSvc({"-restore-dns"}, machine_.Root());
         EXPECT_EQ(r.Code, 0) << r.Err << r.Out;
         EXPECT_NE(r.Out.find("not present now; its own servers are set for when it returns"), std::string::npos)
             << r.Out;
       }},
      {"-service uninstall", [&] {
         std::vector<std::string> install = {"-service", "install"};
         for (const std::string& f : runFlags()) install.push_back(f);
         auto installed = RunSvc(install, machine_.Root());
         ASSERT_EQ(installed.Code, 0) << installed.Err;
         ASSERT_EQ(RunSvc({"-service", "start"}, machine_.Root()).Code, 0);
         unplug();
         auto r = RunSvc({"-service", "uninstall"}, machine_.Root());
         EXPECT_EQ(r.Code, 0) << r.Err << r.Out;
         EXPECT_NE(r.Out.find("Removed service"), std::string::npos) << r.Out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::script::PutAdapter(dock));
    SetNameServer(kDock, false, "10.1.0.53 10.1.0.54");
    SetNameServer(kDock, true, std::nullopt);
    c.run();
    (void)RunSvc({"-service", "uninstall"}, machine_.Root());  // a failed case leaves no service
    EXPECT_EQ(NameServer(kDock, false), "10.1.0.53 10.1.0.54");
    EXPECT_EQ(NameServer(kDock, true), std::nullopt);
    EXPECT_TRUE(Original());
    EXPECT_FALSE(FileExists(snapshot_));
  }
}

// A stop whose hand-back fails for IPv6 says so: the error with the repair
// command, a failed exit, the record kept; the repair command then works.
TEST_F(DNSTakeoverE2E, APartialHandBackAtStopFailsAndKeepsTheRecord) {
  Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
  const std::string v6 = std::string("SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\") + kStaticGUID;
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, v6, -1));
  EXPECT_EQ(engine.Stop(SIGINT), 1);
  EXPECT_NE(engine.Log().find("msg=\"restoring system DNS\""), std::string::npos) << engine.Log();
  EXPECT_NE(engine.Log().find("recover_with=\"brisel-svc -restore-dns\""), std::string::npos) << engine.Log();
  EXPECT_TRUE(FileExists(snapshot_));
  EXPECT_EQ(netcfg::testing::AdapterByGUID(kStaticGUID).static_v6, std::vector<std::string>{"::1"});

  ASSERT_TRUE(platform::script::ClearFailures());
  auto restored = RunSvc({"-restore-dns"}, machine_.Root());
  EXPECT_EQ(restored.Code, 0) << restored.Err << restored.Out;
  EXPECT_TRUE(Original());
  EXPECT_EQ(netcfg::testing::AdapterByGUID(kStaticGUID).static_v6, std::vector<std::string>{"2001:db8::53"});
  EXPECT_FALSE(FileExists(snapshot_));
}

// The egress lockdown stands exactly while the engine owns DNS: written
// once DNS is taken, lifted when the failsafe hands it back, written again
// with the retake, lifted at stop, and lifted by a start that fails.
TEST_F(DNSTakeoverE2E, EgressRulesFollowDNSOwnership) {
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Egress.Enabled = true;
  ASSERT_TRUE(config::Save(settings_, c));
  auto plan = egress::PlanFor(c);
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<std::string> want;
  for (const egress::Rule& r : plan->Rules) want.push_back(r.Name);
  ASSERT_FALSE(want.empty());
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  {
    Background engine(runFlags(), machine_.Root(), dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("DNS egress locked down")) << engine.Log();
    EXPECT_TRUE(Taken());
    EXPECT_EQ(rules(), want);

    // A second engine beside the one that holds this machine's DNS does
    // not start, and leaves the running engine's lockdown alone.
    const std::string other = dir_ + "/other.json";
    ASSERT_EQ(RunSvc({"-config", other, "-save-config", "-port", std::to_string(port_), "-upstream",
                      "127.0.0.1:" + std::to_string(upstream_.Port()), "-groups", ""},
                     machine_.Root())
                  .Code,
              0);
    auto second = RunSvc({"-config", other, "-cache-dir", dir_ + "/cache2", "-no-selftest"}, machine_.Root());
    EXPECT_NE(second.Code, 0);
    EXPECT_NE(second.Err.find("so this engine does not start"), std::string::npos) << second.Err;
    EXPECT_EQ(rules(), want);

    upstream_.SetAnswering(false);
    EXPECT_TRUE(engine.WaitForLog("why=\"the failsafe handed DNS back\"")) << engine.Log();
    EXPECT_TRUE(Original());
    EXPECT_TRUE(rules().empty());

    upstream_.SetAnswering(true);
    EXPECT_TRUE(engine.WaitForLog("this machine's DNS points at Brisel; filtering")) << engine.Log();
    EXPECT_TRUE(Eventually([&] { return rules() == want; })) << engine.Log();

    EXPECT_EQ(engine.Stop(SIGINT), 0);
    EXPECT_TRUE(rules().empty());
    EXPECT_NE(engine.Log().find("why=\"the engine is stopping\""), std::string::npos) << engine.Log();
  }
  // Rules left by hand; a console start whose self-test fails lifts them.
  ASSERT_EQ(RunSvc({"-config", settings_, "-egress", "apply"}, machine_.Root()).Code, 0);
  ASSERT_EQ(rules(), want);
  upstream_.SetAnswering(false);
  auto failed = RunSvc(runFlags(), machine_.Root());
  EXPECT_NE(failed.Code, 0);
  EXPECT_NE(failed.Err.find("why=\"the engine did not start\""), std::string::npos) << failed.Err;
  EXPECT_TRUE(rules().empty());
}

// Fault mended: a console start that failed with a killed run's DNS and
// lockdown left behind (here its hand-back of that run's IPv6 DNS fails)
// logged that the lockdown stays and, one line later, from its stop, that
// it was lifted. The rules are not this run's to take: they stay, and the
// log says so once.
TEST_F(DNSTakeoverE2E, AFailedStartAfterAKilledRunSaysOneTrueThingOfTheLockdown) {
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Egress.Enabled = true;
  ASSERT_TRUE(config::Save(settings_, c));
  const Context ctx = Context::Background();
  auto rules = [&] { return egress::Inspect(ctx).value_or(std::vector<std::string>{"unreadable"}); };
  {
    Background killed(runFlags(), machine_.Root(), dir_ + "/killed.log");
    ASSERT_TRUE(killed.WaitForLog("DNS egress locked down")) << killed.Log();
    killed.Stop(SIGKILL);
  }
  ASSERT_TRUE(Taken());
  const std::vector<std::string> lockdown = rules();
  ASSERT_FALSE(lockdown.empty());
  const std::string v6 = std::string("SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\") + kStaticGUID;
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, v6, -1));
  auto failed = RunSvc(runFlags(), machine_.Root());
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_EQ(failed.Code, 1) << failed.Err;
  EXPECT_NE(failed.Err.find("recovering DNS from snapshot"), std::string::npos) << failed.Err;
  size_t lifted = 0;
  for (size_t at = 0; (at = failed.Err.find("msg=\"DNS egress lockdown lifted", at)) != std::string::npos; at++) {
    lifted++;
  }
  EXPECT_EQ(lifted, 0u) << failed.Err;
  EXPECT_NE(failed.Err.find("the DNS egress lockdown stays"), std::string::npos) << failed.Err;
  EXPECT_EQ(rules(), lockdown);
}

// Fault mended: a damaged record of an earlier run's DNS stopped every
// start without a word on what to do. The record is never guessed at nor
// removed, and the console says how to get going again.
TEST_F(DNSTakeoverE2E, ADamagedSnapshotSaysWhatToDo) {
  ASSERT_TRUE(MakeDirs(DirName(snapshot_)));
  ASSERT_TRUE(WriteFileAtomic(snapshot_, "{\"version\": 1, \"adap"));
  auto r = RunSvc(runFlags(), machine_.Root());
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_NE(r.Err.find("\nthe DNS settings an earlier run recorded in " + snapshot_ + " cannot be read ("),
            std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("set each adapter's DNS servers back by hand (to automatic, or to the servers it had); then "
                       "move " + snapshot_ + " aside and start Brisel again\n"),
            std::string::npos)
      << r.Err;
  EXPECT_TRUE(FileExists(snapshot_));
}

// Fault mended: a standard user running the engine on a machine whose
// settings ask Brisel to be its resolver got "recovering DNS from a
// previous run: locking ...dns-snapshot.json.lock: open: Permission
// denied". The engine says in a sentence that this needs an administrator,
// and changes nothing of the killed run's DNS and record.
TEST_F(DNSTakeoverE2E, AStandardUsersEngineSaysTakingDNSNeedsAnAdministrator) {
  {
    Background killed(runFlags(), machine_.Root(), dir_ + "/killed.log");
    ASSERT_TRUE(killed.WaitForLog("system DNS now points at Brisel")) << killed.Log();
    killed.Stop(SIGKILL);
  }
  ASSERT_TRUE(Taken());
  const std::string record = ReadFile(snapshot_).value_or("unreadable");
  // A standard user's account, with a profile of its own on the machine,
  // who may read the settings.
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "this host has no account \"nobody\" to run the engine as";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string profile = machine_.Root() + "/Users/" + nobody->pw_name;
  ASSERT_TRUE(MakeDirs(profile));
  ASSERT_EQ(chown(profile.c_str(), uid, gid), 0);
  // Only the test's own folders are opened to that account: the folder
  // they sit in is the machine's shared temporary folder, which every
  // account may already pass through and which is not the test's to change.
  for (const std::string& d : {machine_.Root(), dir_}) ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
  ASSERT_EQ(chmod(settings_.c_str(), 0644), 0);

  std::vector<std::string> args{testing::SvcBinary()};
  for (const std::string& a : runFlags()) args.push_back(a);
  std::vector<std::string> env = testing::EnvWith(machine_.Root());
  env.push_back("HOME=/");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 2);
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    auto argv = testing::CStrings(args);
    auto envp = testing::CStrings(env);
    execve(argv[0], argv.data(), envp.data());
    _exit(98);
  }
  close(out[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find("taking over this machine's DNS needs an administrator: run brisel-svc from an elevated prompt"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_TRUE(Taken());
  EXPECT_EQ(ReadFile(snapshot_).value_or("gone"), record);
}

}  // namespace
}  // namespace brisel::svc
