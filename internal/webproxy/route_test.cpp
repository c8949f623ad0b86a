#include "internal/webproxy/route.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "internal/base/file.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/platform/wininet.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/webproxy/route_internal.h"
#include "internal/webproxy/route_testing.h"

namespace brisel::webproxy {
namespace {

using platform::RegType;
using platform::RegValue;
using namespace testing;
using testsupport::TempDir;

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  return out;
}

TEST(RouteBlob, BuildTable) {
  struct Case {
    const char* name;
    std::string previous;
    std::string want_head;  // version, counter, flags
  };
  const Case cases[] = {
      {"no previous blob", "", Words({70, 1, 3})},
      {"shorter than 8 bytes", "\x05\x00\x00", Words({70, 1, 3})},
      {"zero version", Words({0, 41}), Words({70, 42, 3})},
      {"carried version and counter", Words({60, 9, 9, 0}), Words({60, 10, 3})},
      {"counter wraps", Words({70, 0xFFFFFFFFu}), Words({70, 0, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string blob = ProxyBlob(c.previous, kDefaultFilterAddr, kBypassLocal);
    EXPECT_EQ(blob.substr(0, 12), c.want_head);
    EXPECT_EQ(blob.substr(12), Words({14}) + "127.0.0.1:7854" + Words({7}) + "<local>" + Words({0}) + std::string(32, '\0'));
  }
  EXPECT_EQ(ProxyBlob("", kDefaultFilterAddr, kBypassLocal).size(), 77u);
}

TEST(RouteBlob, ParseTable) {
  const std::string routed = ProxyBlob("", "127.0.0.1:7854", "<local>");
  struct Case {
    const char* name;
    std::string blob;
    std::optional<std::string> names;
    bool routes;
  };
  const Case cases[] = {
      {"routed", routed, "127.0.0.1:7854", true},
      {"flags without fixed proxy", Words({70, 1, 1, 14}) + "127.0.0.1:7854", "127.0.0.1:7854", false},
      {"length past the end", Words({70, 1, 3, 15}) + "127.0.0.1:7854", std::nullopt, false},
      {"zero length", Words({70, 1, 3, 0}), std::nullopt, false},
      {"shorter than 16 bytes", Words({70, 1, 3}), std::nullopt, false},
      {"another proxy", ProxyBlob("", "10.0.0.1:8080", "<local>"), "10.0.0.1:8080", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlobProxy(c.blob), c.names);
    EXPECT_EQ(BlobRoutesThrough(c.blob, kDefaultFilterAddr), c.routes);
  }
}

TEST(RouteFile, RoundTripsAndEscapes) {
  TempDir dir;
  RouteSnapshot s;
  s.TakenAt = Time::UTC(2026, 12, 14, 9, 30, 0, 500000000);
  s.Addr = "127.0.0.1:7854";
  AccountRoute empty_blob = AccountRoute::Bare("S-1-5-21-1-2-3-1001", "BRISEL-SIM\\bob");
  empty_blob.HadConnection = true;
  AccountRoute full = AccountRoute::Bare("MACHINE", "");
  full.Override = "<local>;*.a&b";
  full.HadOverride = true;
  full.Connection = std::string("\x46\x00\x01", 3);
  full.HadConnection = true;
  s.Accounts = {empty_blob, full};
  s.Exempted = {"S-1-15-2-1"};
  const std::string path = dir.Path("sub/web-filter-route.json");
  ASSERT_TRUE(SaveRoute(path, s));
  std::string text = ReadFile(path).value();
  EXPECT_NE(text.find(R"("override": "\u003clocal\u003e;*.a\u0026b")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("taken_at": "2026-12-14T09:30:00.5)"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"name\": \"\""), std::string::npos) << "an empty name is left out";
  EXPECT_EQ(text.find("\"connection\": \"\""), std::string::npos) << "an empty blob is left out";
  EXPECT_EQ(LoadRoute(path).value(), s);
  // A record written before records kept a version reads as version 1.
  std::string old = text;
  old.replace(old.find("\"version\": 1,"), 13, "");
  ASSERT_TRUE(WriteFileAtomic(path, old + "\n"));
  EXPECT_EQ(LoadRoute(path).value(), s) << old;
  ASSERT_TRUE(WriteFileAtomic(path, R"({"version": 2, "accounts": []})"));
  EXPECT_TRUE(Is(LoadRoute(path).error(), ErrRouteVersion));
  ASSERT_TRUE(RemoveRoute(path));
  ASSERT_TRUE(RemoveRoute(path));
  EXPECT_TRUE(Is(LoadRoute(path).error(), ErrNoRouteSnapshot));
}

// What a hive held before routing, by value name; nullopt for absent.
struct Values {
  std::optional<RegValue> enable, server, override_, auto_url;
  std::optional<std::string> blob;
};

void PutValues(const std::string& sid, const Values& v) {
  if (v.enable) Put(sid, "ProxyEnable", *v.enable);
  if (v.server) Put(sid, "ProxyServer", *v.server);
  if (v.override_) Put(sid, "ProxyOverride", *v.override_);
  if (v.auto_url) Put(sid, "AutoConfigURL", *v.auto_url);
  if (v.blob) Put(sid, "DefaultConnectionSettings", RegValue::Binary(*v.blob), "Connections");
  if (!v.enable && !v.server) Put(sid, "Unrelated", RegValue::Dword(7));  // the key exists
}

void ExpectRouted(const std::string& sid, const std::string& addr) {
  EXPECT_EQ(Get(sid, "ProxyServer"), RegValue::Sz(addr));
  EXPECT_EQ(Get(sid, "ProxyOverride"), RegValue::Sz("<local>"));
  EXPECT_EQ(Get(sid, "ProxyEnable"), RegValue::Dword(1));
  ASSERT_TRUE(Blob(sid));
  EXPECT_TRUE(BlobRoutesThrough(*Blob(sid), addr));
}

TEST(Route, RoutesAndRestoresExactly) {
  const std::string kPac = "http://wpad/proxy.pac";
  struct Case {
    const char* name;
    Values before;
    Values after;      // what restoring leaves
    bool key = true;   // the hive has its Internet Settings key
  };
  const Values nothing;
  const Case cases[] = {
      {"nothing set", nothing, nothing},
      {"own proxy and pac", {RegValue::Dword(0), RegValue::Sz("corp:8080"), RegValue::Sz("*.corp"), RegValue::Sz(kPac), Words({70, 5, 1})},
       {RegValue::Dword(0), RegValue::Sz("corp:8080"), RegValue::Sz("*.corp"), RegValue::Sz(kPac), Words({70, 5, 1})}},
      {"REG_EXPAND_SZ and REG_QWORD", {RegValue::Qword(0x100000002ull), RegValue::ExpandSz("%HOST%:3128"), {}, {}, ""},
       {RegValue::Dword(2), RegValue::Sz("%HOST%:3128"), {}, {}, ""}},
      {"unreadable types count as absent", {RegValue::Sz("1"), RegValue::Dword(5), {}, {}, {}}, nothing},
      {"already pointing at the filter", {RegValue::Dword(1), RegValue::Sz("127.0.0.1:7854"), {}, RegValue::Sz(kPac), {}}, nothing},
      // Regression: a hive without the key (an account that never opened
      // its proxy settings) failed the whole routing pass.
      {"no Internet Settings key", nothing, nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteMachine m;
    Person p = AddPerson(1);
    if (c.key) PutValues(p.sid, c.before);
    auto [root, path] = Where(p.sid);
    ASSERT_EQ(platform::OpenKey(root, path, platform::key_access::kRead).has_value(), c.key);
    RoutePass pass = RouteMore(kDefaultFilterAddr, {});
    ASSERT_FALSE(pass.Err) << pass.Err->Message();
    EXPECT_EQ(pass.Names, std::vector<std::string>{"BRISEL-SIM\\user1"});
    ExpectRouted(p.sid, "127.0.0.1:7854");
    if (std::string(c.name) == "already pointing at the filter") {
      EXPECT_EQ(pass.Snapshot.Accounts[0], AccountRoute::Bare(p.sid, "BRISEL-SIM\\user1"));
      EXPECT_EQ(Get(p.sid, "AutoConfigURL"), RegValue::Sz(kPac)) << "kept while routed";
      EXPECT_EQ(Blob(p.sid)->substr(0, 8), Words({70, 1}));
    }
    EXPECT_EQ(platform::script::InternetOptionCount(platform::kInternetOptionSettingsChanged).value(), 1);
    // A second pass finds nothing to do.
    RoutePass again = RouteMore(kDefaultFilterAddr, pass.Snapshot);
    EXPECT_TRUE(again.Names.empty());
    EXPECT_EQ(again.Snapshot.Accounts, pass.Snapshot.Accounts);
    Unrouted u = unroute(pass.Snapshot);
    ASSERT_TRUE(u.Result) << u.Result.error().Message();
    EXPECT_TRUE(u.Pending.Accounts.empty());
    EXPECT_EQ(Get(p.sid, "ProxyEnable"), c.after.enable);
    EXPECT_EQ(Get(p.sid, "ProxyServer"), c.after.server);
    EXPECT_EQ(Get(p.sid, "ProxyOverride"), c.after.override_);
    EXPECT_EQ(Get(p.sid, "AutoConfigURL"), c.after.auto_url);
    EXPECT_EQ(Blob(p.sid), c.after.blob);
    EXPECT_FALSE(Get(p.sid, std::string(kRouteMarkValue)));
  }
}

TEST(Route, MachineWideModeRoutesOnlyTheMachine) {
  RouteMachine m;
  Person p = AddPerson(1);
  {
    auto key = platform::CreateKey(platform::RegRoot::kLocalMachine,
                                   R"(SOFTWARE\Policies\Microsoft\Windows\CurrentVersion\Internet Settings)",
                                   platform::key_access::kWrite);
    ASSERT_TRUE(key && key->SetValue("ProxySettingsPerUser", RegValue::Dword(0)));
  }
  Put("MACHINE", "ProxyOverride", RegValue::Sz("*.lan"));
  RoutePass pass = RouteMore(kDefaultFilterAddr, {});
  ASSERT_FALSE(pass.Err) << pass.Err->Message();
  EXPECT_EQ(pass.Names, std::vector<std::string>{"every account (the machine-wide setting)"});
  ExpectRouted("MACHINE", "127.0.0.1:7854");
  EXPECT_FALSE(Get(p.sid, "ProxyServer"));
  ASSERT_TRUE(unroute(pass.Snapshot).Result);
  EXPECT_EQ(Get("MACHINE", "ProxyOverride"), RegValue::Sz("*.lan"));
  EXPECT_FALSE(Get("MACHINE", "ProxyServer"));
  EXPECT_FALSE(Blob("MACHINE"));
}

TEST(Route, NoAccountsGivesTheRecordBack) {
  RouteMachine m;
  EXPECT_TRUE(Is(SnapshotRoute().error(), ErrNoAccounts));
  RoutePass pass = RouteMore("127.0.0.1:9000", {});
  EXPECT_FALSE(pass.Err);
  EXPECT_TRUE(pass.Names.empty());
  EXPECT_EQ(pass.Snapshot.Addr, "127.0.0.1:9000");
  EXPECT_FALSE(pass.Snapshot.TakenAt.IsZero());
  EXPECT_EQ(platform::script::InternetOptionCount(platform::kInternetOptionSettingsChanged).value(), 0);
}

TEST(Route, MovedAwayIsRoutedAgainKeepingTheFirstEntry) {
  RouteMachine m;
  Person p = AddPerson(1);
  Put(p.sid, "ProxyServer", RegValue::Sz("mine:1"));
  RoutePass first = RouteMore(kDefaultFilterAddr, {});
  Put(p.sid, "ProxyServer", RegValue::Sz("elsewhere:2"));
  Put(p.sid, "DefaultConnectionSettings", RegValue::Binary(ProxyBlob(*Blob(p.sid), "elsewhere:2", "")), "Connections");
  Put(p.sid, "ProxyEnable", RegValue::Dword(0));
  RoutePass second = RouteMore(kDefaultFilterAddr, first.Snapshot);
  EXPECT_EQ(second.Names.size(), 1u);
  EXPECT_EQ(second.Snapshot.Accounts, first.Snapshot.Accounts);
  ExpectRouted(p.sid, "127.0.0.1:7854");
  EXPECT_EQ(Blob(p.sid)->substr(4, 4), Words({3})) << "the counter went on from the current blob";
  ASSERT_TRUE(unroute(second.Snapshot).Result);
  EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("mine:1"));
}

// The mount a signed-out account's restore uses.
std::string MountOf(const Person& p) { return std::string(kOfflinePrefix) + p.sid; }

TEST(Route, SignedOutAccountsAreRestoredOfflineOrKeptPending) {
  struct Case {
    const char* name;
    std::function<void(const Person&)> before_restore;
    bool pending;
    std::string error;  // of the offline restore
  };
  const Case cases[] = {
      {"restored offline", [](const Person&) {}, false, ""},
      {"a mount left by a crash", [](const Person& p) {
         for (auto pr : {platform::Privilege::kBackup, platform::Privilege::kRestore}) ASSERT_TRUE(platform::SetPrivilege(pr, true));
         ASSERT_TRUE(platform::LoadHive(MountOf(p), R"(C:\Users\user1\NTUSER.DAT)"));
         for (auto pr : {platform::Privilege::kBackup, platform::Privilege::kRestore}) ASSERT_TRUE(platform::SetPrivilege(pr, false));
       }, false, ""},
      // The first ten failures go to the unload of a leftover mount before the load.
      {"unload in use, then free", [](const Person& p) {
         ASSERT_TRUE(platform::script::FailWith("RegUnLoadKey", platform::kErrorSharingViolation, MountOf(p), 14));
       }, false, ""},
      {"unload in use ten times", [](const Person& p) {
         ASSERT_TRUE(platform::script::FailWith("RegUnLoadKey", platform::kErrorSharingViolation, MountOf(p), 20));
       }, true, "closing BRISEL-SIM\\user1's saved profile: "},
      {"the load fails", [](const Person& p) {
         ASSERT_TRUE(platform::script::FailWith("RegLoadKey", platform::kErrorSharingViolation, MountOf(p)));
       }, true, "opening BRISEL-SIM\\user1's saved profile: "},
      {"account deleted", [](const Person& p) {
         ASSERT_TRUE(platform::script::DeleteAccount(platform::Sid::Parse(p.sid).value()));
       }, false, "the account has no profile on this machine"},
      {"hive file gone", [](const Person& p) { ASSERT_EQ(std::remove(p.hive.c_str()), 0); }, false,
       "the account has no profile on this machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteMachine m;
    TempDir dir;
    const std::string path = dir.Path("web-filter-route.json");
    Person p = AddPerson(1);
    Put(p.sid, "ProxyServer", RegValue::Sz("mine:1"));
    RoutePass pass = RouteMore(kDefaultFilterAddr, {});
    ASSERT_TRUE(SaveRoute(path, pass.Snapshot));
    SignOut(p);
    c.before_restore(p);
    auto offline = unrouteOffline(pass.Snapshot.Accounts[0]);
    if (c.error.empty()) {
      if (!offline) ADD_FAILURE() << offline.error().Message();
    } else {
      ASSERT_FALSE(offline);
      EXPECT_TRUE(offline.error().Message().starts_with(c.error)) << offline.error().Message();
    }
    ASSERT_TRUE(platform::script::ClearFailures());
    // Undo the offline attempt's effect (if any) and take the record's road.
    if (!c.pending && c.error.empty()) {
      EXPECT_FALSE(platform::UnloadHive(MountOf(p))) << "no mount is left behind";
      SignIn(p);
      EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("mine:1"));
      EXPECT_FALSE(Get(p.sid, "ProxyEnable"));
      continue;
    }
    if (!c.pending) {
      auto recovered = RecoverRoute(path);
      ASSERT_TRUE(recovered);
      EXPECT_TRUE(*recovered) << "the account left the record";
      EXPECT_FALSE(FileExists(path));
      continue;
    }
    // Pending: the record keeps the account until it can be put back.
    ASSERT_TRUE(platform::script::FailWith("RegLoadKey", platform::kErrorSharingViolation, MountOf(p)));
    auto kept = RecoverRoute(path);
    ASSERT_TRUE(kept) << kept.error().Message();
    EXPECT_FALSE(*kept);
    EXPECT_EQ(LoadRoute(path)->Accounts, pass.Snapshot.Accounts);
    SignIn(p);
    EXPECT_TRUE(RecoverRoute(path).value());
    EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("mine:1"));
    EXPECT_FALSE(FileExists(path));
  }
}

// Regression: a standard user who owns their profile folder replaced and
// held the lock file beside their hive, and an administrator's stop then
// waited on it for good, leaving a third account routed at a filter that no
// longer runs. Each account's attempt is bounded and the rest carry on;
// only a hive really in use stays pending.
TEST(Route, AHeldHiveLockStallsNoOtherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a standard user beside an administrator";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    bool in_use;  // the hive's own lock, under the machine root, is held too
  };
  for (const Case c : {Case{"its account holds a lock file it put beside its hive", false},
                       Case{"the hive stays in use", true}}) {
    SCOPED_TRACE(c.name);
    RouteMachine m;
    TempDir dir;
    const std::string path = dir.Path("web-filter-route.json");
    Person stalled = AddPerson(1), in = AddPerson(2), out = AddPerson(3);
    for (const Person* p : {&stalled, &in, &out}) Put(p->sid, "ProxyServer", RegValue::Sz("mine:" + p->name));
    RoutePass pass = RouteMore(kDefaultFilterAddr, {});
    ASSERT_EQ(pass.Snapshot.Accounts.size(), 3u);
    ASSERT_TRUE(SaveRoute(path, pass.Snapshot));
    SignOut(stalled);
    SignOut(out);

    // The standard account owns its profile folder and holds what it can.
    const std::string folder = DirName(stalled.hive);
    ASSERT_EQ(chmod(platform::SimRoot().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    pid_t account = HoldLocks({stalled.hive + ".lock"}, kNobody, true);
    ASSERT_GT(account, 0);
    pid_t busy = -1;
    if (c.in_use) {
      const std::string lock = platform::HiveLockPath(std::filesystem::canonical(stalled.hive).string());
      ASSERT_TRUE(MakeDirs(DirName(lock)));
      busy = HoldLocks({lock}, 0, false);
      ASSERT_GT(busy, 0);
    }

    auto stop = std::async(std::launch::async, [&] { return RecoverRoute(path); });
    const bool bounded = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(bounded) << "the restore waited on a lock another account holds";
    for (pid_t pid : {account, busy}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    auto recovered = stop.get();
    ASSERT_TRUE(recovered) << recovered.error().Message();
    if (!bounded) continue;

    EXPECT_EQ(Get(in.sid, "ProxyServer"), RegValue::Sz("mine:user2"));
    SignIn(out);
    EXPECT_EQ(Get(out.sid, "ProxyServer"), RegValue::Sz("mine:user3"));
    if (c.in_use) {
      auto kept = LoadRoute(path);
      ASSERT_TRUE(kept) << kept.error().Message();
      ASSERT_EQ(kept->Accounts.size(), 1u);
      EXPECT_EQ(kept->Accounts[0].SID, stalled.sid);
    } else {
      EXPECT_FALSE(FileExists(path)) << "nothing is pending";
      SignIn(stalled);
      EXPECT_EQ(Get(stalled.sid, "ProxyServer"), RegValue::Sz("mine:user1"));
    }
  }
}

// Regression: the clean-up without a record took any blob through the
// default address for the filter's, clearing a proxy a person set there.
TEST(Route, ReleaseWithoutRecordLeavesAPersonsOwnProxyAlone) {
  RouteMachine m;
  TempDir dir;
  const std::string path = dir.Path("web-filter-route.json");
  Person own = AddPerson(1), ours = AddPerson(2), other = AddPerson(3);
  // user1 runs a proxy of their own on the filter's address.
  Put(own.sid, "ProxyServer", RegValue::Sz("127.0.0.1:7854"));
  Put(own.sid, "ProxyEnable", RegValue::Dword(1));
  Put(own.sid, "DefaultConnectionSettings", RegValue::Binary(ProxyBlob("", "127.0.0.1:7854", "")), "Connections");
  // user2 was routed by a run whose record is lost.
  Put(ours.sid, "ProxyServer", RegValue::Sz("old:1"));
  ASSERT_TRUE(routeAccount(kDefaultFilterAddr, AccountRoute::Bare(ours.sid, "user2")));
  // user3's blob names the address without the fixed-proxy flag.
  Put(other.sid, "DefaultConnectionSettings", RegValue::Binary(Words({70, 1, 1, 14}) + "127.0.0.1:7854"), "Connections");

  auto note = ReleaseRoute(path);
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(*note, "cleared proxy settings that pointed at the filter, with no record of what came before");
  EXPECT_FALSE(Get(ours.sid, "ProxyServer"));
  EXPECT_FALSE(Blob(ours.sid));
  EXPECT_EQ(Get(own.sid, "ProxyServer"), RegValue::Sz("127.0.0.1:7854"));
  EXPECT_TRUE(BlobRoutesThrough(*Blob(own.sid), kDefaultFilterAddr));
  EXPECT_TRUE(Blob(other.sid));
  // Run again (the supervisor does, every 15 s): nothing more to do.
  EXPECT_EQ(ReleaseRoute(path).value(), "");
  EXPECT_EQ(Get(own.sid, "ProxyServer"), RegValue::Sz("127.0.0.1:7854"));
}

TEST(Route, ReleaseWithARecordPutsItBack) {
  RouteMachine m;
  TempDir dir;
  const std::string path = dir.Path("web-filter-route.json");
  EXPECT_EQ(ReleaseRoute(path).value(), "") << "no record, no hive routed";
  Person p = AddPerson(1);
  Put(p.sid, "ProxyServer", RegValue::Sz("mine:1"));
  ASSERT_TRUE(SaveRoute(path, RouteMore(kDefaultFilterAddr, {}).Snapshot));
  EXPECT_EQ(ReleaseRoute(path).value(), "put back the proxy settings an earlier run recorded");
  EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("mine:1"));
  EXPECT_FALSE(FileExists(path));
}

// A damaged record guided nothing and failed every stop: it is kept aside,
// and the hives this program marked are cleared without it.
TEST(Route, ReleaseWithADamagedRecordKeepsItAsideAndClearsByMark) {
  RouteMachine m;
  TempDir dir;
  const std::string path = dir.Path("web-filter-route.json");
  Person p = AddPerson(1);
  Put(p.sid, "ProxyServer", RegValue::Sz("mine:1"));
  ASSERT_TRUE(SaveRoute(path, RouteMore(kDefaultFilterAddr, {}).Snapshot));
  ASSERT_TRUE(WriteFileAtomic(path, "{\"accounts\": [tr"));
  auto note = ReleaseRoute(path);
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(*note, "cleared proxy settings that pointed at the filter, with no record of what came before");
  EXPECT_FALSE(Blob(p.sid));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadFile(path + ".damaged").value(), "{\"accounts\": [tr");
}

// Regression: the offline restore switched the backup and restore
// privileges off afterwards even when they had been on before.
TEST(Route, OfflineRestoreReturnsPrivilegesToTheirEarlierState) {
  RouteMachine m;
  Person p = AddPerson(1);
  RoutePass pass = RouteMore(kDefaultFilterAddr, {});
  SignOut(p);
  ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kBackup, true));
  ASSERT_FALSE(platform::PrivilegeEnabled(platform::Privilege::kRestore));
  ASSERT_TRUE(unrouteOffline(pass.Snapshot.Accounts[0]));
  EXPECT_TRUE(platform::PrivilegeEnabled(platform::Privilege::kBackup)) << "it was on before";
  EXPECT_FALSE(platform::PrivilegeEnabled(platform::Privilege::kRestore)) << "it was off before";
  ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kBackup, false));
}

}  // namespace
}  // namespace brisel::webproxy
