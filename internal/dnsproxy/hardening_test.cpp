// Attacks on the proxy through real sockets: answers that must be true to
// each asker, a cache that one query cannot poison for another name, an
// upstream answer without its question, and TCP clients that misbehave.
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/dnstest/cookie_server.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"

namespace brisel::dnsproxy {
namespace {

using dnstest::AddOpt;
using dnstest::RawQuery;
using dnstest::RawTCP;
using namespace std::chrono_literals;

class HardeningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dnstest::UnboundOptions o;
    o.local_data = {"a.test. 300 IN A 192.0.2.1", "kount.net. 300 IN A 192.0.2.7"};
    for (int i = 0; i < 6; i++) {
      o.local_data.push_back(fmt::format("big.test. 300 IN TXT \"{}{}\"", i, std::string(200, 'x')));
    }
    for (int i = 0; i < 3; i++) {
      o.local_data.push_back(fmt::format("mid.test. 300 IN TXT \"{}{}\"", i, std::string(200, 'y')));
    }
    server_ = dnstest::StartForSuite(o, &error_);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << "unbound did not start: " << error_; }

  std::unique_ptr<Proxy> Start(ProxyConfig cfg, const std::string& upstream = "") {
    UpstreamOptions o;
    o.timeout = Second * 2;
    auto ups = ParseUpstreamsConfig({upstream.empty() ? server_->PlainAddr() : upstream}, o);
    EXPECT_TRUE(ups.has_value());
    cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
    cfg.tcp_listen_addrs = {{"127.0.0.1", 0}};
    cfg.upstream_config = *ups;
    auto p = Proxy::New(std::move(cfg));
    EXPECT_TRUE(p.has_value());
    EXPECT_TRUE((*p)->Start().has_value());
    return std::move(*p);
  }
  std::unique_ptr<Proxy> StartCached() {
    ProxyConfig cfg;
    cfg.cache_enabled = true;
    cfg.cache_size_bytes = 1 << 20;
    return Start(std::move(cfg));
  }
  static Packet AskUDP(Proxy& p, const Packet& q) {
    auto a = p.UDPAddrs()[0];
    auto r = ExchangeUDP(a.ip, a.port, q, Second * 3);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? *r : Packet{};
  }

  static inline std::unique_ptr<dnstest::Unbound> server_;
  static inline std::string error_;
};

int Rcode(const Packet& p) { return p.size() >= kHeaderSize ? (p[3] & 0x0F) : -1; }
int Answers(const Packet& p) { return Get16(&p[6]); }

TEST_F(HardeningTest, ALabelHoldingADotCannotPoisonTheCache) {
  struct Case {
    const char* name;
    bool single_first;
  };
  for (const Case& c : std::vector<Case>{{"single label first", true}, {"two labels first", false}}) {
    SCOPED_TRACE(c.name);
    auto proxy = StartCached();
    Packet single = RawQuery({"kount.net"}, qtype::A, 1);
    Packet pair = RawQuery({"kount", "net"}, qtype::A, 2);
    for (int round = 0; round < 2; round++) {
      Packet first = AskUDP(*proxy, c.single_first ? single : pair);
      Packet second = AskUDP(*proxy, c.single_first ? pair : single);
      const Packet& s = c.single_first ? first : second;
      const Packet& t = c.single_first ? second : first;
      EXPECT_EQ(Answers(t), 1);   // the two-label name has its address
      EXPECT_EQ(Rcode(s), rcode::NXDomain);  // the one label does not exist
    }
  }
}

TEST_F(HardeningTest, CachedAnswersAreTrueToEachAsker) {
  auto proxy = StartCached();
  Packet first = RawQuery({"a", "test"}, qtype::A, 1);
  AddOpt(first, 4096, 0, true);
  ASSERT_EQ(Answers(AskUDP(*proxy, first)), 1);
  struct Case {
    const char* name;
    Packet query;
    bool opt, dnssec_ok;
  };
  Packet mixed = RawQuery({"A", "TeSt"}, qtype::A, 2);
  AddOpt(mixed, 1400, 0, true);
  Packet no_rd = RawQuery({"a", "TEST"}, qtype::A, 3, 0);
  AddOpt(no_rd, 4096, 0, true);
  const std::vector<Case> cases = {
      {"0x20 case, EDNS with DO", mixed, true, true},
      {"RD clear", no_rd, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet r = AskUDP(*proxy, c.query);
    Question q, a;
    ASSERT_TRUE(ParseQuestion(c.query, &q));
    ASSERT_TRUE(ParseQuestion(r, &a));
    EXPECT_TRUE(std::equal(q.wire, q.wire + q.wire_len, a.wire, a.wire + a.wire_len));
    EXPECT_EQ(a.RecursionDesired(), q.RecursionDesired());
    Edns e;
    ASSERT_TRUE(ReadEdns(r, a, &e));
    EXPECT_EQ(e.count, c.opt ? 1 : 0);
    EXPECT_EQ(e.dnssec_ok, c.dnssec_ok);
  }
  // No EDNS in the query, none in the answer, although the cached one had it.
  Packet plain = RawQuery({"a", "test"}, qtype::A, 4);
  // A different DO bit is another entry; without EDNS the first asker's
  // answer (with DO) is not reused, so prime it once.
  AskUDP(*proxy, plain);
  Packet r = AskUDP(*proxy, plain);
  EXPECT_EQ(Get16(&r[10]), 0);
}

TEST_F(HardeningTest, OptRecordAndTruncationFollowTheAsker) {
  auto proxy = StartCached();
  auto t = proxy->TCPAddrs()[0];
  Packet big = RawQuery({"big", "test"}, qtype::TXT, 1);
  AddOpt(big, 4096);
  auto full = ExchangeTCP(t.ip, t.port, big, Second * 3);  // cached with its OPT record
  ASSERT_TRUE(full.has_value());
  ASSERT_GT(full->size(), 512u);
  Packet small = RawQuery({"big", "test"}, qtype::TXT, 2);
  AddOpt(small, 512);
  Packet r = AskUDP(*proxy, small);
  Question a;
  ASSERT_TRUE(ParseQuestion(r, &a));
  EXPECT_TRUE(a.Truncated());
  Edns e;
  ASSERT_TRUE(ReadEdns(r, a, &e));
  EXPECT_EQ(e.count, 1);
  EXPECT_EQ(e.udp_size, kOurUDPSize);
  r = AskUDP(*proxy, big);
  ASSERT_TRUE(ParseQuestion(r, &a));
  EXPECT_FALSE(a.Truncated());
  EXPECT_EQ(Answers(r), 6);
}

TEST_F(HardeningTest, RefusalsBeforeAnyUpstream) {
  auto proxy = StartCached();
  struct Case {
    const char* name;
    Packet query;
    int rcode;
    int ext_rcode;
  };
  Packet status = RawQuery({"a", "test"}, qtype::A, 1, 0x1100);  // opcode STATUS, RD
  Packet two = RawQuery({"a", "test"}, qtype::A, 2);
  AddOpt(two, 1232);
  AddOpt(two, 1232);
  Packet v1 = RawQuery({"a", "test"}, qtype::A, 3);
  AddOpt(v1, 1232, 1);
  const std::vector<Case> cases = {
      {"opcode STATUS", status, rcode::NotImp, 0},
      {"two OPT records", two, rcode::FormErr, 0},
      {"EDNS version 1", v1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet r = AskUDP(*proxy, c.query);
    ASSERT_GE(r.size(), kHeaderSize);
    EXPECT_EQ(Rcode(r), c.rcode);
    EXPECT_EQ(r[2] & 0x79, c.query[2] & 0x79);  // opcode and RD echoed
    Question a;
    ASSERT_TRUE(ParseQuestion(r, &a));
    Edns e;
    ASSERT_TRUE(ReadEdns(r, a, &e));
    EXPECT_EQ(e.ext_rcode, c.ext_rcode);
  }
}

// A server that answers every query with its ID, a bare header and an A
// record of this network: no question.
class NoQuestionServer {
 public:
  NoQuestionServer() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    socklen_t len = 0;
    auto sa = SockAddr("127.0.0.1", 0, &len);
    ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&*sa), len);
    sockaddr_in me{};
    socklen_t ml = sizeof me;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&me), &ml);
    port_ = ntohs(me.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Run(); });
  }
  ~NoQuestionServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    uint8_t buf[512];
    while (!stop_) {
      sockaddr_storage from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < static_cast<ssize_t>(kHeaderSize)) continue;
      Packet r = {buf[0], buf[1], 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0,
                  0,      0,      1,    0,    1, 0, 0, 1, 0x2C, 0, 4, 192, 168, 1, 1};
      ::sendto(fd_.get(), r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A query without a question (one carrying only a DNS cookie) is no one's
// to decide here: it reaches the upstream as it was sent, never through
// the cache, and its answer comes back whole, over UDP and TCP alike. It
// was once answered FORMERR by the proxy itself.
TEST_F(HardeningTest, AQueryWithoutAQuestionIsForwardedAsItIs) {
  dnstest::CookieServer upstream;
  const uint8_t cookie[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Packet query = dnstest::CookieOnlyQuery(0x4242, cookie);
  for (const bool cached : {false, true}) {
    ProxyConfig cfg;
    cfg.cache_enabled = cached;
    cfg.cache_size_bytes = cached ? 1 << 20 : 0;
    auto proxy = Start(std::move(cfg), fmt::format("127.0.0.1:{}", upstream.Port()));
    for (const bool tcp : {false, true}) {
      SCOPED_TRACE(fmt::format("cache {}, {}", cached, tcp ? "TCP" : "UDP"));
      Packet got;
      if (tcp) {
        dnstest::RawTCP c("127.0.0.1", proxy->TCPAddrs()[0].port);
        ASSERT_TRUE(c.Ok() && c.Send(query));
        auto r = c.Read(std::chrono::milliseconds(3000));
        ASSERT_TRUE(r.has_value());
        got = *r;
      } else {
        got = AskUDP(*proxy, query);
      }
      ASSERT_GE(got.size(), kHeaderSize);
      EXPECT_EQ(Get16(got.data()), 0x4242);
      EXPECT_EQ(Rcode(got), rcode::NoError);
      EXPECT_EQ(Get16(&got[4]), 0) << "no question added";
      // The OPT record as the upstream wrote it: the client cookie and
      // the server's.
      Packet want = query;
      Put16(&want[kHeaderSize + 9], 20);
      Put16(&want[kHeaderSize + 13], 16);
      want.insert(want.end(), dnstest::CookieServer::kServerCookie, dnstest::CookieServer::kServerCookie + 8);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(std::equal(got.begin() + 4, got.end(), want.begin() + 4));
      // What reached the upstream is what was sent, its ID aside.
      Packet there = upstream.LastBare();
      ASSERT_EQ(there.size(), query.size());
      EXPECT_TRUE(std::equal(there.begin() + 2, there.end(), query.begin() + 2));
    }
    if (cached) {
      EXPECT_EQ(proxy->ResponseCache()->Len(), 0u);
    }
  }
}

TEST_F(HardeningTest, AnAnswerWithoutTheQuestionIsDiscarded) {
  NoQuestionServer bad;
  auto r = ExchangeUDP("127.0.0.1", bad.Port(), BuildQuery("a.test", qtype::A, 9), Millisecond * 400);
  EXPECT_FALSE(r.has_value());
  ProxyConfig cfg;
  auto proxy = Start(std::move(cfg), fmt::format("127.0.0.1:{}", bad.Port()));
  Packet answer = AskUDP(*proxy, BuildQuery("a.test", qtype::A, 10));
  EXPECT_EQ(Rcode(answer), rcode::ServFail);
  EXPECT_EQ(Answers(answer), 0);
}

// Datagrams longer than most, each way, arrive whole: queries carrying
// padding and answers of a few hundred bytes from the upstream, several in
// one batch of the serving loop.
TEST_F(HardeningTest, LongDatagramsArriveWhole) {
  ProxyConfig cfg;
  cfg.workers = 1;  // one loop, so the burst below shares its batches
  auto proxy = Start(std::move(cfg));
  const struct {
    const char* name;
    uint16_t type;
    size_t padding;  // bytes of EDNS padding in the query
    int answers;
  } cases[] = {{"a", qtype::A, 0, 1},     {"a", qtype::A, 900, 1},      {"mid", qtype::TXT, 0, 3},
               {"mid", qtype::TXT, 2000, 3}, {"a", qtype::A, 3500, 1}, {"mid", qtype::TXT, 600, 3}};
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  timeval tv{3, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  socklen_t len = 0;
  const auto to = proxy->UDPAddrs()[0];
  auto dst = SockAddr(to.ip, to.port, &len);
  ASSERT_TRUE(dst.has_value());
  for (int round = 0; round < 2; round++) {  // the second from the cache
    for (uint16_t id = 0; id < std::size(cases); id++) {
      Packet q = RawQuery({cases[id].name, "test"}, cases[id].type, id);
      AddOpt(q, 4096);
      const size_t pad = cases[id].padding;
      if (pad > 0) {  // option 12, its length, zeros; then the record's length
        const uint8_t head[4] = {0, 12, static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad)};
        q.insert(q.end(), head, head + 4);
        q.resize(q.size() + pad, 0);
        Put16(&q[q.size() - pad - 6], static_cast<uint16_t>(pad + 4));
      }
      ASSERT_EQ(::sendto(fd.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&*dst), len),
                static_cast<ssize_t>(q.size()));
    }
    for (size_t n = 0; n < std::size(cases); n++) {
      Packet r(4096);
      const ssize_t got = ::recv(fd.get(), r.data(), r.size(), 0);
      ASSERT_GT(got, 0) << "round " << round << ": " << n << " answers of " << std::size(cases);
      r.resize(static_cast<size_t>(got));
      const uint16_t id = Get16(r.data());
      ASSERT_LT(id, std::size(cases));
      SCOPED_TRACE(testing::Message() << cases[id].name << " with " << cases[id].padding << " bytes of padding");
      Question a;
      ASSERT_TRUE(ParseQuestion(r, &a));
      EXPECT_EQ(a.Name(), std::string(cases[id].name) + ".test");
      EXPECT_EQ(Rcode(r), rcode::NoError);
      EXPECT_FALSE(a.Truncated());
      EXPECT_EQ(Answers(r), cases[id].answers);
      if (cases[id].type == qtype::TXT) {
        EXPECT_GT(r.size(), 512u);
      }
    }
  }
}

TEST_F(HardeningTest, AClientThatNeverReadsCostsABoundedAmount) {
  // Every answer is about 32 KB, so the kernel's buffers hold few of them.
  std::atomic<int> served{0};
  ProxyConfig cfg;
  cfg.handler = MakeHandler([&](Proxy&, DNSContext& ctx) {
    served++;
    ctx.res = ctx.req;
    MakeReply(ctx.res, rcode::NoError);
    const uint8_t rr[] = {0xC0, 12, 0, 99, 0, 1, 0, 0, 0, 60, 0x7D, 0x00};  // type 99, 32000 bytes
    ctx.res.insert(ctx.res.end(), rr, rr + sizeof rr);
    ctx.res.resize(ctx.res.size() + 32000, 'x');
    Put16(&ctx.res[6], 1);
    return Ok();
  });
  auto proxy = Start(std::move(cfg));
  auto t = proxy->TCPAddrs()[0];
  RawTCP c(t.ip, t.port, 4096);
  ASSERT_TRUE(c.Ok());
  constexpr int kQueries = 3000;
  std::vector<uint8_t> all;
  for (int i = 0; i < kQueries; i++) {
    Packet q = BuildQuery("a.test", qtype::A, static_cast<uint16_t>(i));
    all.push_back(static_cast<uint8_t>(q.size() >> 8));
    all.push_back(static_cast<uint8_t>(q.size()));
    all.insert(all.end(), q.begin(), q.end());
  }
  std::thread writer([&] { c.SendRaw(all); });  // blocks once the server stops reading
  // Wait until the count stops moving.
  int last = -1;
  for (int i = 0; i < 50 && served.load() != last; i++) {
    last = served.load();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(served.load(), kQueries / 4) << "the server kept reading a client that does not read";
  (void)proxy->Shutdown(Context::WithTimeout(Context::Background(), Second * 5));
  writer.join();
}

int64_t ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(HardeningTest, AnnouncedLengthsDoNotReserveMemory) {
  ProxyConfig cfg;
  auto proxy = Start(std::move(cfg));
  auto t = proxy->TCPAddrs()[0];
  std::vector<std::unique_ptr<RawTCP>> conns;
  // Warm up the pool and threads first, so only the announced lengths count.
  for (int i = 0; i < 20; i++) {
    conns.push_back(std::make_unique<RawTCP>(t.ip, t.port));
    ASSERT_TRUE(conns.back()->SendRaw({0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  std::this_thread::sleep_for(300ms);
  const int64_t before = ResidentBytes();
  for (int i = 0; i < 300; i++) {
    conns.push_back(std::make_unique<RawTCP>(t.ip, t.port));
    ASSERT_TRUE(conns.back()->SendRaw({0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  std::this_thread::sleep_for(500ms);
  const int64_t grew = ResidentBytes() - before;
  // 300 × 64 KiB would be about 19 MiB; what arrived is 3.6 KB.
  EXPECT_LT(grew, 8 << 20) << grew;
}

TEST_F(HardeningTest, TCPConnectionsAreBoundedAndTimed) {
  ProxyConfig cfg;
  cfg.max_tcp_connections = 4;
  cfg.tcp_first_query_timeout = Millisecond * 300;
  auto proxy = Start(std::move(cfg));
  auto t = proxy->TCPAddrs()[0];
  // Limits for a failure, not measurements: each is far below the two
  // minutes an idle connection is kept, so a close still shows the rule.
  constexpr auto kPatience = 20000ms;
  // Silent: closed after the first-query wait, long before the idle limit.
  {
    RawTCP silent(t.ip, t.port);
    EXPECT_TRUE(silent.ClosedWithin(kPatience));
  }
  // Malformed: closed at once (after its FORMERR, if any).
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"shorter than a header", {0, 3, 1, 2, 3}},
      {"a header without its question", {0, 12, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTCP conn(t.ip, t.port);
    ASSERT_TRUE(conn.SendRaw(c.bytes));
    EXPECT_TRUE(conn.ClosedWithin(kPatience));
  }
  // At the cap the connection idle longest makes room.
  std::vector<std::unique_ptr<RawTCP>> conns;
  for (int i = 0; i < 4; i++) {
    conns.push_back(std::make_unique<RawTCP>(t.ip, t.port));
    ASSERT_TRUE(conns.back()->Send(BuildQuery("a.test", qtype::A, static_cast<uint16_t>(i))));
    ASSERT_TRUE(conns.back()->Read(kPatience).has_value());
    std::this_thread::sleep_for(20ms);
  }
  RawTCP fresh(t.ip, t.port);
  ASSERT_TRUE(fresh.Send(BuildQuery("a.test", qtype::A, 9)));
  EXPECT_TRUE(fresh.Read(kPatience).has_value());
  EXPECT_TRUE(conns[0]->ClosedWithin(kPatience));
  ASSERT_TRUE(conns[3]->Send(BuildQuery("a.test", qtype::A, 10)));
  EXPECT_TRUE(conns[3]->Read(kPatience).has_value());
}

}  // namespace
}  // namespace brisel::dnsproxy
