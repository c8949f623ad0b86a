// One client address floods the proxy with names its upstream never
// answers (each holds an exchange slot until the upstream gives up) while
// another asks an ordinary name: the slots are shared per address, so the
// ordinary name waits for the next free slot and is answered, and the
// flood's excess is refused at once instead of queueing without end.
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
#include "internal/dnsproxy/proxy.h"

namespace brisel::dnsproxy {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every name at once, but names under flood.test only fail after
// `hold` (as a name whose servers never answer fails at the time-out).
class HoldingUpstream final : public Upstream {
 public:
  explicit HoldingUpstream(std::chrono::milliseconds hold) : hold_(hold) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  void ExchangeAsync(Packet query, ExchangeDone done) override {
    Question q;
    if (ParseQuestion(query, &q) && q.Name().ends_with(".flood.test")) {
      std::lock_guard lock(mu_);
      held_.push_back({Clock::now() + hold_, std::move(done)});
      return;
    }
    done(Exchange(query));
  }
  Result<Packet> Exchange(const Packet& query) override {
    Packet reply = query;
    if (!MakeReply(reply, rcode::NoError)) return Fail(Error("bad query"));
    return reply;
  }
  std::string Address() const override { return "holding"; }
  Status Close() override { return Ok(); }

 private:
  struct Held {
    Clock::time_point due;
    ExchangeDone done;
  };
  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::vector<ExchangeDone> due;
      {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        std::erase_if(held_, [&](Held& h) {
          if (h.due > now) return false;
          due.push_back(std::move(h.done));
          return true;
        });
      }
      for (auto& d : due) d(Fail(Error("i/o timeout")));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::chrono::milliseconds hold_;
  std::mutex mu_;
  std::vector<Held> held_;
  std::jthread thread_;
};

// A UDP socket on 127.0.0.1 or another loopback address, as a client.
UniqueFd ClientSocket(const char* ip) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

void SendTo(int fd, const ListenAddr& to, const Packet& q) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.port);
  ::inet_pton(AF_INET, to.ip.c_str(), &a.sin_addr);
  ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The response code of the reply to the query with this ID (any reply when
// -1), or -1 when none came within the wait.
int ReplyCode(int fd, int id, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  uint8_t buf[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n >= static_cast<ssize_t>(kHeaderSize) && (id < 0 || Get16(buf) == id)) return buf[3] & 0x0F;
  }
  return -1;
}

TEST(FairShare, AnAddressFloodingUnansweredNamesLeavesSlotsForOthers) {
  auto up = std::make_shared<HoldingUpstream>(std::chrono::milliseconds(1500));
  ProxyConfig cfg;
  cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
  cfg.upstream_config = std::make_shared<UpstreamConfig>();
  cfg.upstream_config->upstreams = {up};
  cfg.workers = 1;  // one loop, so the flood and the lookup share its slots
  auto p = Proxy::New(cfg);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  std::unique_ptr<Proxy> proxy = std::move(*p);
  ASSERT_TRUE(proxy->Start().has_value());
  const ListenAddr at = proxy->UDPAddrs()[0];

  UniqueFd flooder = ClientSocket("127.0.0.2"), asker = ClientSocket("127.0.0.1");
  ASSERT_GE(flooder.get(), 0);
  ASSERT_GE(asker.get(), 0);
  // More flood names than the loop has slots and waiting places together.
  constexpr int kFlood = 1500;
  for (int i = 0; i < kFlood; i++) {
    SendTo(flooder.get(), at, BuildQuery(fmt::format("n{}.flood.test", i), qtype::A, static_cast<uint16_t>(i)));
  }
  // The flood's excess is refused (SERVFAIL), not queued without end.
  EXPECT_EQ(ReplyCode(flooder.get(), -1, std::chrono::milliseconds(3000)), rcode::ServFail);

  // An ordinary name from another address waits for the next free slot
  // (the first held names end after 1.5 s) and is answered.
  SendTo(asker.get(), at, BuildQuery("a.test", qtype::A, 4242));
  EXPECT_EQ(ReplyCode(asker.get(), 4242, std::chrono::milliseconds(8000)), rcode::NoError);
  ASSERT_TRUE(proxy->Shutdown(Context::WithTimeout(Context::Background(), Second * 10)).has_value());
}

}  // namespace
}  // namespace brisel::dnsproxy
