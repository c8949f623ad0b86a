// The DNS manager on the simulated machine: apply and restore, the record
// merged across failures, the watch step, the failsafe with probes of a
// real UDP resolver on loopback, and a stop that meets a failsafe restore.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/netcfg/manager.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::netcfg {
namespace {

using testing::kDhcpGUID;
using testing::kStaticGUID;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsElevated()) GTEST_SKIP() << "changing adapters needs an elevated (root) test run";
    ASSERT_TRUE(testing::SetUpMachine());
    path_ = machine_.Root() + "/ProgramData/Brisel/dns-snapshot.json";
  }
  std::unique_ptr<Manager> Make(std::function<Status(const Context&)> health = nullptr) {
    ManagerConfig c;
    c.Health = health ? health : [this](const Context&) { return healthy_ ? Ok() : Fail(Errorf("upstream down")); };
    c.SnapshotPath = path_;
    c.WatchInterval = Millisecond * 50;
    c.HealthInterval = Millisecond * 50;
    c.ProbeBudget = Millisecond * 500;
    c.Probe = [this](const Context& ctx, const std::string&) { return probeResolver(ctx, "127.0.0.1", prior_.Port()); };
    auto m = Manager::New(c);
    EXPECT_TRUE(m) << m.error().Message();
    return std::move(*m);
  }
  platform::script::AdapterSetup Setup(const std::string& guid) { return testing::AdapterByGUID(guid); }
  // The static servers of both families.
  std::pair<std::vector<std::string>, std::vector<std::string>> Static(const std::string& guid) {
    auto a = Setup(guid);
    return {a.static_v4, a.static_v6};
  }
  void ExpectOriginal() {
    EXPECT_EQ(Static(kStaticGUID).first, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
    EXPECT_EQ(Static(kStaticGUID).second, (std::vector<std::string>{"2001:db8::53"}));
    EXPECT_TRUE(Static(kDhcpGUID).first.empty());
    EXPECT_TRUE(Static(kDhcpGUID).second.empty());
  }
  void ExpectTaken() {
    for (const char* guid : {kStaticGUID, kDhcpGUID}) {
      EXPECT_EQ(Static(guid).first, (std::vector<std::string>{"127.0.0.1"})) << guid;
      EXPECT_EQ(Static(guid).second, (std::vector<std::string>{"::1"})) << guid;
    }
  }

  platform::ScopedMachine machine_;
  std::string path_;
  std::atomic<bool> healthy_{true};
  testing::TinyDNS prior_{3};  // the person's earlier resolver: answers NXDOMAIN
};

TEST_F(ManagerTest, ApplyRecordsFirstAndRestorePutsEverythingBack) {
  auto m = Make();
  ASSERT_TRUE(m->Apply(Context::Background()));
  EXPECT_TRUE(m->Applied());
  ExpectTaken();
  auto snap = LoadSnapshot(path_);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->Applied);
  ASSERT_EQ(snap->Adapters.size(), 2u);
  EXPECT_EQ(snap->ByGUID(kStaticGUID)->V4, (FamilyState{"static", {"192.0.2.53", "192.0.2.54"}}));
  ASSERT_TRUE(m->Apply(Context::Background())) << "a second Apply changes nothing";
  ASSERT_TRUE(m->Restore(Context::Background()));
  ExpectOriginal();
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(ManagerTest, ApplyRefusesWithoutHealthOrAdapters) {
  healthy_ = false;
  auto m = Make();
  Status st = m->Apply(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "refusing to apply DNS, resolver is not healthy: upstream down");
  EXPECT_FALSE(FileExists(path_));
  ManagerConfig c;
  c.Health = [](const Context&) { return Ok(); };
  c.SnapshotPath = path_;
  c.Only = {"No Such Adapter"};
  auto only = Manager::New(c);
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)->Apply(Context::Background()).error().Message(), "no eligible network adapters to configure");
  EXPECT_FALSE(Manager::New(ManagerConfig{}));
}

// Regression: after a restore that failed for one adapter (file kept, the
// adapter still at 127.0.0.1), taking over again must keep the person's
// own servers in the record, not record the adapter as DHCP.
TEST_F(ManagerTest, ARetakeAfterAPartlyFailedRestoreKeepsTheEarlierServers) {
  auto m = Make();
  ASSERT_TRUE(m->Apply(Context::Background()));
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\") + kStaticGUID;
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, key, -1));
  ASSERT_FALSE(m->Restore(Context::Background()));
  EXPECT_TRUE(FileExists(path_));
  EXPECT_EQ(Static(kStaticGUID).first, (std::vector<std::string>{"127.0.0.1"}));
  ASSERT_TRUE(platform::script::ClearFailures());
  auto expectKept = [&] {
    auto snap = LoadSnapshot(path_);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->ByGUID(kStaticGUID)->V4, (FamilyState{"static", {"192.0.2.53", "192.0.2.54"}}));
    EXPECT_EQ(snap->ByGUID(kStaticGUID)->V6, (FamilyState{"static", {"2001:db8::53"}}));
  };
  // The same manager takes over again.
  ASSERT_TRUE(m->Apply(Context::Background()));
  expectKept();
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, key, -1));
  ASSERT_FALSE(m->Restore(Context::Background()));
  ASSERT_TRUE(platform::script::ClearFailures());
  // A fresh manager (the next start, once this run has ended and let go of
  // its mark) that has only the file.
  m.reset();
  auto fresh = Make();
  ASSERT_TRUE(fresh->Apply(Context::Background()));
  expectKept();
  ASSERT_TRUE(fresh->Restore(Context::Background()));
  ExpectOriginal();
  EXPECT_FALSE(FileExists(path_));
}

// A hand-back that fails for one family is no hand-back: the watch's
// restore at its end reports it, the record and the applied state stay, and
// the stop's restore tries again instead of finding nothing to do. A
// link-local server recorded with its zone is put back.
TEST_F(ManagerTest, APartialHandBackStaysAppliedUntilARestoreSucceeds) {
  auto lan = Setup(kStaticGUID);
  lan.static_v6 = {"fe80::1%17"};
  ASSERT_TRUE(platform::script::PutAdapter(lan));
  auto m = Make();
  ASSERT_TRUE(m->Apply(Context::Background()));
  auto snap = LoadSnapshot(path_);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->ByGUID(kStaticGUID)->V6, (FamilyState{"static", {"fe80::1%17"}}));
  const std::string v6 = std::string("SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\") + kStaticGUID;
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, v6, -1));
  Context ended = Context::WithCancel(Context::Background());
  ended.Cancel();
  Status watch = m->Run(ended);
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().Message().find("Office LAN/ipv6"), std::string::npos) << watch.error().Message();
  EXPECT_TRUE(m->Applied());
  EXPECT_TRUE(FileExists(path_));
  EXPECT_EQ(Static(kStaticGUID).first, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
  EXPECT_EQ(Static(kStaticGUID).second, (std::vector<std::string>{"::1"}));
  EXPECT_FALSE(m->Restore(Context::Background()));
  EXPECT_TRUE(m->Applied());

  ASSERT_TRUE(platform::script::ClearFailures());
  ASSERT_TRUE(m->Restore(Context::Background()));
  EXPECT_FALSE(m->Applied());
  EXPECT_FALSE(FileExists(path_));
  EXPECT_EQ(Static(kStaticGUID).second, (std::vector<std::string>{"fe80::1%17"})) << "as the machine had it";
}

TEST_F(ManagerTest, RecoverReplaysAnAppliedRecordAndDropsAnUnappliedOne) {
  ASSERT_TRUE(Make()->Apply(Context::Background()));  // a run that never restored
  ExpectTaken();
  auto next = Make();
  auto recovered = next->RecoverIfNeeded(Context::Background());
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(*recovered);
  ExpectOriginal();
  EXPECT_FALSE(FileExists(path_));
  ASSERT_TRUE(TakeSnapshot({}).Save(path_));
  recovered = next->RecoverIfNeeded(Context::Background());
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(*recovered);
  EXPECT_FALSE(FileExists(path_));
  ASSERT_TRUE(WriteFileAtomic(path_, "{not json"));
  EXPECT_FALSE(next->RecoverIfNeeded(Context::Background()));
  EXPECT_TRUE(FileExists(path_));
}

TEST_F(ManagerTest, TheWatchReappliesDriftAndRecordsNewAdaptersFirst) {
  auto m = Make();
  ASSERT_TRUE(m->Apply(Context::Background()));
  auto eth = Setup(kDhcpGUID);
  eth.static_v4.clear();
  eth.static_v6.clear();
  ASSERT_TRUE(platform::script::PutAdapter(eth));  // set back to DHCP by someone else
  platform::script::AdapterSetup usb = Setup(kStaticGUID);
  usb.guid = "{C0FFEE00-0000-4000-8000-000000000001}";
  usb.name = "USB Ethernet";
  usb.index = usb.ipv6_index = 23;
  usb.static_v4 = {"198.51.100.1"};
  usb.static_v6 = {};
  ASSERT_TRUE(platform::script::PutAdapter(usb));
  ASSERT_TRUE(m->reapply(Context::Background()));
  ExpectTaken();
  EXPECT_EQ(Static(usb.guid).first, (std::vector<std::string>{"127.0.0.1"}));
  auto snap = LoadSnapshot(path_);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->Adapters.size(), 3u);
  EXPECT_EQ(snap->ByGUID(usb.guid)->V4, (FamilyState{"static", {"198.51.100.1"}}));
  ASSERT_TRUE(m->Restore(Context::Background()));
  EXPECT_EQ(Static(usb.guid).first, (std::vector<std::string>{"198.51.100.1"}));
  ExpectOriginal();
}

TEST_F(ManagerTest, TheFailsafeHandsBackOnlyWhenTheEarlierResolverAnswers) {
  auto m = Make();
  ASSERT_TRUE(m->Apply(Context::Background()));
  healthy_ = false;
  prior_.SetAnswering(false);
  std::atomic<bool> ended{false};
  Status result = Ok();
  std::thread run([&] {
    result = m->Run(Context::Background());
    ended = true;
  });
  // Three failures and the earlier resolver silent: the configuration stays.
  for (int i = 0; i < 300 && prior_.Queries() < 2; i++) Context::Background().Wait(Millisecond * 100);
  EXPECT_GE(prior_.Queries(), 2);
  EXPECT_FALSE(ended);
  ExpectTaken();
  prior_.SetAnswering(true);
  run.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(HasPrefix(result.error().Message(), "resolver unhealthy after ")) << result.error().Message();
  ExpectOriginal();
  EXPECT_FALSE(m->Applied());
}

// Regression: a stop that restores while the failsafe restores must give
// the outcome of one restore: every adapter back, the record gone, no
// command of one interleaved with the other's. Run under ThreadSanitizer
// (BRISEL_SANITIZE=thread) this also proves the record is never touched
// without the lock.
TEST_F(ManagerTest, AStopDuringAFailsafeRestoreRestoresOnce) {
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    auto m = Make();
    healthy_ = true;
    ASSERT_TRUE(m->Apply(Context::Background()));
    healthy_ = false;
    Context ctx = Context::WithCancel(Context::Background());
    Status runResult = Ok();
    std::thread run([&] { runResult = m->Run(ctx); });
    std::vector<std::thread> stops;
    for (int i = 0; i < 3; i++) {
      stops.emplace_back([&, i] {
        Context::Background().Wait(Millisecond * (100 + 20 * i));
        ctx.Cancel();
        EXPECT_TRUE(m->Restore(Context::Background()));
      });
    }
    for (auto& t : stops) t.join();
    run.join();
    ExpectOriginal();
    EXPECT_FALSE(m->Applied());
    EXPECT_FALSE(FileExists(path_));
  }
}

}  // namespace
}  // namespace brisel::netcfg
