// The resolver serving real queries: real unbound servers on 127.0.0.1
// stand in for the providers (their addresses are rewritten to the local
// servers, which hold a test certificate authority), and real clients
// query the resolver's listeners.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/unbound.h"
#include "internal/resolver/fallback_testing.h"
#include "internal/resolver/resolver.h"
#include "internal/testsupport/result.h"

namespace brisel::resolver {
namespace {

using testing::FakeClock;
using testing::Recorder;
using dnsproxy::Packet;
using dnstest::Unbound;

std::unique_ptr<Unbound> StartUnbound(const std::string& who, std::vector<std::string> extra = {}) {
  dnstest::UnboundOptions o;
  o.local_data = {"a.test. 300 IN A 192.0.2.1", "a.test. 300 IN AAAA 2001:db8::1",
                  fmt::format("who.test. 0 IN TXT \"{}\"", who)};
  for (auto& d : extra) o.local_data.push_back(std::move(d));
  auto u = Unbound::Start(o);
  EXPECT_TRUE(u.has_value()) << (u ? "" : u.error().Message());
  return u ? std::move(*u) : nullptr;
}

// Which server answered who.test: the text of its TXT record, or the
// response code's name when there is no answer.
std::string Who(const std::string& ip, uint16_t port) {
  auto r = dnsproxy::ExchangeUDP(ip, port, dnsproxy::BuildQuery("who.test", dnsproxy::qtype::TXT, 99),
                                 Second * 10);
  if (!r) return "error: " + r.error().Message();
  if (dnsproxy::Get16(&(*r)[6]) == 0) return std::string(dnsproxy::RcodeName((*r)[3] & 0x0F));
  std::string_view all(reinterpret_cast<const char*>(r->data()), r->size());
  for (const char* name : {"primary", "other"}) {
    if (all.find(name) != std::string_view::npos) return name;
  }
  return "unknown";
}

class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { other_ = StartUnbound("other", {"example.com. 300 IN A 192.0.2.7"}); }
  static void TearDownTestSuite() { other_.reset(); }
  void SetUp() override { ASSERT_TRUE(other_) << "unbound is installed by scripts/deps"; }

  // Rewrites provider addresses: those in `map` as given, every plain
  // address to the shared server (it also resolves dns.test). Anything
  // else is a test mistake and goes nowhere. Each server has its own test
  // authority; with a second server a bundle trusts both.
  static Hooks MakeHooks(std::map<std::string, std::string> map, NowFunc now = nullptr,
                         const Unbound* second = nullptr) {
    Hooks h;
    h.ca_file = other_->CAFile();
    if (second) h.ca_file = Bundle(*second);
    h.now = std::move(now);
    h.address = [map = std::move(map)](const std::string& a) -> std::string {
      if (auto it = map.find(a); it != map.end()) return it->second;
      if (HasSuffix(a, ":53")) return other_->PlainAddr();
      ADD_FAILURE() << "unexpected provider address " << a;
      return "127.0.0.1:9";
    };
    return h;
  }

  // A file with the shared server's authority and the second one's.
  static std::string Bundle(const Unbound& second) {
    std::string path = second.Dir() + "/bundle.pem";
    auto a = ReadFile(other_->CAFile()), b = ReadFile(second.CAFile());
    EXPECT_TRUE(a && b);
    EXPECT_TRUE(WriteFileAtomic(path, *a + *b).has_value());
    return path;
  }

  // A custom upstream at the shared server, without fallback.
  static Config Direct(dnsproxy::Handler h = nullptr) {
    Config c;
    c.Provider.ID = "custom";
    c.Provider.Name = "Custom";
    c.Upstream = other_->PlainAddr();
    c.Bootstrap = {other_->PlainAddr()};
    c.Port = dnstest::FreePort();
    c.Timeout = Second * 2;
    c.NoFallback = true;
    c.Handler = dnsproxy::MakeHandler(std::move(h));
    return c;
  }

  static std::unique_ptr<Resolver> Started(Config c, Hooks h = {}) {
    auto r = NewWithHooks(std::move(c), std::move(h));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
    if (!r) return nullptr;
    auto st = (*r)->Start(Context::Background());
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Message());
    return st ? std::move(*r) : nullptr;
  }

  static inline std::unique_ptr<Unbound> other_;
};

TEST_F(ServeTest, ListensOnBothLoopbackFamiliesOverUDPAndTCP) {
  auto r = Started(Direct());
  ASSERT_TRUE(r);
  const uint16_t port = r->Cfg().Port;
  struct Case {
    const char* name;
    std::string ip;
    bool tcp;
  };
  const Case cases[] = {{"udp v4", "127.0.0.1", false}, {"tcp v4", "127.0.0.1", true},
                        {"udp v6", "::1", false},       {"tcp v6", "::1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet q = dnsproxy::BuildQuery("a.test", dnsproxy::qtype::A, 7);
    auto a = c.tcp ? dnsproxy::ExchangeTCP(c.ip, port, q, Second * 3)
                   : dnsproxy::ExchangeUDP(c.ip, port, q, Second * 3);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ((*a)[3] & 0x0F, dnsproxy::rcode::NoError);
    EXPECT_EQ(dnsproxy::Get16(&(*a)[6]), 1);
  }
  // A real client over IPv6.
  int st = 0;
  std::string out = dnstest::RunCommand(
      {"dig", "@::1", "-p", std::to_string(port), "a.test", "AAAA", "+short", "+tries=1"}, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(TrimSpace(out), "2001:db8::1");
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());
}

TEST_F(ServeTest, AnyIsNotImplementedBeforeTheHandler) {
  std::atomic<int> calls{0};
  auto r = Started(Direct([&](dnsproxy::Proxy& p, dnsproxy::DNSContext& ctx) {
    calls++;
    return p.Resolve(ctx);
  }));
  ASSERT_TRUE(r);
  struct Case {
    const char* name;
    uint16_t type;
    int wantRcode;
    int wantCalls;
  };
  const Case cases[] = {{"ANY", dnsproxy::qtype::ANY, dnsproxy::rcode::NotImp, 0},
                        {"A", dnsproxy::qtype::A, dnsproxy::rcode::NoError, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = dnsproxy::ExchangeUDP("127.0.0.1", r->Cfg().Port, dnsproxy::BuildQuery("a.test", c.type, 3),
                                   Second * 3);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)[3] & 0x0F, c.wantRcode);
    EXPECT_EQ(calls.load(), c.wantCalls);
  }
}

TEST_F(ServeTest, SelfTestAndHealthProbe) {
  // The handler answers by itself with a chosen code, or forwards.
  std::atomic<int> answer{-1};  // -1: forward to the server
  auto r = Started(Direct([&](dnsproxy::Proxy& p, dnsproxy::DNSContext& ctx) -> Status {
    if (answer < 0) return p.Resolve(ctx);
    ctx.res = ctx.req;
    dnsproxy::MakeReply(ctx.res, answer);
    return Ok();
  }));
  ASSERT_TRUE(r);
  struct Case {
    const char* name;
    int answer;
    std::string wantSelfTest;  // error text, "" for success
    std::string wantHealth;    // error prefix and suffix around the probe name, "" for healthy
  };
  const Case cases[] = {
      // The server knows example.com and nothing under it: the probe's
      // random name gets NXDOMAIN, which is healthy.
      {"forwarded to a working upstream", -1, "", ""},
      {"NXDOMAIN", dnsproxy::rcode::NXDomain, "query for example.com returned NXDOMAIN", ""},
      {"SERVFAIL", dnsproxy::rcode::ServFail, "query for example.com returned SERVFAIL",
       "probe for bz-health-|.example.com. returned SERVFAIL"},
      {"REFUSED", dnsproxy::rcode::Refused, "query for example.com returned REFUSED", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    auto st = r->SelfTest(Context::Background());
    if (testsupport::ExpectOkOrError(st, c.wantSelfTest)) {
      EXPECT_EQ(st->Answers, 1);
      EXPECT_GT(st->RTT, Duration());
    }
    auto h = r->HealthCheck(Context::Background());
    if (c.wantHealth.empty()) {
      EXPECT_TRUE(h.has_value()) << h.error().Message();
    } else {
      ASSERT_FALSE(h.has_value());
      auto parts = Split(c.wantHealth, "|");
      const std::string& msg = h.error().Message();
      EXPECT_TRUE(HasPrefix(msg, parts[0]) && HasSuffix(msg, parts[1])) << msg;
      // 16 lower-case hex digits between them.
      std::string label = msg.substr(parts[0].size(), msg.size() - parts[0].size() - parts[1].size());
      EXPECT_EQ(label.size(), 16u);
      EXPECT_EQ(label.find_first_not_of("0123456789abcdef"), std::string::npos) << label;
    }
  }
  // Every probe draws a new name.
  answer = dnsproxy::rcode::ServFail;
  auto a = r->HealthCheck(Context::Background()), b = r->HealthCheck(Context::Background());
  ASSERT_FALSE(a.has_value() || b.has_value());
  EXPECT_NE(a.error().Message(), b.error().Message());
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());

  // Nobody listening: the transport failure names the address.
  auto st = r->SelfTest(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(HasPrefix(st.error().Message(), "querying " + r->Addr() + ": ")) << st.error().Message();
  auto h = r->HealthCheck(Context::Background());
  ASSERT_FALSE(h.has_value());
  EXPECT_TRUE(HasPrefix(h.error().Message(), "probing bz-health-")) << h.error().Message();
  EXPECT_NE(h.error().Message().find(" via " + r->Addr() + ": "), std::string::npos);
}

TEST_F(ServeTest, StartFailsWhenThePortIsTaken) {
  Config c = Direct();
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(c.Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto r = New(c);
  ASSERT_TRUE(r.has_value());
  auto st = (*r)->Start(Context::Background());
  fd.reset();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(HasPrefix(st.error().Message(), "starting proxy: ")) << st.error().Message();
}

// A plain primary is asked by the serving loops on their own sockets; when
// that exchange fails the chain goes on from the next tier, which answers.
TEST_F(ServeTest, PlainPrimaryDownTheChainGoesOnToThePlainTier) {
  auto primary = StartUnbound("primary");
  ASSERT_TRUE(primary);
  Recorder rec;
  Config c = Direct();
  c.Upstream = primary->PlainAddr();  // the shared server is the plain tier
  // Long enough for a fresh unbound on a loaded machine: a primary that
  // answers late would hand the first question to the plain tier. A stopped
  // one is refused at once whatever the limit. (The client waits 10 s.)
  c.Timeout = Second * 5;
  c.NoFallback = false;
  c.OnFallback = rec.Func();
  auto r = Started(c);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Inspect().tiers.size(), 2u);
  struct Step {
    const char* name;
    bool stopPrimary;
    std::string want;
    std::vector<Tier> wantTold;
  };
  const Step steps[] = {
      {"the primary answers while it is up", false, "primary", {}},
      {"primary stopped: the plain tier answers and is told", true, "other", {"plain"}},
      {"and again for the next query", false, "other", {"plain", "plain"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.stopPrimary) primary->Stop();
    EXPECT_EQ(Who("127.0.0.1", c.Port), s.want);
    EXPECT_EQ(rec.Get(), s.wantTold);
  }
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());
}

// A primary where nobody listens is refused at once (the port's refusal
// reaches the loop's socket): the plain tier answers long before the
// primary's time-out, and before the client gives up.
TEST_F(ServeTest, ARefusingPlainPrimaryFailsAtOnce) {
  Recorder rec;
  Config c = Direct();
  c.Upstream = fmt::format("127.0.0.1:{}", dnstest::FreePort());  // nothing listens there
  c.Timeout = Second * 60;
  c.NoFallback = false;
  c.OnFallback = rec.Func();
  auto r = Started(c);
  ASSERT_TRUE(r);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Who("127.0.0.1", c.Port), "other");
  }
  EXPECT_EQ(rec.Get(), (std::vector<Tier>{"plain", "plain"}));
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());
}

class EncryptedServeTest : public ServeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  bool DoT() const { return std::string(GetParam()) == "dot"; }
  static std::string AddrOf(const Unbound& u, bool dot) { return dot ? u.TLSAddr() : u.HTTPSAddr(); }
};

TEST_P(EncryptedServeTest, PrimaryDownTheAlternateAnswersThenThePrimaryRests) {
  auto primary = StartUnbound("primary");
  ASSERT_TRUE(primary);
  FakeClock clock;
  Recorder rec;
  Config c;
  c.Provider = *providers::ByID("cloudflare");
  c.Transport = GetParam();
  c.Port = dnstest::FreePort();
  c.Timeout = Second * 2;
  c.OnFallback = rec.Func();
  Hooks h = MakeHooks({{"https://cloudflare-dns.com/dns-query", primary->HTTPSAddr()},
                       {"tls://one.one.one.one", primary->TLSAddr()},
                       {"https://dns10.quad9.net/dns-query", other_->HTTPSAddr()},
                       {"tls://dns10.quad9.net", other_->TLSAddr()}},
                      clock.Func(), primary.get());
  auto r = Started(c, h);
  ASSERT_TRUE(r);
  auto layout = r->Inspect();
  ASSERT_EQ(layout.tiers.size(), 3u);
  EXPECT_EQ(layout.tiers[1].second, std::vector<std::string>{AddrOf(*other_, DoT())});

  struct Step {
    const char* name;
    Duration advance;
    bool stopPrimary;
    std::string want;
    std::vector<Tier> wantTold;
  };
  const Step steps[] = {
      {"the primary answers while it is up", Duration(), false, "primary", {}},
      {"primary stopped: the alternate answers and is told", Second, true, "other", {"alternate"}},
      {"within the rest the alternate answers", Second * 10, false, "other", {"alternate", "alternate"}},
      {"after the rest the primary is tried again, then the alternate", Second * 30, false, "other",
       {"alternate", "alternate", "alternate"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.Advance(s.advance);
    if (s.stopPrimary) primary->Stop();
    EXPECT_EQ(Who("127.0.0.1", c.Port), s.want);
    EXPECT_EQ(rec.Get(), s.wantTold);
  }
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());
}

TEST_P(EncryptedServeTest, PlainTierAnswersWhenNoAlternateIsAllowed) {
  Recorder rec;
  Config c;
  c.Provider = *providers::ByID("cloudflare");
  c.Transport = GetParam();
  c.Port = dnstest::FreePort();
  c.Timeout = Second * 2;
  c.NoAlternate = true;
  c.OnFallback = rec.Func();
  // Nothing listens at the primary's port.
  const uint16_t dead = dnstest::FreePort();
  Hooks h = MakeHooks({{"https://cloudflare-dns.com/dns-query",
                        fmt::format("https://dns.test:{}/dns-query", dead)},
                       {"tls://one.one.one.one", fmt::format("tls://dns.test:{}", dead)}});
  auto r = Started(c, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(Who("127.0.0.1", c.Port), "other");
  EXPECT_EQ(rec.Get(), std::vector<Tier>{"plain"});
}

TEST_P(EncryptedServeTest, UntrustedCertificateIsAFailureNotAPlainRetry) {
  // Without the test authority the server's certificate does not verify;
  // with no fallback tiers the query fails instead of going out in clear.
  Config c;
  c.Provider = *providers::ByID("cloudflare");
  c.Transport = GetParam();
  c.Port = dnstest::FreePort();
  c.Timeout = Second * 2;
  c.NoFallback = true;
  Hooks h = MakeHooks({{"https://cloudflare-dns.com/dns-query", other_->HTTPSAddr()},
                       {"tls://one.one.one.one", other_->TLSAddr()}});
  h.ca_file.clear();
  auto r = Started(c, h);
  ASSERT_TRUE(r);
  EXPECT_EQ(Who("127.0.0.1", c.Port), "SERVFAIL");
  auto st = r->SelfTest(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "query for example.com returned SERVFAIL");
}

TEST_P(EncryptedServeTest, UnfilteredSiblingResolvesThroughItsOwnServer) {
  auto primary = StartUnbound("primary");
  ASSERT_TRUE(primary);
  std::shared_ptr<dnsproxy::CustomUpstreamConfig> sibling;
  std::atomic<bool> allow{false};
  Config c;
  c.Provider = *providers::ByID("cloudflare-family");
  c.Transport = GetParam();
  c.Port = dnstest::FreePort();
  c.Timeout = Second * 2;
  c.CacheSizeBytes = 64 * 1024;
  // Allowed queries go to the unfiltered sibling, the rest to the provider.
  c.Handler = dnsproxy::MakeHandler([&](dnsproxy::Proxy& p, dnsproxy::DNSContext& ctx) {
    if (allow) ctx.custom_upstream = sibling;
    return p.Resolve(ctx);
  });
  Hooks h = MakeHooks({{"https://family.cloudflare-dns.com/dns-query", primary->HTTPSAddr()},
                       {"tls://family.cloudflare-dns.com", primary->TLSAddr()},
                       {"https://cloudflare-dns.com/dns-query", other_->HTTPSAddr()},
                       {"tls://one.one.one.one", other_->TLSAddr()},
                       {"https://dns.quad9.net/dns-query", primary->HTTPSAddr()},
                       {"tls://dns.quad9.net", primary->TLSAddr()}},
                      nullptr, primary.get());
  auto r = Started(c, h);
  ASSERT_TRUE(r);
  auto u = r->Unfiltered();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Provider.ID, "cloudflare");
  EXPECT_EQ(u->Transport, GetParam());
  EXPECT_EQ(u->Address, AddrOf(*other_, DoT()));
  sibling = u->Upstream;
  EXPECT_EQ(Who("127.0.0.1", c.Port), "primary");
  allow = true;
  EXPECT_EQ(Who("127.0.0.1", c.Port), "other");
  EXPECT_TRUE(r->Stop(Context::Background()).has_value());
  // Stop closed the sibling's upstreams.
  EXPECT_FALSE(sibling->upstreams->upstreams[0]
                   ->Exchange(dnsproxy::BuildQuery("a.test", dnsproxy::qtype::A, 1))
                   .has_value());
}

TEST_P(EncryptedServeTest, ThousandQueriesShareAHandfulOfConnections) {
  Config c;
  c.Provider = *providers::ByID("cloudflare");
  c.Transport = GetParam();
  c.Port = dnstest::FreePort();
  c.Timeout = Second * 5;
  Recorder rec;
  c.OnFallback = rec.Func();
  Hooks h = MakeHooks({{"https://cloudflare-dns.com/dns-query", other_->HTTPSAddr()},
                       {"tls://one.one.one.one", other_->TLSAddr()},
                       {"https://dns10.quad9.net/dns-query", other_->HTTPSAddr()},
                       {"tls://dns10.quad9.net", other_->TLSAddr()}});
  auto r = Started(c, h);
  ASSERT_TRUE(r);
  const uint16_t upstreamPort = DoT() ? other_->TLSPort() : other_->HTTPSPort();
  const int before = dnstest::CountConnectionsTo(upstreamPort);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 125; i++) {
        auto q = dnsproxy::BuildQuery("a.test", dnsproxy::qtype::A, static_cast<uint16_t>(t * 1000 + i));
        auto a = dnsproxy::ExchangeUDP("127.0.0.1", c.Port, q, Second * 10);
        if (a && ((*a)[3] & 0x0F) == dnsproxy::rcode::NoError && dnsproxy::Get16(&(*a)[6]) == 1) ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1000);
  EXPECT_LE(dnstest::CountConnectionsTo(upstreamPort) - before, 3);
  // The primary answered every one of them.
  EXPECT_TRUE(rec.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, EncryptedServeTest, ::testing::Values("doh", "dot"));

}  // namespace
}  // namespace brisel::resolver
