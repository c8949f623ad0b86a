// Bursts of queries through real sockets that fill the serving loop's
// batches: every asker gets each of its own answers once, whether they
// were forwarded or came from the cache and whether they left in the
// middle of a batch or at its end; a stop while a flood is being served
// ends cleanly.
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/dnsproxy/serve_loop.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"

namespace brisel::dnsproxy {
namespace {

constexpr int kNames = 8;

std::string NameOf(int i) { return fmt::format("n{}.test", i); }

class ProxyBurstTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dnstest::UnboundOptions o;
    for (int i = 0; i < kNames; i++) {
      o.local_data.push_back(fmt::format("{}. 300 IN A 192.0.2.{}", NameOf(i), i + 1));
    }
    // The first round sends the upstream the whole burst at once. On a busy
    // machine unbound may be set aside meanwhile, and the system's default
    // room in its socket (about 200 KB) held only the first 250 or so; the
    // rest were dropped and their askers told the upstream failed.
    o.extra.push_back("so-rcvbuf: 4m");
    server_ = dnstest::StartForSuite(o, &error_);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << "unbound did not start: " << error_; }

  std::unique_ptr<Proxy> Start(int workers) {
    UpstreamOptions o;
    o.timeout = Second * 2;
    auto ups = ParseUpstreamsConfig({server_->PlainAddr()}, o);
    EXPECT_TRUE(ups.has_value());
    ProxyConfig cfg;
    cfg.workers = workers;
    cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
    cfg.tcp_listen_addrs = {{"127.0.0.1", 0}};
    cfg.upstream_config = *ups;
    cfg.cache_enabled = true;
    cfg.cache_size_bytes = 1 << 20;
    auto p = Proxy::New(std::move(cfg));
    EXPECT_TRUE(p.has_value());
    EXPECT_TRUE((*p)->Start().has_value());
    return std::move(*p);
  }

  static inline std::unique_ptr<dnstest::Unbound> server_;
  static inline std::string error_;
};

struct Asker {
  UniqueFd fd;
  std::map<uint16_t, std::string> asked;  // ID -> name
};

// Each asker's ID tells which name it asked for.
std::vector<Asker> Askers(int n) {
  std::vector<Asker> out(static_cast<size_t>(n));
  for (Asker& a : out) {
    a.fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    timeval tv{5, 0};
    ::setsockopt(a.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int room = 1 << 20;
    ::setsockopt(a.fd.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  return out;
}

TEST_F(ProxyBurstTest, ManyAskersFillingBatchesEachGetTheirOwnAnswers) {
  auto proxy = Start(1);  // one loop, so the whole burst shares its batches
  const auto to = proxy->UDPAddrs()[0];
  socklen_t len = 0;
  auto dst = SockAddr(to.ip, to.port, &len);
  ASSERT_TRUE(dst.has_value());
  // Four times a batch and more: answers leave part way through each.
  constexpr int kAskers = 12, kEach = 24;
  static_assert(kAskers * kEach > 4 * ServeLoop::kBatch);
  // First forwarded (each name once to the upstream, the rest waiting on
  // it or found in the cache), then all from the cache.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "forwarded" : "from the cache");
    auto askers = Askers(kAskers);
    for (int k = 0; k < kEach; k++) {
      for (int a = 0; a < kAskers; a++) {
        const auto id = static_cast<uint16_t>(round * 1000 + a * kEach + k);
        const std::string name = NameOf((a + k) % kNames);
        Packet q = dnstest::RawQuery({fmt::format("n{}", (a + k) % kNames), "test"}, qtype::A, id);
        askers[static_cast<size_t>(a)].asked[id] = name;
        ASSERT_EQ(::sendto(askers[static_cast<size_t>(a)].fd.get(), q.data(), q.size(), 0,
                           reinterpret_cast<const sockaddr*>(&*dst), len),
                  static_cast<ssize_t>(q.size()));
      }
    }
    for (int a = 0; a < kAskers; a++) {
      Asker& asker = askers[static_cast<size_t>(a)];
      std::set<uint16_t> seen;
      for (int k = 0; k < kEach; k++) {
        Packet r(512);
        const ssize_t got = ::recv(asker.fd.get(), r.data(), r.size(), 0);
        ASSERT_GT(got, 0) << "asker " << a << " got " << k << " answers of " << kEach;
        r.resize(static_cast<size_t>(got));
        const uint16_t id = Get16(r.data());
        ASSERT_TRUE(asker.asked.contains(id)) << "asker " << a << " got another's answer, ID " << id;
        EXPECT_TRUE(seen.insert(id).second) << "ID " << id << " answered twice";
        Question q;
        ASSERT_TRUE(ParseQuestion(r, &q));
        EXPECT_EQ(q.Name(), asker.asked[id]);
        EXPECT_EQ(r[3] & 0x0F, rcode::NoError);
        EXPECT_EQ(Get16(&r[6]), 1);
      }
    }
  }
  ASSERT_TRUE(proxy->Shutdown(Context::Background()).has_value());
}

TEST_F(ProxyBurstTest, AStopWhileAFloodIsServedEndsCleanly) {
  auto proxy = Start(2);
  const auto to = proxy->UDPAddrs()[0];
  socklen_t len = 0;
  auto dst = SockAddr(to.ip, to.port, &len);
  ASSERT_TRUE(dst.has_value());
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  // Askers that send and read without waiting, until the proxy is gone.
  std::vector<std::thread> floods;
  for (int t = 0; t < 2; t++) {
    floods.emplace_back([&, t] {
      auto askers = Askers(4);
      uint16_t id = 0;
      while (!done.load()) {
        for (Asker& a : askers) {
          Packet q = dnstest::RawQuery({fmt::format("n{}", (id + t) % kNames), "test"}, qtype::A, id++);
          ::sendto(a.fd.get(), q.data(), q.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&*dst), len);
          uint8_t buf[512];
          while (::recv(a.fd.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) answered++;
        }
      }
    });
  }
  // Stopped only once answers flow, so the loops are mid-flood.
  EXPECT_TRUE(testsupport::Eventually([&] { return answered.load() > 2000; }));
  auto st = proxy->Shutdown(Context::Background());
  done = true;
  for (auto& f : floods) f.join();
  EXPECT_TRUE(st.has_value()) << st.error().Message();
}

}  // namespace
}  // namespace brisel::dnsproxy
