// "Programs, files and the network" and "The settings themselves" on a
// simulated machine: program and folder blocks put in place by the engine's
// -block-app and -block-path and then partly undone, a hosts file changed
// after its baseline, the egress rules of -egress apply lifted while the
// adapters are handed back, remote-access tools, the protection layers
// (-protect-settings, -lock-service) and the query log's privacy.
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/appblock/blocks.h"
#include "internal/base/file.h"
#include "internal/egress/egress.h"
#include "internal/guard/acl.h"
#include "internal/health/checks.h"
#include "internal/health/support.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/folders.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/uiapi/fixture.h"

namespace brisel::health {
namespace {

using svc::testing::RunSvc;

class Machine : public uiapi::ApiTest {
 protected:
  // The engine's command on this machine, with the files where the
  // service keeps them.
  void Engine(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", settings_, "-db", Api().DatabasePath()});
    auto r = RunSvc(args, machine_.Root());
    ASSERT_EQ(r.Code, 0) << args.back() << ": " << r.Err << r.Out;
  }
  const Context ctx_ = Context::Background();
};

TEST_F(Machine, BlockedPrograms) {
  config::Config c = config::Default();
  EXPECT_EQ(appItem(readAppBlocks(ctx_, c, c), c), (HealthItem{std::string(kMachineGroup), "Blocked programs", "off", "none blocked", "", "apps"}));
  Store(c);
  for (const char* exe : {R"(C:\Games\steam.exe)", R"(C:\Games\game.exe)"}) {
    std::filesystem::create_directories(DirName(*platform::ToNativePath(exe)));
    ASSERT_TRUE(WriteFileAtomic(*platform::ToNativePath(exe), "MZ"));
  }
  // A firewall rule is bound to a path, so the network method needs one.
  Engine({"-block-app", R"(C:\Games\steam.exe)", "-app-methods", "launch,network"});
  Engine({"-block-app", R"(C:\Games\game.exe)", "-app-methods", "network"});
  c = Stored();
  ASSERT_EQ(c.Apps.Rules.size(), 2u);
  HealthItem ok = appItem(readAppBlocks(ctx_, c, c), c);
  EXPECT_EQ(ok.State, kEnforced);
  EXPECT_EQ(ok.Detail, "2 program(s) blocked, and every block is in place");

  // The launch block goes; the firewall rule stays.
  ASSERT_TRUE(appblock::UnblockLaunch("steam.exe"));
  HealthItem gap = appItem(readAppBlocks(ctx_, c, c), c);
  EXPECT_EQ(gap.State, kGap);
  EXPECT_EQ(gap.Detail, "these blocks are configured and not in place: steam.exe (launch)");
  EXPECT_EQ(gap.Fix, "Restart the engine, which re-applies them on start.");

  // Another program's debugger counts as a launch block; a rule with no
  // method listed is the network block alone.
  ASSERT_TRUE(appblock::BlockLaunch("steam.exe", "C:\\Other\\guard.exe"));
  c.Apps.Rules.push_back(apprules::Rule{"", "chat.exe", "", {}});
  EXPECT_EQ(appItem(readAppBlocks(ctx_, c, c), c).Detail, "these blocks are configured and not in place: chat.exe (network)");
}

TEST_F(Machine, BlockedFoldersAndFiles) {
  config::Config c = config::Default();
  c.Paths.Rules = {pathrules::Rule{R"(C:\Games\A)", "", ""}};
  // Rules but no record yet: nothing is in force.
  const HealthItem none = pathItem(Api(), c);
  EXPECT_EQ(none.State, kGap);
  EXPECT_TRUE(none.Detail.starts_with(R"(blocked in the settings but not on disk: C:\Games\A (refused: it does not exist)"))
      << none.Detail;
  EXPECT_EQ(none.Fix, "The engine applies none of the folder blocks while one of them is refused: remove it, or "
                      "correct its path, under Files.");
  Store(config::Default());
  for (const char* dir : {R"(C:\Games\A)", R"(C:\Games\B)", R"(C:\Games\C)"}) {
    std::filesystem::create_directories(*platform::ToNativePath(dir));
    Engine({"-block-path", dir});
  }
  c = Stored();
  EXPECT_EQ(pathItem(Api(), c), (HealthItem{std::string(kMachineGroup), "Blocked folders and files", "enforced",
                                            "3 block(s) in place", "", ""}));
  // One folder moved away.
  std::filesystem::rename(*platform::ToNativePath(R"(C:\Games\B)"), *platform::ToNativePath(R"(C:\Moved)"));
  EXPECT_EQ(pathItem(Api(), c).Detail, "2 block(s) in place; 1 blocked folder(s) are no longer at their path");
  c.Paths.Enabled = false;
  EXPECT_EQ(pathItem(Api(), c).Go, "files");
}

// A folder Brisel never blocks in the list makes the engine apply none of
// them: the finding names it and counts nothing as in place.
TEST_F(Machine, RefusedFolderRulesAreNotInForce) {
  std::filesystem::create_directories(*platform::ToNativePath(R"(C:\Games\A)"));
  config::Config c = config::Default();
  c.Paths.Rules = {pathrules::Rule{R"(C:\Windows)", "", ""}};
  Store(c);
  auto r = RunSvc({"-config", settings_, "-db", Api().DatabasePath(), "-block-path", R"(C:\Games\A)"}, machine_.Root());
  c = Stored();
  ASSERT_EQ(c.Paths.Rules.size(), 2u) << r.Err << r.Out;
  const HealthItem item = pathItem(Api(), c);
  EXPECT_EQ(item.State, kGap) << item.Detail;
  // The refused rule is not in force; the one beside it is placed all the
  // same, each rule acting on its own.
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(item.Detail, R"(blocked in the settings but not on disk: C:\Windows (refused: it is inside C:\Windows))");
  EXPECT_EQ(item.Go, "files");
}

TEST_F(Machine, TheHostsFile) {
  config::Config c = config::Default();
  ASSERT_TRUE(c.Hosts.Watch);
  const std::string hosts = hostsguard::Path().value();
  std::filesystem::create_directories(DirName(hosts));
  ASSERT_TRUE(WriteFileAtomic(hosts, "127.0.0.1 localhost\n"));
  HealthItem none = hostsItem(Api(), c);
  EXPECT_EQ(none.State, kUnknown);
  EXPECT_EQ(none.Detail, "no baseline has been recorded yet, so there is nothing to compare the file against");

  // The baseline as the engine records it on its first run.
  ASSERT_TRUE(hostsguard::Take(hosts).value().Save(hostsguard::SnapshotPath(settings_)));
  EXPECT_EQ(hostsItem(Api(), c).Detail, "unchanged since Brisel first read it");
  ASSERT_TRUE(WriteFileAtomic(hosts, "127.0.0.1 localhost\n0.0.0.0 ads.example\n"));
  HealthItem blocked = hostsItem(Api(), c);
  EXPECT_EQ(blocked.State, kEnforced);
  EXPECT_EQ(blocked.Detail,
            "1 entr(ies) added since Brisel first read it, none of which points anywhere that could serve a page");
  ASSERT_TRUE(WriteFileAtomic(hosts, "127.0.0.1 localhost\n0.0.0.0 ads.example\n203.0.113.9 bank.example\n"));
  HealthItem redirect = hostsItem(Api(), c);
  EXPECT_EQ(redirect.State, kGap);
  EXPECT_EQ(redirect.Detail, "these names are pointed at real addresses in the hosts file, and Windows answers them "
                             "before Brisel is asked: bank.example -> 203.0.113.9");
  EXPECT_EQ(redirect.Fix, "Remove them from " + platform::ToWindowsPath(hosts) +
                              ", or turn on \u201cRemove entries that point a name at a real address\u201d under "
                              "Network.");
  // The support report lists these names on purpose: its scrub keeps them.
  EXPECT_EQ(redirect.Names, std::vector<std::string>{"bank.example"});
  std::string line;
  reportLine(&line, redirect.Detail, redirect.Names);
  EXPECT_EQ(line, redirect.Detail + "\r\n");
}

TEST_F(Machine, DNSToOtherResolvers) {
  ASSERT_TRUE(netcfg::testing::SetUpMachine());
  auto point = [](std::vector<std::string> v4) {
    for (const char* guid : {netcfg::testing::kStaticGUID, netcfg::testing::kDhcpGUID}) {
      auto a = netcfg::testing::AdapterByGUID(guid);
      a.static_v4 = v4;
      a.static_v6 = {};
      ASSERT_TRUE(platform::script::PutAdapter(a));
    }
  };
  config::Config c = config::Default();
  EXPECT_EQ(egressItem(ctx_, c).State, kOff);
  c.Egress.Enabled = true;
  c.SystemDNS.Apply = true;
  Store(c);
  point({"127.0.0.1"});
  Engine({"-egress", "apply"});
  HealthItem on = egressItem(ctx_, c);
  EXPECT_EQ(on.State, kEnforced);
  EXPECT_TRUE(on.Detail.find(" firewall rule(s) in place. What this does not cover: ") != std::string::npos) << on.Detail;

  // The engine lifts the rules as it hands DNS back.
  Engine({"-egress", "remove"});
  point({"192.0.2.53"});
  HealthItem lifted = egressItem(ctx_, c);
  EXPECT_EQ(lifted.State, kGap);
  EXPECT_EQ(lifted.Detail, "lifted while this machine's DNS does not point at Brisel, since it would block the "
                           "resolver the machine is using; it comes back when Brisel takes DNS back");
  EXPECT_EQ(lifted.Fix, "See \u201cThis machine's resolver\u201d above.");
  point({"127.0.0.1"});
  HealthItem missing = egressItem(ctx_, c);
  EXPECT_TRUE(missing.Detail.ends_with(" firewall rule(s) are missing")) << missing.Detail;
  EXPECT_EQ(missing.Fix, "Restart the engine, or run elevated: brisel-svc -egress apply");
}

// A custom upstream written as a plain address is what the engine reaches;
// the lockdown keeps it open and is applied and checked like any other.
TEST_F(Machine, DNSToOtherResolversWithAPlainCustomUpstream) {
  ASSERT_TRUE(netcfg::testing::SetUpMachine());
  config::Config c = config::Default();
  c.Upstream.Custom = "192.0.2.7:5300";
  c.Egress.Enabled = true;
  c.SystemDNS.Apply = true;
  Store(c);
  Engine({"-egress", "apply"});
  HealthItem on = egressItem(ctx_, c);
  EXPECT_EQ(on.State, kEnforced) << on.Detail;
  auto plan = egress::PlanFor(c);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(egress::PrefixList(plan->Reachable), "192.0.2.7");
}

TEST_F(Machine, RemoteAccessPrograms) {
  config::Config c = config::Default();
  EXPECT_FALSE(remoteItem(readAppBlocks(ctx_, c, c), c));
  c.RemoteAccess.Block = true;
  for (const auto& t : remoteaccess::Tools()) c.RemoteAccess.Allow.push_back(t.ID);
  EXPECT_EQ(remoteItem(readAppBlocks(ctx_, c, c), c),
            (HealthItem{std::string(kMachineGroup), "Remote-access programs", "enforced",
                        "0 program(s) stopped from starting and their websites blocked", "", "browsers:lockdown"}));
  c.RemoteAccess.Allow = {};
  auto gap = remoteItem(readAppBlocks(ctx_, c, c), c);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->State, kGap);
  EXPECT_TRUE(gap->Detail.starts_with("these are meant to be stopped from starting and are not: " +
                                      remoteaccess::Tools()[0].Exes[0]))
      << gap->Detail;
  // All 16 rows, allowed ones included.
  EXPECT_EQ(RemoteTools().size(), 16u);
}

TEST_F(Machine, TheSettingsThemselves) {
  config::Config c = config::Default();
  Store(c);
  std::vector<HealthItem> off = settingsHealth(Api(), c);
  ASSERT_EQ(off.size(), 6u);
  EXPECT_EQ(off[0].Name, "File permissions");
  EXPECT_EQ(off[0].Go, "");
  EXPECT_EQ(off[1], (HealthItem{std::string(kSettingsGroup), "Password", "off", off[1].Detail,
                                "Set one on the Protection screen.", "protection"}));
  EXPECT_EQ(off[3].Fix, "Turn it on on the Protection screen.");
  EXPECT_EQ(off[4].Name, "Query log privacy");
  EXPECT_EQ(off[5].Name, "Statistics recording");
  Engine({"-protect-settings"});
  Engine({"-service", "install"});
  Engine({"-lock-service"});
  std::vector<HealthItem> on = settingsHealth(Api(), c);
  EXPECT_EQ(on[0].State, kEnforced);
  EXPECT_EQ(on[3].Name, "Uninstall protection");
  EXPECT_EQ(on[3].State, kEnforced);
  EXPECT_EQ(on[3].Fix, "");

  config::Config noLog = c;
  noLog.Statistics.QueryLog = false;
  config::Config open = c;
  open.Statistics.Private = false;
  config::Config closed = c;
  closed.Statistics.Private = true;
  struct Case {
    const char* name;
    config::Config c;
    std::string_view state;
    std::string go;
  } cases[] = {
      {"no query log", noLog, kOff, "settings:privacy"},
      {"readable by everyone", open, kOff, "settings:privacy"},
      {"private but the database is missing", closed, kGap, ""},
  };
  for (const Case& k : cases) {
    HealthItem got = queryLogItem(Api(), k.c);
    EXPECT_EQ(got.State, k.state) << k.name;
    EXPECT_EQ(got.Go, k.go) << k.name;
  }
  ASSERT_TRUE(WriteFileAtomic(Api().DatabasePath(), "not really a database"));
  ASSERT_TRUE(guard::MakePrivate(Api().DatabasePath()));
  EXPECT_EQ(queryLogItem(Api(), closed).Detail, "restricted to administrators");
}

// The lookups the statistics did not record are told with their count and
// the time of the first, as the engine's writer keeps them in the file; a gap
// only while the latest of them is within the last day.
TEST_F(Machine, StatisticsRecordingSaysWhatWasNotRecorded) {
  config::Config on = config::Default();
  config::Config off = on;
  off.Statistics.Enabled = false;
  const Time first = Time::Local(2026, 3, 4, 5, 6);
  struct Case {
    const char* name;
    const config::Config& c;
    bool database;
    int64_t notRecorded;  // written into the file when above 0
    Time last;            // the latest not recorded, written when set
    std::string_view state;
    std::string detail;
  } cases[] = {
      {"statistics off", off, true, 0, {}, kOff, "statistics are turned off"},
      {"no database yet", on, false, 0, {}, kOff, "nothing has been recorded yet"},
      {"every lookup recorded", on, true, 0, {}, kEnforced, "every lookup answered is recorded"},
      {"one not recorded a minute ago", on, true, 1, Time::Now() - Minute, kGap,
       "1 lookup was not recorded since 2026-03-04 05:06, so the statistics leave it out"},
      {"many not recorded, the latest 23 hours ago", on, true, 20412, Time::Now() - Hour * 23, kGap,
       "20412 lookups were not recorded since 2026-03-04 05:06, so the statistics leave them out"},
      {"many not recorded, the latest 25 hours ago", on, true, 20412, Time::Now() - Hour * 25, kEnforced,
       "every lookup of the last 24 hours is recorded; 20412 lookups were not recorded since 2026-03-04 05:06, "
       "so the statistics leave them out"},
      {"one not recorded long ago, by a file that kept only the first", on, true, 1, {}, kEnforced,
       "every lookup of the last 24 hours is recorded; 1 lookup was not recorded since 2026-03-04 05:06, so the "
       "statistics leave it out"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* suffix : {"", "-wal", "-shm", "-tallies", "-tallies-wal", "-tallies-shm"}) {
      std::filesystem::remove(Api().DatabasePath() + suffix);
    }
    if (k.database) {
      auto s = store::Store::Open({.Path = Api().DatabasePath()});
      ASSERT_TRUE(s.has_value()) << s.error().Message();
      ASSERT_TRUE((*s)->Close().has_value());
      if (k.notRecorded > 0) {
        auto c = store::sqlite::Conn::Open(store::sqlite::FileURI(Api().DatabasePath(), ""), {});
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE((*c)->Exec(fmt::format("INSERT INTO meta VALUES ('not_recorded', '{}'), "
                                           "('not_recorded_since', '{}')",
                                           k.notRecorded, first.UnixSeconds() * 1000))
                        .has_value());
        if (!k.last.IsZero()) {
          ASSERT_TRUE((*c)->Exec(fmt::format("INSERT INTO meta VALUES ('not_recorded_last', '{}')",
                                             k.last.UnixSeconds() * 1000))
                          .has_value());
        }
        ASSERT_TRUE((*c)->Close().has_value());
      }
    }
    HealthItem got = recordingItem(Api(), k.c);
    EXPECT_EQ(got.Name, "Statistics recording");
    EXPECT_EQ(got.State, k.state);
    EXPECT_EQ(got.Detail, k.detail);
  }
}

}  // namespace
}  // namespace brisel::health
