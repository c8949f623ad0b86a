#include "internal/dnsproxy/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"

namespace brisel::dnsproxy {
namespace {

using dnstest::Unbound;

std::string LongTXT() {
  // Six TXT records of 200 bytes each: over 512 bytes, so UDP truncates.
  std::string s;
  for (int i = 0; i < 6; i++) {
    s += fmt::format("big.test. 300 IN TXT \"{}{}\"", i, std::string(200, 'x'));
    if (i < 5) s += '\n';
  }
  return s;
}

class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dnstest::UnboundOptions o;
    o.local_data = {"a.test. 300 IN A 192.0.2.1", "a.test. 300 IN AAAA 2001:db8::1",
                    "short.test. 1 IN A 192.0.2.9"};
    for (const auto& line : Split(LongTXT(), "\n")) o.local_data.push_back(line);
    server_ = dnstest::StartForSuite(o, &error_);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // unbound is installed by scripts/deps: not starting is a failure.
    ASSERT_TRUE(server_) << "unbound did not start: " << error_;
  }

  UpstreamOptions Opts() const {
    UpstreamOptions o;
    o.timeout = Second * 3;
    o.ca_file = server_->CAFile();
    // dns.test resolves through the test server itself.
    o.bootstrap = *NewBootstrapResolver(server_->PlainAddr(), Second * 2);
    return o;
  }

  std::unique_ptr<Proxy> StartProxy(const std::string& upstream, Handler h = nullptr,
                                    int64_t cache = 0) {
    auto ups = ParseUpstreamsConfig({upstream}, Opts());
    EXPECT_TRUE(ups.has_value()) << ups.error().Message();
    ProxyConfig cfg;
    cfg.udp_listen_addrs = {{"127.0.0.1", 0}, {"::1", 0}};
    cfg.tcp_listen_addrs = {{"127.0.0.1", 0}, {"::1", 0}};
    cfg.upstream_config = *ups;
    cfg.handler = MakeHandler(std::move(h));
    cfg.refuse_any = true;
    cfg.cache_enabled = cache > 0;
    cfg.cache_size_bytes = cache;
    auto p = Proxy::New(cfg);
    EXPECT_TRUE(p.has_value());
    auto st = (*p)->Start();
    EXPECT_TRUE(st.has_value()) << st.error().Message();
    return std::move(*p);
  }

  static inline std::unique_ptr<Unbound> server_;
  static inline std::string error_;
};

int RcodeOf(const Packet& p) { return p[3] & 0x0F; }
int AnswerCount(const Packet& p) { return Get16(&p[6]); }

TEST_F(ProxyTest, ForwardsOverEveryListener) {
  auto proxy = StartProxy(server_->PlainAddr());
  struct Case {
    const char* name;
    ListenAddr addr;
    bool tcp;
  };
  std::vector<Case> cases;
  for (const auto& a : proxy->UDPAddrs()) cases.push_back({"udp", a, false});
  for (const auto& a : proxy->TCPAddrs()) cases.push_back({"tcp", a, true});
  ASSERT_EQ(cases.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.addr.String());
    Packet q = BuildQuery("a.test", qtype::A, 4242);
    auto r = c.tcp ? ExchangeTCP(c.addr.ip, c.addr.port, q, Second * 3)
                   : ExchangeUDP(c.addr.ip, c.addr.port, q, Second * 3);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(RcodeOf(*r), rcode::NoError);
    EXPECT_EQ(AnswerCount(*r), 1);
  }
}

// Sends q from a UDP socket bound to the source address src to ip:port
// and waits up to 3 s for the answer; false when none came.
bool ExchangeFrom(const std::string& src, const ListenAddr& to, const Packet& q) {
  const bool v6 = src.find(':') != std::string::npos;
  sockaddr_storage from{}, dst{};
  socklen_t len = 0;
  auto fill = [&](sockaddr_storage& a, const std::string& ip, uint16_t port) {
    if (v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr);
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      inet_pton(AF_INET, ip.c_str(), &a4->sin_addr);
      len = sizeof(sockaddr_in);
    }
  };
  fill(from, src, 0);
  fill(dst, to.ip, to.port);
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), len) == 0 &&
            ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&dst), len) ==
                static_cast<ssize_t>(q.size());
  uint8_t buf[512];
  ok = ok && ::recv(fd, buf, sizeof buf, 0) > 0;
  ::close(fd);
  return ok;
}

// A proxy with workers serving loops on 127.0.0.1 and ::1 (in that
// order) whose handler calls note, on the serving loop's thread, and
// answers NOERROR itself.
std::unique_ptr<Proxy> StartNoting(int workers, std::function<void(const DNSContext&)> note,
                                   std::shared_ptr<OwnQueries> own = nullptr) {
  ProxyConfig cfg;
  cfg.own_queries = std::move(own);
  cfg.udp_listen_addrs = {{"127.0.0.1", 0}, {"::1", 0}};
  cfg.upstream_config = std::make_shared<UpstreamConfig>();
  cfg.workers = workers;
  cfg.handler = MakeHandler([note = std::move(note)](Proxy&, DNSContext& d) -> Status {
    note(d);
    d.res = d.req;
    MakeReply(d.res, rcode::NoError);
    return Ok();
  });
  auto p = Proxy::New(cfg);
  if (!p || !(*p)->Start()) return nullptr;
  return std::move(*p);
}

// Each query carries its own client's address, however the clients of one
// serving loop alternate.
TEST_F(ProxyTest, EachQueryCarriesItsOwnClientAddress) {
  std::mutex mu;
  std::string seen;
  // One loop sees every client in turn.
  auto p = StartNoting(1, [&](const DNSContext& d) {
    std::lock_guard lock(mu);
    seen = d.client_ip;
  });
  ASSERT_TRUE(p);
  const auto addrs = p->UDPAddrs();
  ASSERT_EQ(addrs.size(), 2u);
  for (const char* src : {"127.0.0.1", "127.0.0.2", "127.0.0.2", "::1", "127.0.0.1", "::1", "127.0.0.3"}) {
    SCOPED_TRACE(src);
    const bool v6 = std::string(src).find(':') != std::string::npos;
    const ListenAddr& to = addrs[addrs[0].ip.find(':') != std::string::npos ? !v6 : v6];
    ASSERT_TRUE(ExchangeFrom(src, to, BuildQuery("a.test", qtype::A, 7)));
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, src);
  }
  ASSERT_TRUE(p->Shutdown(Context::Background()).has_value());
}

// Only a query from a socket the engine holds as its own is marked its own:
// not the same question from another client, from another loopback address,
// nor from a socket whose port the engine held once and let go of.
TEST_F(ProxyTest, OnlyTheEnginesOwnSocketsAreMarkedOwn) {
  auto own = std::make_shared<OwnQueries>();
  std::mutex mu;
  std::vector<bool> marks;
  auto p = StartNoting(2, [&](const DNSContext& d) {
    std::lock_guard lock(mu);
    marks.push_back(d.own);
  }, own);
  ASSERT_TRUE(p);
  auto last = [&] {
    std::lock_guard lock(mu);
    return marks.empty() ? std::optional<bool>() : std::optional<bool>(marks.back());
  };
  for (const ListenAddr& to : p->UDPAddrs()) {
    SCOPED_TRACE(to.String());
    const Packet q = BuildQuery("bz-health-0011223344556677.example.com", qtype::A, 9);
    auto probe = own->Exchange(to.ip, to.port, q, Second * 3);
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    EXPECT_EQ(last(), std::optional<bool>(true));
    auto person = ExchangeUDP(to.ip, to.port, q, Second * 3);
    ASSERT_TRUE(person.has_value()) << person.error().Message();
    EXPECT_EQ(last(), std::optional<bool>(false));
    ASSERT_TRUE(ExchangeFrom(to.ip.find(':') == std::string::npos ? "127.0.0.2" : "::1", to, q));
    EXPECT_EQ(last(), std::optional<bool>(false));
  }
  ASSERT_TRUE(p->Shutdown(Context::Background()).has_value());
}

// The serving loops share the queries of even a single client: with the
// kernel's spread by sender, every query from one socket queued behind
// the others on one loop while the other loop idled.
TEST_F(ProxyTest, OneClientsQueriesReachEveryServingLoop) {
  std::mutex mu;
  std::set<std::thread::id> loops;
  auto p = StartNoting(2, [&](const DNSContext&) {
    std::lock_guard lock(mu);
    loops.insert(std::this_thread::get_id());
  });
  ASSERT_TRUE(p);
  const ListenAddr to = p->UDPAddrs().at(0);
  ASSERT_EQ(to.ip, "127.0.0.1");
  // One socket, one source port, for every query: a chance of 2 in 2^64
  // that random spreading sends all 64 to one loop.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  socklen_t len = 0;
  auto dst = SockAddr(to.ip, to.port, &len);
  ASSERT_TRUE(dst.has_value());
  for (int i = 0; i < 64; i++) {
    Packet q = BuildQuery("a.test", qtype::A, static_cast<uint16_t>(i));
    ASSERT_EQ(::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&*dst), len),
              static_cast<ssize_t>(q.size()));
    uint8_t buf[512];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0) << "query " << i << " got no answer";
  }
  ::close(fd);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(loops.size(), 2u);
  }
  ASSERT_TRUE(p->Shutdown(Context::Background()).has_value());
}

// A port another program holds, even one that lets others share it, keeps
// the proxy off it rather than the two splitting the queries between them.
TEST_F(ProxyTest, APortAnotherProgramSharesIsRefused) {
  UniqueFd other(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(other.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  socklen_t len = 0;
  auto sa = SockAddr("127.0.0.1", 0, &len);
  ASSERT_TRUE(sa.has_value());
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<const sockaddr*>(&*sa), len), 0);
  sockaddr_in got{};
  socklen_t got_len = sizeof got;
  ::getsockname(other.get(), reinterpret_cast<sockaddr*>(&got), &got_len);
  const uint16_t port = ntohs(got.sin_port);
  auto ups = ParseUpstreamsConfig({server_->PlainAddr()}, Opts());
  ASSERT_TRUE(ups.has_value());
  ProxyConfig cfg;
  cfg.udp_listen_addrs = {{"127.0.0.1", port}};
  cfg.upstream_config = *ups;
  auto p = Proxy::New(cfg);
  ASSERT_TRUE(p.has_value());
  auto st = (*p)->Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("listening on udp 127.0.0.1:"), std::string::npos) << st.error().Message();
}

TEST_F(ProxyTest, RealClientsDigAndKdig) {
  auto proxy = StartProxy(server_->PlainAddr());
  auto udp = proxy->UDPAddrs()[0];
  int st = 0;
  std::string out = dnstest::RunCommand(
      {"dig", "@127.0.0.1", "-p", std::to_string(udp.port), "a.test", "A", "+short", "+tries=1"}, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(TrimSpace(out), "192.0.2.1");
  out = dnstest::RunCommand({"kdig", "@127.0.0.1", "-p", std::to_string(proxy->TCPAddrs()[0].port),
                             "+tcp", "+short", "a.test", "AAAA"},
                            &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(TrimSpace(out), "2001:db8::1");
}

TEST_F(ProxyTest, AnyIsRefusedBeforeTheHandler) {
  std::atomic<int> calls{0};
  auto proxy = StartProxy(server_->PlainAddr(), [&](Proxy& p, DNSContext& ctx) {
    calls++;
    return p.Resolve(ctx);
  });
  auto a = proxy->UDPAddrs()[0];
  auto r = ExchangeUDP(a.ip, a.port, BuildQuery("a.test", qtype::ANY, 7), Second * 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(RcodeOf(*r), rcode::NotImp);
  EXPECT_EQ(calls.load(), 0);
  r = ExchangeUDP(a.ip, a.port, BuildQuery("a.test", qtype::A, 8), Second * 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ProxyTest, HandlerErrorIsServfail) {
  auto proxy = StartProxy(server_->PlainAddr(),
                          [](Proxy&, DNSContext&) -> Status { return Fail(Error("no")); });
  auto a = proxy->UDPAddrs()[0];
  auto r = ExchangeUDP(a.ip, a.port, BuildQuery("a.test", qtype::A, 9), Second * 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(RcodeOf(*r), rcode::ServFail);
}

// A handler that throws, which nothing should: its query is answered
// SERVFAIL, its TCP connection ends, and every other query is served.
TEST_F(ProxyTest, AHandlerThatThrowsFailsOnlyItsOwnQuery) {
  auto proxy = StartProxy(server_->PlainAddr(), [](Proxy& p, DNSContext& ctx) -> Status {
    if (ctx.q.Name() == "boom.test") throw std::out_of_range("stoi");
    return p.Resolve(ctx);
  });
  auto u = proxy->UDPAddrs()[0];
  auto t = proxy->TCPAddrs()[0];
  auto r = ExchangeUDP(u.ip, u.port, BuildQuery("boom.test", qtype::A, 1), Second * 3);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(RcodeOf(*r), rcode::ServFail);

  dnstest::RawTCP conn(t.ip, t.port);
  ASSERT_TRUE(conn.Send(BuildQuery("boom.test", qtype::A, 2)));
  auto a = conn.Read(std::chrono::seconds(10));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(RcodeOf(*a), rcode::ServFail);
  EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(10)));

  r = ExchangeUDP(u.ip, u.port, BuildQuery("a.test", qtype::A, 3), Second * 3);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(RcodeOf(*r), rcode::NoError);
  dnstest::RawTCP again(t.ip, t.port);
  ASSERT_TRUE(again.Send(BuildQuery("a.test", qtype::A, 4)));
  a = again.Read(std::chrono::seconds(10));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(AnswerCount(*a), 1);
}

TEST_F(ProxyTest, TruncatedUDPAnswerIsRetriedOverTCP) {
  // The upstream truncates over UDP; the plain upstream fetches the whole
  // answer over TCP. Our own UDP client then gets TC (too big for 512) and
  // a TCP client gets all six records.
  auto up = AddressToUpstream(server_->PlainAddr(), Opts());
  ASSERT_TRUE(up.has_value());
  auto r = (*up)->Exchange(BuildQuery("big.test", qtype::TXT, 11));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(AnswerCount(*r), 6);
  EXPECT_FALSE((*r)[2] & 0x02);

  auto proxy = StartProxy(server_->PlainAddr());
  auto u = proxy->UDPAddrs()[0];
  auto small = ExchangeUDP(u.ip, u.port, BuildQuery("big.test", qtype::TXT, 12), Second * 3);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE((*small)[2] & 0x02);
  auto t = proxy->TCPAddrs()[0];
  auto full = ExchangeTCP(t.ip, t.port, BuildQuery("big.test", qtype::TXT, 13), Second * 3);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(AnswerCount(*full), 6);
}

TEST_F(ProxyTest, CacheAnswersRepeatWithinTTLAndStaysBounded) {
  auto proxy = StartProxy(server_->PlainAddr(), nullptr, 64 * 1024);
  auto a = proxy->UDPAddrs()[0];
  ASSERT_TRUE(ExchangeUDP(a.ip, a.port, BuildQuery("a.test", qtype::A, 1), Second * 3));
  Cache* cache = proxy->ResponseCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Len(), 1u);
  // A repeat is answered from the cache: the same answer with the new ID.
  DNSContext ctx;
  ctx.req = BuildQuery("A.TEST", qtype::A, 77);
  proxy->Serve(ctx);
  EXPECT_TRUE(ctx.cached);
  EXPECT_EQ(Get16(ctx.res.data()), 77);

  // Bounded in bytes: many distinct answers never exceed the budget.
  Cache small(16 * 1024);
  Packet answer = *ExchangeUDP(a.ip, a.port, BuildQuery("a.test", qtype::A, 2), Second * 3);
  Question aq;
  ASSERT_TRUE(ParseQuestion(answer, &aq));
  for (int i = 0; i < 2000; i++) {
    Packet q = BuildQuery(fmt::format("n{}.a.test", i), qtype::A, 3);
    Question qq;
    ASSERT_TRUE(ParseQuestion(q, &qq));
    // A real answer's header and records under the new question.
    Packet reply = q;
    for (size_t k = 2; k < kHeaderSize; k++) reply[k] = answer[k];
    reply.insert(reply.end(), answer.begin() + static_cast<long>(aq.question_end), answer.end());
    small.Set(qq, q, reply);
  }
  EXPECT_LE(small.Bytes(), 16 * 1024);
  EXPECT_GT(small.Len(), 10u);
}

TEST_F(ProxyTest, ExpiredEntriesAreNotServed) {
  Cache cache(64 * 1024);
  auto up = AddressToUpstream(server_->PlainAddr(), Opts());
  Packet q = BuildQuery("short.test", qtype::A, 5);
  auto r = (*up)->Exchange(q);
  ASSERT_TRUE(r.has_value());
  Question qq;
  ASSERT_TRUE(ParseQuestion(q, &qq));
  cache.Set(qq, q, *r);
  Packet out;
  EXPECT_TRUE(cache.Get(q, qq, &out));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(cache.Get(q, qq, &out));
}

class EncryptedTest : public ProxyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EncryptedTest, ManyQueriesReuseAHandfulOfConnections) {
  std::string kind = GetParam();
  std::string addr = kind == "dot" ? server_->TLSAddr() : server_->HTTPSAddr();
  uint16_t port = kind == "dot" ? server_->TLSPort() : server_->HTTPSPort();
  // This is about reusing connections, not speed: on a loaded machine a
  // thousand queries queued behind one connection may take longer than the
  // usual 3 s, and a timed-out connection is opened again.
  UpstreamOptions o = Opts();
  o.timeout = Second * 20;
  auto up = AddressToUpstream(addr, o);
  ASSERT_TRUE(up.has_value()) << up.error().Message();
  int before = dnstest::CountConnectionsTo(port);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 125; i++) {
        auto r = (*up)->Exchange(BuildQuery("a.test", qtype::A, static_cast<uint16_t>(t * 1000 + i)));
        if (r && RcodeOf(*r) == rcode::NoError && AnswerCount(*r) == 1) ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1000);
  EXPECT_LE(dnstest::CountConnectionsTo(port) - before, 3);
  EXPECT_TRUE((*up)->Close());
}

TEST_P(EncryptedTest, UntrustedCertificateFails) {
  std::string kind = GetParam();
  UpstreamOptions o = Opts();
  o.ca_file.clear();  // the system's store does not know the test CA
  std::string addr = kind == "dot" ? server_->TLSAddr() : server_->HTTPSAddr();
  auto up = AddressToUpstream(addr, o);
  ASSERT_TRUE(up.has_value());
  auto r = (*up)->Exchange(BuildQuery("a.test", qtype::A, 1));
  EXPECT_FALSE(r.has_value());
}

TEST_P(EncryptedTest, WrongHostNameFails) {
  std::string kind = GetParam();
  // The certificate names dns.test and 127.0.0.1, not localhost.
  std::string addr = kind == "dot"
                         ? fmt::format("tls://localhost:{}", server_->TLSPort())
                         : fmt::format("https://localhost:{}/dns-query", server_->HTTPSPort());
  UpstreamOptions o = Opts();
  o.bootstrap = NewCachingResolver(*NewBootstrapResolver(server_->PlainAddr(), Second));
  // localhost is not in the test zone; map it by hand through an IP URL
  // instead: a certificate without that name must fail either way.
  struct Fixed : HostResolver {
    Result<std::vector<std::string>> LookupHost(const std::string&) override {
      return std::vector<std::string>{"127.0.0.1"};
    }
  };
  o.bootstrap = std::make_shared<Fixed>();
  auto up = AddressToUpstream(addr, o);
  ASSERT_TRUE(up.has_value());
  EXPECT_FALSE((*up)->Exchange(BuildQuery("a.test", qtype::A, 1)).has_value());
}

// An upstream's last owner may let go of it inside an answer's callback,
// which for DNS over HTTPS runs on the upstream's own thread: the upstream
// must end there without joining the thread it is on (that aborted the
// process).
TEST_P(EncryptedTest, TheLastOwnerLettingGoInsideAnAnswerEndsItCleanly) {
  std::string kind = GetParam();
  auto up = AddressToUpstream(kind == "dot" ? server_->TLSAddr() : server_->HTTPSAddr(), Opts());
  ASSERT_TRUE(up.has_value());
  for (int i = 0; i < 5; i++) {
    auto owner = std::make_shared<UpstreamPtr>(*AddressToUpstream(kind == "dot" ? server_->TLSAddr() : server_->HTTPSAddr(), Opts()));
    std::atomic<bool> answered{false}, good{false};
    UpstreamPtr u = *owner;
    u->ExchangeAsync(BuildQuery("a.test", qtype::A, static_cast<uint16_t>(i + 1)), [owner, &answered, &good](Result<Packet> r) {
      good = r.has_value();
      owner->reset();  // the last owner lets go here
      answered = true;
    });
    u.reset();
    owner.reset();
    ASSERT_TRUE(testsupport::Eventually([&] { return answered.load(); })) << "try " << i;
    EXPECT_TRUE(good.load()) << "try " << i;
  }
  // The upstream made first still answers beside them.
  EXPECT_TRUE((*up)->Exchange(BuildQuery("a.test", qtype::A, 99)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Transports, EncryptedTest, ::testing::Values("dot", "doh"));

TEST(UpstreamParsing, Addresses) {
  struct Case {
    const char* addr;
    bool ok;
  };
  const Case cases[] = {
      {"1.1.1.1", true},         {"1.1.1.1:5353", true},   {"[2606:4700::1111]:53", true},
      {"udp://9.9.9.9", true},   {"tcp://9.9.9.9:53", true}, {"tls://1.1.1.1", true},
      {"https://1.1.1.1/dns-query", true}, {"quic://dns.example", false},
      {"1.1.1.1:99999", false},  {"dns.example:53", false},  // a name needs a bootstrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto u = AddressToUpstream(c.addr, UpstreamOptions{});
    EXPECT_EQ(u.has_value(), c.ok) << (u ? "" : u.error().Message());
  }
  auto cfg = ParseUpstreamsConfig({"1.1.1.1", "[/corp.example/]10.0.0.1", "[/skip.corp.example/]#"},
                                  UpstreamOptions{});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ((*cfg)->For("a.corp.example")[0]->Address(), "10.0.0.1");
  EXPECT_EQ((*cfg)->For("x.skip.corp.example")[0]->Address(), "1.1.1.1");
  EXPECT_EQ((*cfg)->For("example.org")[0]->Address(), "1.1.1.1");
}

}  // namespace
}  // namespace brisel::dnsproxy
