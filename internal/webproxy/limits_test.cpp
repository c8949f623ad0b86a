// The client side's limits: heads that trickle, seats per client address,
// oversized heads and framings that cannot be passed on safely.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using testing::Origin;
using namespace proxytest;

// A raw connection to the filter from a loopback address of the test's choosing.
std::unique_ptr<Stream> ConnectFrom(const Running& p, const std::string& source) {
  std::string host, port;
  SplitHostPort(p.Addr(), &host, &port, "");
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  socklen_t len = 0;
  auto to = SockAddr(host, static_cast<uint16_t>(std::stoi(port)), &len);
  if (!to || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*to), len) != 0) {
    return nullptr;
  }
  auto s = std::make_unique<Stream>(std::move(fd));
  s->SetReadTimeout(5);
  return s;
}

// Whether the filter closed the connection (rather than the read timing out).
bool Closed(Stream& s) {
  char b[256];
  boost::system::error_code ec;
  while (!ec) s.Read(b, sizeof b, ec);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

std::string Get(const Origin& o) {
  return fmt::format("GET http://site.test:{0}/ HTTP/1.1\r\nHost: site.test:{0}\r\n\r\n", o.Port());
}

// A tunnel through the filter, busy relaying (not waiting for a head).
std::unique_ptr<Stream> Tunnel(const Running& p, const Origin& o, const std::string& source) {
  auto c = ConnectFrom(p, source);
  if (!c || !c->WriteAll(fmt::format("CONNECT x.tunnel.test:{0} HTTP/1.1\r\nHost: x.tunnel.test:{0}\r\n\r\n", o.Port())) ||
      !Has(ReadUntil(*c, "\r\n\r\n", true), " 200 ")) {
    return nullptr;
  }
  return c;
}

// n connections from source that have sent the first byte of a head.
std::vector<std::unique_ptr<Stream>> Trickling(const Running& p, const std::string& source, int n) {
  std::vector<std::unique_ptr<Stream>> out;
  for (int i = 0; i < n; i++) {
    auto c = ConnectFrom(p, source);
    if (!c || !c->WriteAll("G")) break;
    out.push_back(std::move(c));
  }
  return out;
}

// Regression: with the time limit per read, connections each sending a
// byte of a head now and then held every seat, and everyone else got 503.
TEST(ClientLimits, TricklingHeadsDoNotLockOthersOut) {
  Origin plain;
  Options o = TestOptions();
  o.MaxConnections = 8;
  Running p(std::move(o));
  auto trickling = Trickling(p, "127.0.0.1", 12);
  ASSERT_EQ(trickling.size(), 12u);
  for (int i = 0; i < 3; i++) {
    auto r = Curl(p, {"-i", fmt::format("http://site.test:{}/", plain.Port())});
    EXPECT_TRUE(Has(r.out, "hello from the origin")) << r.out;
  }
  EXPECT_TRUE(Closed(*trickling.front())) << "the longest-waiting connection gave its seat up";
}

// Regression: the head's time limit was per read, so a head trickled a byte
// at a time was waited for without end.
TEST(ClientLimits, AHeadMustArriveWithinItsTime) {
  Options o = TestOptions();
  o.HeadTimeout = std::chrono::milliseconds(800);
  Running p(std::move(o));
  auto c = p.Connect();
  ASSERT_TRUE(c);
  const std::string head = "GET http://site.test:1/ HTTP/1.1\r\nHost: site.test:1\r\nX-Slowly: one byte at a time\r\n\r\n";
  size_t sent = 0;
  for (; sent < head.size(); sent++) {
    if (!c->WriteAll(head.substr(sent, 1))) break;
    // Paces the trickle; the filter's answer or its close shows as readable.
    pollfd pf{c->fd(), POLLIN, 0};
    if (::poll(&pf, 1, 100) > 0) break;
  }
  EXPECT_LT(sent, head.size()) << "the whole head went in: the filter kept waiting";
  EXPECT_EQ(ReadUntil(*c, ""), "") << "closed without an answer";
}

// Regression: the handshake of an opened connection had the head's limit
// (30 s) rather than its own 15 s. A browser that says nothing after its
// CONNECT is let go at the handshake's limit, however long heads may take.
TEST(ClientLimits, AHandshakeMustEndWithinItsTime) {
  Options o = TestOptions();
  o.HeadTimeout = std::chrono::seconds(60);
  o.HandshakeTimeout = std::chrono::milliseconds(300);
  Running p(std::move(o));
  auto c = p.Connect();
  ASSERT_TRUE(c);
  c->SetReadTimeout(20);  // far past the handshake's limit, far short of the head's
  ASSERT_TRUE(c->WriteAll("CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\n\r\n"));
  ASSERT_TRUE(Has(ReadUntil(*c, "\r\n\r\n", true), " 200 "));
  EXPECT_TRUE(Closed(*c)) << "the filter still waits for the handshake";
}

// Regression: the name check before a CONNECT waited on the resolver
// without end. A name the resolver cannot answer in time is unreachable.
TEST(ClientLimits, ANameMustResolveWithinItsTime) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  Options o = TestOptions();
  o.LookupTimeout = std::chrono::milliseconds(200);
  o.Resolve = [gate](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "slow.test") {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return TestResolver()(host);
  };
  Running p(std::move(o));
  auto r = Curl(p, {"https://slow.test/"});
  EXPECT_TRUE(Has(r.out, "CONNECT tunnel failed, response 502")) << r.out;
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
}

// Regression: any one address could take every seat.
TEST(ClientLimits, SeatsPerClientAddress) {
  Origin plain;
  Options o = TestOptions();
  o.MaxPerClient = 3;
  Running p(std::move(o));
  // Busy connections keep their seats: the address's next one is refused,
  // another address is served.
  std::vector<std::unique_ptr<Stream>> busy;
  for (int i = 0; i < 3; i++) {
    busy.push_back(Tunnel(p, plain, "127.0.0.2"));
    ASSERT_TRUE(busy.back());
  }
  auto refused = ConnectFrom(p, "127.0.0.2");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(Has(ReadUntil(*refused, ""), "503 Service Unavailable"));
  auto other = ConnectFrom(p, "127.0.0.3");
  ASSERT_TRUE(other && other->WriteAll(Get(plain)));
  EXPECT_TRUE(Has(ReadUntil(*other, "hello from the origin"), "hello from the origin"));
  // Waiting connections of an address give their seats to its newcomers,
  // the longest-waiting first.
  auto idle = Trickling(p, "127.0.0.4", 3);
  ASSERT_EQ(idle.size(), 3u);
  auto newcomer = ConnectFrom(p, "127.0.0.4");
  ASSERT_TRUE(newcomer && newcomer->WriteAll(Get(plain)));
  EXPECT_TRUE(Has(ReadUntil(*newcomer, "hello from the origin"), "hello from the origin"));
  EXPECT_TRUE(Closed(*idle.front()));
}

// Regression: an oversized head closed the connection without an answer,
// and framings other than chunked alone were read one way here and another
// way by the site.
TEST(ClientLimits, BadHeadsAreAnswered) {
  Origin plain, tls(Fixture().pki.Good);
  Running p(TestOptions());
  const std::string big(70 * 1024, 'a');
  const std::string at = fmt::format("http://site.test:{0}/upload HTTP/1.1\r\nHost: site.test:{0}\r\n", plain.Port());
  struct Case {
    std::string name, request, status;
  };
  const std::vector<Case> cases = {
      {"header over 64 KiB", "GET " + at + "X-Big: " + big + "\r\n\r\n", "HTTP/1.1 431 "},
      {"chunked, then identity", "POST " + at + "Transfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"unknown coding with a length", "POST " + at + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 "},
      {"chunked with a length", "POST " + at + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"identity alone", "POST " + at + "Transfer-Encoding: identity\r\n\r\nhello", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = p.Connect();
    ASSERT_TRUE(s && s->WriteAll(c.request));
    std::string got = ReadUntil(*s, "");
    EXPECT_TRUE(HasPrefix(got, c.status)) << got.substr(0, 200);
    EXPECT_TRUE(Has(got, "Connection: close")) << got.substr(0, 200);
  }
  // On an opened connection too.
  auto r = Curl(p, {"-i", "-H", "X-Big: " + big, HTTPS(tls, "site.test")});
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 431 ")) << r.out.substr(0, 2000);
}

}  // namespace
}  // namespace brisel::webproxy
