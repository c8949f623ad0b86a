// How many serving loops a proxy runs when its settings leave it to the
// proxy: as many as the CPUs it may run on, within its bounds.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/testsupport/eventually.h"

namespace brisel::dnsproxy {
namespace {

TEST(ServingLoops, DefaultFollowsTheCPUsWithinItsBounds) {
  const struct {
    int cpus, loops;
  } cases[] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}, {8, 4}, {64, 4}};
  for (const auto& c : cases) EXPECT_EQ(DefaultLoops(c.cpus), c.loops) << c.cpus << " CPUs";
}

// The first n CPUs of the calling thread's own set.
cpu_set_t FirstCPUs(int n) {
  cpu_set_t mine, out;
  CPU_ZERO(&mine);
  CPU_ZERO(&out);
  (void)::sched_getaffinity(0, sizeof mine, &mine);
  for (int c = 0; c < CPU_SETSIZE && n > 0; c++) {
    if (CPU_ISSET(c, &mine)) CPU_SET(c, &out), n--;
  }
  return out;
}

// A proxy on 127.0.0.1 with its default loops, started on a thread that may
// run on cpus only; its handler notes the thread of each query.
class Noting {
 public:
  explicit Noting(const cpu_set_t& cpus) {
    std::thread starter([&] {
      (void)::sched_setaffinity(0, sizeof cpus, &cpus);
      ProxyConfig cfg;
      cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
      cfg.upstream_config = std::make_shared<UpstreamConfig>();
      cfg.handler = MakeHandler([this](Proxy&, DNSContext& d) -> Status {
        {
          std::lock_guard lock(mu_);
          threads_.insert(std::this_thread::get_id());
        }
        d.res = d.req;
        MakeReply(d.res, rcode::NoError);
        return Ok();
      });
      auto p = Proxy::New(cfg);
      if (p && (*p)->Start()) proxy_ = std::move(*p);
    });
    starter.join();
  }
  ~Noting() {
    if (proxy_) (void)proxy_->Shutdown(Context::Background());
  }
  bool Started() const { return proxy_ != nullptr; }
  size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }
  // Sends n queries from one socket, each after the last one's answer.
  bool Ask(int n) {
    const ListenAddr to = proxy_->UDPAddrs().at(0);
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    timeval tv{3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t len = 0;
    auto dst = SockAddr(to.ip, to.port, &len);
    for (int i = 0; dst && i < n; i++) {
      Packet q = BuildQuery("a.test", qtype::A, static_cast<uint16_t>(i));
      uint8_t buf[512];
      if (::sendto(fd.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&*dst), len) < 0 ||
          ::recv(fd.get(), buf, sizeof buf, 0) <= 0) {
        return false;
      }
    }
    return dst.has_value();
  }

 private:
  std::unique_ptr<Proxy> proxy_;
  std::mutex mu_;
  std::set<std::thread::id> threads_;
};

// Pinned to one or two CPUs the proxy keeps two loops; with more it takes
// one a CPU, up to its cap. Queries are spread over the loops at random, so
// every loop is seen once enough have come, and never one more.
TEST(ServingLoops, AProxyRunsALoopPerCPUItMayUse) {
  const int have = UsableCPUs();
  for (int cpus : {1, 2, 3, 6}) {
    if (cpus > have) continue;
    SCOPED_TRACE(testing::Message() << cpus << " CPUs");
    const size_t want = static_cast<size_t>(DefaultLoops(cpus));
    Noting p(FirstCPUs(cpus));
    ASSERT_TRUE(p.Started());
    EXPECT_TRUE(testsupport::Eventually([&] { return p.Ask(16) && p.Threads() >= want; }));
    ASSERT_TRUE(p.Ask(256));
    EXPECT_EQ(p.Threads(), want);
  }
}

}  // namespace
}  // namespace brisel::dnsproxy
