#include "internal/webproxy/router.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>

#include "internal/base/file.h"
#include "internal/platform/netisolation.h"
#include "internal/platform/script.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route_internal.h"
#include "internal/webproxy/route_testing.h"
#include "internal/testsupport/children.h"

namespace brisel::webproxy {
namespace {

using platform::RegValue;
using namespace testing;
using testsupport::TempDir;

// A ticker the test drives: Tick lets one pass run and waits until the
// watch is back waiting for the next tick.
class ManualTicker : public RouteTicker {
 public:
  bool Wait(const Context& ctx) override {
    std::unique_lock lock(mu_);
    waiting_++;
    cv_.notify_all();
    int id = ctx.OnCancel([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    cv_.wait(lock, [&] { return ticks_ > 0 || ctx.Done(); });
    lock.unlock();
    ctx.RemoveCallback(id);
    lock.lock();
    if (ctx.Done()) return false;
    ticks_--;
    return true;
  }
  void Tick() {
    std::unique_lock lock(mu_);
    int seen = waiting_;
    ticks_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waiting_ > seen; });
  }
  void AwaitFirstWait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int ticks_ = 0, waiting_ = 0;
};

// Every save replaces the file, so its inode tells whether it was written.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<platform::script::FirewallRule> QUICRules() {
  std::vector<platform::script::FirewallRule> out;
  auto all = platform::script::FirewallRules();
  EXPECT_TRUE(all);
  for (auto& r : all.value_or(std::vector<platform::script::FirewallRule>{})) {
    if (!r.empty() && r[0].find(kFirewallRulePrefix) != std::string::npos) out.push_back(r);
  }
  return out;
}

TEST(Router, QUICRuleHasExactArguments) {
  EXPECT_EQ(BlockQUICArgs(), (std::vector<std::string>{"advfirewall", "firewall", "add", "rule",
                                                       "name=Brisel web filter: block QUIC (forces browsers onto TCP)",
                                                       "dir=out", "action=block", "protocol=UDP", "remoteport=443",
                                                       "profile=any"}));
  RouteMachine m;
  const Context ctx = Context::Background();
  ASSERT_TRUE(BlockQUIC(ctx));
  ASSERT_TRUE(BlockQUIC(ctx));
  EXPECT_EQ(QUICRules().size(), 1u) << "twice leaves one";
  EXPECT_EQ(UnblockQUIC(ctx).value(), 1);
  EXPECT_EQ(UnblockQUIC(ctx).value(), 0);
}

TEST(Router, QUICFailureRoutesNothing) {
  RouteMachine m;
  TempDir dir;
  Person p = AddPerson(1);
  ASSERT_TRUE(platform::script::FailWith("RunProgram", platform::kErrorAccessDenied, "", -1));
  Router r({.RoutePath = dir.Path("web-filter-route.json"), .QUIC = true});
  EXPECT_FALSE(r.Start(Context::Background()));
  EXPECT_FALSE(Get(p.sid, "ProxyServer"));
  EXPECT_FALSE(FileExists(dir.Path("web-filter-route.json")));
  ASSERT_TRUE(platform::script::ClearFailures());
  r.Stop();
}

TEST(Router, WatchLifecycle) {
  RouteMachine m;
  TempDir dir;
  const std::string path = dir.Path("web-filter-route.json");
  auto ticker = std::make_unique<ManualTicker>();
  ManualTicker* tick = ticker.get();
  Router r({.RoutePath = path, .QUIC = true}, std::move(ticker));
  // No account signed in: no error, nothing saved.
  ASSERT_TRUE(r.Start(Context::Background()));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(QUICRules().size(), 1u);
  r.StartWatching(Context::Background());
  tick->AwaitFirstWait();
  // Someone signs in and a Store app is installed: routed at the next tick.
  Person p = AddPerson(1);
  Put(p.sid, "ProxyServer", RegValue::Sz("mine:1"));
  auto app = platform::Sid::Parse("S-1-15-2-11").value();
  ASSERT_TRUE(platform::script::AddAppContainer({app, "store.app", "", {platform::Sid::Parse("S-1-15-3-1").value()}}));
  tick->Tick();
  ASSERT_TRUE(FileExists(path));
  EXPECT_EQ(LoadRoute(path)->Exempted, std::vector<std::string>{"S-1-15-2-11"});
  EXPECT_EQ(platform::LoopbackExemptions().value(), std::vector<platform::Sid>{app});
  EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("127.0.0.1:7854"));
  // An idle tick writes nothing.
  ino_t written = InodeOf(path);
  int exemptions = platform::script::LoopbackWriteCount().value();
  tick->Tick();
  EXPECT_EQ(InodeOf(path), written);
  EXPECT_EQ(platform::script::LoopbackWriteCount().value(), exemptions);
  // Stop puts everything back; a second stop does nothing.
  r.Stop();
  EXPECT_EQ(Get(p.sid, "ProxyServer"), RegValue::Sz("mine:1"));
  EXPECT_TRUE(platform::LoopbackExemptions().value().empty());
  EXPECT_TRUE(QUICRules().empty());
  EXPECT_FALSE(FileExists(path));
  r.Stop();
  EXPECT_TRUE(r.More());
}

TEST(Router, AdoptsAnEarlierRecordOrStartsAfreshOverABadOne) {
  struct Case {
    const char* name;
    bool parsable;
  };
  for (const Case c : {Case{"adopted record", true}, Case{"unparsable record", false}}) {
    SCOPED_TRACE(c.name);
    RouteMachine m;
    TempDir dir;
    const std::string path = dir.Path("web-filter-route.json");
    Person p = AddPerson(1);
    Put(p.sid, "ProxyServer", RegValue::Sz("before-crash:1"));
    {
      // An earlier run routed the account and died without undoing it.
      RoutePass earlier = RouteMore(kDefaultFilterAddr, {});
      ASSERT_TRUE(SaveRoute(path, earlier.Snapshot));
    }
    if (!c.parsable) {
      ASSERT_TRUE(WriteFileAtomic(path, "{not json"));
    }
    Router r({.RoutePath = path});
    ASSERT_TRUE(r.Start(Context::Background()));
    ASSERT_EQ(r.Snapshot().Accounts.size(), 1u);
    EXPECT_EQ(r.Snapshot().Accounts[0].HadServer, c.parsable) << "a new record finds the account pointing already";
    r.Stop();
    // Adopted: the settings from before the earlier run come back. A bad
    // record was replaced, so only what this run saw (the filter) is known.
    EXPECT_EQ(Get(p.sid, "ProxyServer"), c.parsable ? std::optional(RegValue::Sz("before-crash:1")) : std::nullopt);
    // A bad record is kept aside, not written over.
    auto aside = ReadFile(path + ".damaged");
    EXPECT_EQ(aside ? std::optional(*aside) : std::nullopt, c.parsable ? std::nullopt : std::optional<std::string>("{not json"));
  }
}

// A routing run is killed while it writes an account's proxy settings, at
// the write after the server address (the simulated machine ends it there
// as a kill would). The record must already be on disk then, so the next
// run puts the account's earlier settings back.
TEST(Router, AKillDuringTheWritesLeavesARecordThatPutsTheEarlierSettingsBack) {
  RouteMachine m;
  TempDir dir;
  const std::string path = dir.Path("web-filter-route.json");
  Person p = AddPerson(1);
  Put(p.sid, "ProxyEnable", RegValue::Dword(0));
  Put(p.sid, "ProxyServer", RegValue::Sz("corp-proxy:3128"));
  Put(p.sid, "ProxyOverride", RegValue::Sz("*.corp"));
  ASSERT_TRUE(platform::script::CrashAt("RegSetValue", "HKEY_USERS\\" + p.sid + "\\" + std::string(kInetSettings) +
                                                           "\\ProxyOverride"));
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs a router";
  pid_t child = fork();
  if (child == 0) {
    Router r({.RoutePath = path});
    _exit(r.Start(Context::Background()) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not ended at its write";
  EXPECT_EQ(Get(p.sid, "ProxyServer"), std::optional(RegValue::Sz(std::string(kDefaultFilterAddr))))
      << "killed after the server address was written";
  EXPECT_TRUE(FileExists(path)) << "the account was changed before its record was saved";

  Router again({.RoutePath = path});
  ASSERT_TRUE(again.Start(Context::Background()));
  again.Stop();
  EXPECT_EQ(Get(p.sid, "ProxyEnable"), std::optional(RegValue::Dword(0)));
  EXPECT_EQ(Get(p.sid, "ProxyServer"), std::optional(RegValue::Sz("corp-proxy:3128")));
  EXPECT_EQ(Get(p.sid, "ProxyOverride"), std::optional(RegValue::Sz("*.corp")));
}

}  // namespace
}  // namespace brisel::webproxy
