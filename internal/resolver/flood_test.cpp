// A local program floods the resolver for a minute with made-up names its
// upstream never answers, from its own loopback address, while the machine
// goes on with ordinary lookups and the DNS failsafe watches the resolver's
// health: the lookups stay answered within 2 s to the end, and the
// failsafe never hands DNS back (that is for a dead upstream, not a flood).
// The upstream is a relay on loopback in front of a real unbound that
// drops every name under flood.test, as a resolver does whose answer for a
// name never comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/unbound.h"
#include "internal/netcfg/manager.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/sim_testing.h"
#include "internal/resolver/resolver.h"
#include "internal/testsupport/eventually.h"

namespace brisel::resolver {
namespace {

using Clock = std::chrono::steady_clock;
using dnsproxy::Packet;

// Relays queries to unbound, but drops every name under flood.test.
class DroppingRelay {
 public:
  explicit DroppingRelay(const dnstest::Unbound& to) : to_port_(to.Port()) {
    fd_ = dnstest::LoopbackUDP(&port_);
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  std::string Addr() const { return fmt::format("127.0.0.1:{}", port_); }
  int Dropped() const { return dropped_; }

 private:
  void Run(std::stop_token stop) {
    Packet buf(4096);
    while (!stop.stop_requested()) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      dnsproxy::Question q;
      if (n <= 0 || !dnsproxy::ParseQuestion({buf.data(), static_cast<size_t>(n)}, &q)) continue;
      if (q.Name().ends_with(".flood.test")) {
        dropped_++;
        continue;
      }
      auto r = dnsproxy::ExchangeUDP("127.0.0.1", to_port_, Packet(buf.begin(), buf.begin() + n), Second * 2);
      if (r) ::sendto(fd_.get(), r->data(), r->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  uint16_t to_port_;
  uint16_t port_ = 0;
  UniqueFd fd_;
  std::atomic<int> dropped_{0};
  std::jthread thread_;
};

// Sends `perSecond` fresh flood.test names a second from `from` to the
// resolver, reading and dropping whatever comes back.
class Flooder {
 public:
  Flooder(uint16_t port, int perSecond, const char* from = "127.0.0.2") {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to_.sin_addr);
    thread_ = std::jthread([this, perSecond](std::stop_token stop) { Run(stop, perSecond); });
  }
  bool Bound() const { return bound_; }
  int Sent() const { return sent_; }

 private:
  void Run(std::stop_token stop, int perSecond) {
    const auto start = Clock::now();
    uint8_t buf[4096];
    while (!stop.stop_requested()) {
      const auto due = start + std::chrono::microseconds(int64_t{1000000} * sent_ / perSecond);
      if (Clock::now() >= due) {
        Packet q = dnsproxy::BuildQuery(fmt::format("n{}.flood.test", sent_.load()), dnsproxy::qtype::A,
                                        dnsproxy::RandomID());
        ::sendto(fd_.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        sent_++;
        continue;
      }
      while (::recv(fd_.get(), buf, sizeof buf, 0) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  UniqueFd fd_;
  bool bound_ = false;
  sockaddr_in to_{};
  std::atomic<int> sent_{0};
  std::jthread thread_;
};

struct Lookup {
  Clock::time_point at;
  bool answered = false;  // NOERROR within the wait
  Clock::duration took{};
};

// A real unbound behind the dropping relay, and the resolver with a custom
// upstream at the relay and its plain tier at the relay too: a flood name
// is answered by no tier.
class Flood : public ::testing::Test {
 protected:
  void SetUp() override {
    dnstest::UnboundOptions uo;
    uo.local_data = {"a.test. 300 IN A 192.0.2.1"};
    auto u = dnstest::Unbound::Start(uo);
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    relay_ = std::make_unique<DroppingRelay>(*unbound_);
    Config c;
    c.Provider.ID = "custom";
    c.Provider.Name = "Custom";
    c.Upstream = relay_->Addr();
    c.Bootstrap = {relay_->Addr()};
    c.Port = dnstest::FreePort();
    auto built = New(c);
    ASSERT_TRUE(built) << built.error().Message();
    res_ = std::move(*built);
    ASSERT_TRUE(res_->Start(Context::Background()));
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::unique_ptr<DroppingRelay> relay_;
  std::shared_ptr<Resolver> res_;
};

TEST_F(Flood, OrdinaryLookupsStayAnsweredAndTheFailsafeHoldsThroughAMinuteOfUnansweredNames) {
  if (!netcfg::IsElevated()) GTEST_SKIP() << "the failsafe changes adapters, which needs an elevated (root) test run";
  platform::ScopedMachine machine;
  ASSERT_TRUE(netcfg::testing::SetUpMachine());
  std::shared_ptr<Resolver> res = res_;
  DroppingRelay& relay = *relay_;

  // The failsafe as the engine runs it, but checking every second; the
  // machine's earlier resolver answers, so a run of failed checks would
  // hand DNS back.
  netcfg::testing::TinyDNS prior(3);
  netcfg::ManagerConfig mc;
  mc.Health = [res](const Context& ctx) -> Status {
    auto r = res->HealthCheck(ctx);
    if (!r) return Fail(r.error());
    return Ok();
  };
  mc.SnapshotPath = machine.Root() + "/ProgramData/Brisel/dns-snapshot.json";
  mc.HealthInterval = Second;
  mc.Probe = [&prior](const Context& ctx, const std::string&) {
    return netcfg::probeResolver(ctx, "127.0.0.1", prior.Port());
  };
  auto m = netcfg::Manager::New(mc);
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_TRUE((*m)->Apply(Context::Background()));
  const Context runCtx = Context::WithCancel(Context::Background());
  std::atomic<bool> handedBack{false};
  std::jthread watch([&, ctx = runCtx] {
    (void)(*m)->Run(ctx);
    if (!ctx.Done()) handedBack = true;
  });

  constexpr auto kFlood = std::chrono::seconds(60);
  constexpr auto kJudged = std::chrono::seconds(10);  // the flood's last seconds
  auto flood = std::make_unique<Flooder>(res->Cfg().Port, 100);
  ASSERT_TRUE(flood->Bound()) << "binding 127.0.0.2";
  const auto start = Clock::now();
  std::vector<Lookup> lookups;
  for (uint16_t id = 1; Clock::now() - start < kFlood; id++) {
    Lookup l{Clock::now()};
    auto r = dnsproxy::ExchangeUDP("127.0.0.1", res->Cfg().Port, dnsproxy::BuildQuery("a.test", dnsproxy::qtype::A, id),
                                   Second * 5);
    l.took = Clock::now() - l.at;
    l.answered = r && ((*r)[3] & 0x0F) == dnsproxy::rcode::NoError;
    lookups.push_back(l);
    Context::Background().Wait(Millisecond * 250);
  }
  flood.reset();
  EXPECT_FALSE(handedBack) << "the failsafe handed DNS back during the flood";
  EXPECT_TRUE((*m)->Applied());

  int judged = 0;
  for (const Lookup& l : lookups) {
    if (l.at - start < kFlood - kJudged) continue;
    judged++;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(l.took).count();
    EXPECT_TRUE(l.answered) << "a lookup " << std::chrono::duration_cast<std::chrono::seconds>(l.at - start).count()
                            << " s into the flood was not answered (" << ms << " ms)";
    EXPECT_LT(ms, 2000) << "a lookup took " << ms << " ms";
  }
  EXPECT_GT(judged, 10);
  EXPECT_GT(relay.Dropped(), 1000) << "the flood never reached the upstream";
  runCtx.Cancel();
  watch.join();
  EXPECT_FALSE((*m)->Applied());
  ASSERT_TRUE(res->Stop(Context::WithTimeout(Context::Background(), Second * 30)));
}

// The flood comes from the probe's own address, where no fair share can
// keep a slot for the probe: the listener may fail it, but served on its own
// thread the probe is answered, so the engine counts as busy, not dead.
TEST_F(Flood, TheHealthProbeHoldsWhileItsOwnAddressFloods) {
  std::shared_ptr<Resolver> res = res_;
  DroppingRelay& relay = *relay_;
  auto flood = std::make_unique<Flooder>(res->Cfg().Port, 400, "127.0.0.1");
  // More names than the slots and waiting places hold, and the first of
  // them at the upstream.
  ASSERT_TRUE(testsupport::Eventually([&] { return flood->Sent() > 2000 && relay.Dropped() > 100; }, 30));
  // On a busy machine a probe's datagram may be lost like any other, and the
  // failsafe forgives losses short of its threshold; a probe answered with a
  // failure is no loss.
  int inARow = 0;
  for (int i = 0; i < 5; i++) {
    auto h = res->HealthCheck(Context::Background());
    if (h) {
      inARow = 0;
      continue;
    }
    EXPECT_NE(h.error().Message().find("timeout"), std::string::npos) << h.error().Message();
    EXPECT_LT(++inARow, netcfg::kFailsafeFailures) << h.error().Message();
  }
  flood.reset();
  ASSERT_TRUE(res->Stop(Context::WithTimeout(Context::Background(), Second * 30)));
}

}  // namespace
}  // namespace brisel::resolver
