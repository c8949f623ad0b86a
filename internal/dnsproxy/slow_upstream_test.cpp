// An upstream that takes three seconds over every answer, and a flood of
// unique names sent to it: the queries the proxy answers itself (a name the
// handler blocks) go on being answered at once, and the flooded ones are
// all answered when the upstream gets to them. Also the tables behind it:
// the one that matches upstream replies to their queries, and the cache's.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/dnsproxy/cache.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/pending.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/dnstest/unbound.h"

namespace brisel::dnsproxy {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every query with 192.0.2.1, each one `delay` after it came.
class SlowUpstream {
 public:
  explicit SlowUpstream(std::chrono::milliseconds delay) : delay_(delay) {
    fd_ = dnstest::LoopbackUDP(&port_);
    // Room for a whole flood, however late this thread gets to run.
    const int big = 4 << 20;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowUpstream() {
    stop_ = true;
    thread_.join();
  }
  std::string Addr() const { return fmt::format("127.0.0.1:{}", port_); }
  int Received() const { return received_.load(); }

 private:
  struct Due {
    Clock::time_point at;
    Packet answer;
    sockaddr_storage to;
    socklen_t to_len;
  };
  void Run() {
    std::vector<Due> due;
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        Due d{Clock::now() + delay_, Packet(4096), {}, sizeof(sockaddr_storage)};
        ssize_t n = ::recvfrom(fd_.get(), d.answer.data(), d.answer.size(), 0,
                               reinterpret_cast<sockaddr*>(&d.to), &d.to_len);
        if (n > 0) {
          received_++;
          d.answer.resize(static_cast<size_t>(n));
          MakeReply(d.answer, rcode::NoError);
          const uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 192, 0, 2, 1};
          d.answer.insert(d.answer.end(), rr, rr + sizeof rr);
          Put16(&d.answer[6], 1);
          due.push_back(std::move(d));
        }
      }
      const auto now = Clock::now();
      std::erase_if(due, [&](const Due& d) {
        if (d.at > now) return false;
        ::sendto(fd_.get(), d.answer.data(), d.answer.size(), 0,
                 reinterpret_cast<const sockaddr*>(&d.to), d.to_len);
        return true;
      });
    }
  }

  std::chrono::milliseconds delay_;
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// Blocks blocked.test itself; everything else goes upstream.
class Blocker final : public RequestHandler {
 public:
  Step Begin(Proxy&, DNSContext& ctx) override {
    if (ctx.q.Name() != "blocked.test") return Step::Resolve;
    ctx.res = ctx.req;
    MakeReply(ctx.res, rcode::NXDomain);
    return Step::Answered;
  }
};

TEST(SlowUpstream, BlockedNamesAreAnsweredWhileAFloodWaitsForTheUpstream) {
  SlowUpstream up(std::chrono::milliseconds(3000));
  UpstreamOptions uo;
  uo.timeout = Second * 6;
  auto ups = ParseUpstreamsConfig({up.Addr()}, uo);
  ASSERT_TRUE(ups.has_value());
  ProxyConfig cfg;
  cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
  cfg.upstream_config = *ups;
  cfg.handler = std::make_shared<Blocker>();
  cfg.workers = 2;
  auto p = Proxy::New(cfg);
  ASSERT_TRUE(p.has_value());
  std::unique_ptr<Proxy> proxy = std::move(*p);
  ASSERT_TRUE(proxy->Start().has_value());
  const ListenAddr at = proxy->UDPAddrs()[0];

  // The flood: 1,000 unique names from one socket, 20 every 10 ms.
  UniqueFd flood(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int big = 4 << 20;
  if (::setsockopt(flood.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
    ::setsockopt(flood.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  socklen_t len = 0;
  auto to = SockAddr(at.ip, at.port, &len);
  ASSERT_TRUE(to.has_value());
  const int kFlood = 1000;
  for (int i = 0; i < kFlood; i++) {
    Packet q = BuildQuery(fmt::format("n{}.flood.test", i), 1, static_cast<uint16_t>(i));
    ::sendto(flood.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&*to), len);
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Meanwhile the blocked name is answered at once, again and again.
  Clock::duration slowest{};
  for (int i = 0; i < 50; i++) {
    const auto t0 = Clock::now();
    auto r = ExchangeUDP(at.ip, at.port, BuildQuery("blocked.test", 1, 7), Second * 1);
    ASSERT_TRUE(r.has_value()) << "probe " << i << ": " << r.error().Message();
    EXPECT_EQ((*r)[3] & 0x0F, rcode::NXDomain);
    slowest = std::max(slowest, Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Well under the upstream's three seconds, whatever the machine's load.
  EXPECT_LT(slowest, std::chrono::milliseconds(1000));
  // Every flooded name reached the upstream and every answer comes back.
  std::vector<bool> seen(kFlood);
  int answered = 0;
  // A limit for a failure, not a measurement: the loop ends once all came.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (answered < kFlood && Clock::now() < give_up) {
    pollfd pf{flood.get(), POLLIN, 0};
    if (::poll(&pf, 1, 100) <= 0) continue;
    uint8_t buf[512];
    ssize_t n = ::recv(flood.get(), buf, sizeof buf, 0);
    if (n < 12 || (buf[3] & 0x0F) != rcode::NoError) continue;
    const uint16_t id = Get16(buf);
    if (id < kFlood && !seen[id]) {
      seen[id] = true;
      answered++;
    }
  }
  EXPECT_EQ(answered, kFlood);
  EXPECT_EQ(up.Received(), kFlood);
  ASSERT_TRUE(proxy->Shutdown(Context::WithTimeout(Context::Background(), Second * 5)).has_value());
}

// A query whose upstream stays silent past its time-out goes on to the next
// upstream; each query is answered once, and the silent one is soon asked
// less (its replies count as slow).
TEST(SlowUpstream, ASilentUpstreamHandsTheQueryToTheNext) {
  SlowUpstream silent(std::chrono::milliseconds(60000)), live(std::chrono::milliseconds(0));
  UpstreamOptions uo;
  uo.timeout = Millisecond * 300;
  auto ups = ParseUpstreamsConfig({silent.Addr(), live.Addr()}, uo);
  ASSERT_TRUE(ups.has_value());
  ProxyConfig cfg;
  cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
  cfg.upstream_config = *ups;
  auto p = Proxy::New(cfg);
  ASSERT_TRUE(p.has_value());
  std::unique_ptr<Proxy> proxy = std::move(*p);
  ASSERT_TRUE(proxy->Start().has_value());
  const ListenAddr at = proxy->UDPAddrs()[0];
  for (int i = 0; i < 20; i++) {
    auto r = ExchangeUDP(at.ip, at.port, BuildQuery(fmt::format("q{}.test", i), 1, static_cast<uint16_t>(i)), Second * 3);
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().Message();
    EXPECT_EQ((*r)[3] & 0x0F, rcode::NoError);
  }
  EXPECT_EQ(live.Received(), 20);
  EXPECT_LT(silent.Received(), 20);
  ASSERT_TRUE(proxy->Shutdown(Context::WithTimeout(Context::Background(), Second * 5)).has_value());
}

// The table that finds an upstream's reply's query, against a plain map
// through random inserts and erases (the erase moves entries back, which
// must never lose one).
TEST(PendingTable, AgreesWithAMapThroughRandomUse) {
  PendingTable t;
  std::map<uint32_t, uint32_t> want;
  std::mt19937 rng(7);
  for (int step = 0; step < 200000; step++) {
    const uint32_t key = PendingTable::Key(rng() % 4, static_cast<uint16_t>(rng() % 3000));
    if (rng() % 2 == 0) {
      const bool room = want.size() < PendingTable::kMaxLive;
      const bool fresh = !want.count(key);
      ASSERT_EQ(t.Insert(key, static_cast<uint32_t>(step)), room && fresh);
      if (room && fresh) want[key] = static_cast<uint32_t>(step);
    } else {
      auto it = want.find(key);
      ASSERT_EQ(t.Erase(key), it == want.end() ? PendingTable::kNone : it->second);
      if (it != want.end()) want.erase(it);
    }
    if (step % 1000 == 0) {
      for (const auto& [k, v] : want) ASSERT_EQ(t.Find(k), v);
    }
  }
  EXPECT_EQ(t.Live(), want.size());
}

// The cache under churn: far more answers than fit, each evicted entry
// leaving its neighbours in the index reachable. Every entry the cache
// counts is found, with its own answer.
TEST(CacheChurn, EveryCountedEntryIsFoundWithItsOwnAnswer) {
  Cache cache(64 * 1024);
  auto answer_for = [](const Packet& q, int i) {
    Packet a = q;
    MakeReply(a, rcode::NoError);
    const uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 10, 0,
                          static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    a.insert(a.end(), rr, rr + sizeof rr);
    Put16(&a[6], 1);
    return a;
  };
  const int n = 5000;
  for (int i = 0; i < n; i++) {
    Packet q = BuildQuery(fmt::format("n{}.churn.test", i), qtype::A, 1);
    Question qq;
    ASSERT_TRUE(ParseQuestion(q, &qq));
    cache.Set(qq, q, answer_for(q, i));
  }
  size_t found = 0;
  for (int i = 0; i < n; i++) {
    Packet q = BuildQuery(fmt::format("n{}.churn.test", i), qtype::A, 2);
    Question qq;
    ASSERT_TRUE(ParseQuestion(q, &qq));
    Packet out;
    if (!cache.Get(q, qq, &out)) continue;
    found++;
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(Get16(&out[out.size() - 2]), i);
  }
  EXPECT_GT(found, 100u);
  EXPECT_LT(found, static_cast<size_t>(n));
  EXPECT_EQ(found, cache.Len());
  EXPECT_LE(cache.Bytes(), 64 * 1024);
}

}  // namespace
}  // namespace brisel::dnsproxy
