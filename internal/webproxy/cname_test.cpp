// Canonical-name chains into Akamai's edge, asked of a real unbound with
// local records, and the look-up's bound: a server that never answers is
// given up at the context's deadline, or at once when it is cancelled.
#include "internal/webproxy/cname.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/dnstest/unbound.h"

namespace brisel::webproxy {
namespace {

// A chain of n names under chain<n>.test, the last one pointing at target.
std::vector<std::string> Chain(int n, const std::string& target) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; i++) {
    const std::string next = i == n ? target : fmt::format("c{}.chain{}.test.", i + 1, n);
    out.push_back(fmt::format("c{}.chain{}.test. 300 IN CNAME {}", i, n, next));
  }
  return out;
}

TEST(CNAME, ChainsIntoAkamai) {
  dnstest::UnboundOptions u;
  u.local_data = {"shop.test. 300 IN CNAME shop.test.edgekey.net.",
                  "two.test. 300 IN CNAME mid.test.",
                  "mid.test. 300 IN CNAME e1.a.AKAMAIEDGE.net.",
                  "plain.test. 300 IN A 192.0.2.1",
                  "elsewhere.test. 300 IN CNAME cdn.example.",
                  "loop.test. 300 IN CNAME loop.test."};
  for (auto chain : {Chain(8, "e8.akamai.net."), Chain(9, "e9.akamai.net.")}) {
    u.local_data.insert(u.local_data.end(), chain.begin(), chain.end());
  }
  auto server = dnstest::Unbound::Start(u);
  ASSERT_TRUE(server) << server.error().Message();
  const std::vector<std::string> servers = {(*server)->PlainAddr()};
  struct Case {
    std::string host;
    bool akamai;
  };
  const Case cases[] = {
      {"shop.test", true},   {"Two.Test", true},        {"plain.test", false},    {"elsewhere.test", false},
      {"loop.test", false},  {"nothing.test", false},   {"c1.chain8.test", true}, {"c1.chain9.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(CNAMEIntoAkamai(Context::WithTimeout(Context::Background(), Second * 10), c.host, servers), c.akamai);
  }
  auto direct = LookupCNAME(Context::Background(), "shop.test", servers);
  ASSERT_TRUE(direct) << direct.error().Message();
  EXPECT_EQ(*direct, "shop.test.edgekey.net");
}

// Regression: the look-up took the system resolver's own time-outs and
// retries, and nothing could end it early.
TEST(CNAME, ASilentServerIsGivenUp) {
  uint16_t port = 0;
  UniqueFd silent = dnstest::LoopbackUDP(&port);
  ASSERT_GE(silent.get(), 0);
  const std::vector<std::string> servers = {fmt::format("127.0.0.1:{}", port)};

  auto timed = LookupCNAME(Context::WithTimeout(Context::Background(), Millisecond * 200), "shop.test", servers);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(Is(timed.error(), ErrDeadlineExceeded)) << timed.error().Message();
  EXPECT_FALSE(CNAMEIntoAkamai(Context::WithTimeout(Context::Background(), Millisecond * 200), "shop.test", servers));

  const Context cancelled = Context::WithCancel(Context::Background());
  std::thread stop([&] { cancelled.Cancel(); });
  auto given_up = LookupCNAME(cancelled, "shop.test", servers);
  stop.join();
  ASSERT_FALSE(given_up);
  EXPECT_TRUE(Is(given_up.error(), ErrCanceled)) << given_up.error().Message();
}

}  // namespace
}  // namespace brisel::webproxy
