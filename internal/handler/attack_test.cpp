// Names spelt to slip past the filter, sent through real sockets: questions
// compressed through chains of pointers, and odd bytes in the labels under
// a blocked name. Each must get the block answer; none reaches the upstream,
// which would answer every name under the blocked ones.
#include <gtest/gtest.h>

#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"
#include "internal/handler/handler.h"
#include "internal/handler/handler_test_util.h"

namespace brisel::handler {
namespace {

using dnsproxy::Packet;
using dnstest::ChainedQuery;
using dnstest::RawQuery;

class AttackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dnstest::UnboundOptions o;
    o.local_data = {"ads.test. 300 IN A 192.0.2.88", "myblock.test. 300 IN A 192.0.2.89",
                    "other.test. 300 IN A 192.0.2.90"};
    o.extra = {"local-zone: \"ads.test.\" redirect", "local-zone: \"myblock.test.\" redirect",
               "local-zone: \"other.test.\" redirect"};
    server_ = dnstest::StartForSuite(o, &error_);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_) << "unbound did not start: " << error_;
    auto engine = std::make_shared<filter::Engine>();
    filter::Bundle ads;
    ads.ID = 2;
    ads.Name = "Ads";
    ads.Group = "ads";
    ads.Rules = "||ads.test^\n";
    ASSERT_TRUE(engine->Load({ads}).has_value());
    engine->LoadUser({"myblock.test"}, {});
    keep_ = std::make_shared<testing::Keep>();
    HandlerConfig cfg;
    cfg.Engine = engine;
    cfg.Recorder = keep_;
    handler_ = NewHandler(std::move(cfg));
    dnsproxy::UpstreamOptions uo;
    // Generous: a loaded machine may take seconds to schedule unbound.
    uo.timeout = Second * 10;
    auto ups = dnsproxy::ParseUpstreamsConfig({server_->PlainAddr()}, uo);
    ASSERT_TRUE(ups.has_value());
    dnsproxy::ProxyConfig pc;
    pc.udp_listen_addrs = {{"127.0.0.1", 0}};
    pc.tcp_listen_addrs = {{"127.0.0.1", 0}};
    pc.upstream_config = *ups;
    pc.handler = handler_->ProxyHandler();
    auto p = dnsproxy::Proxy::New(pc);
    ASSERT_TRUE(p.has_value());
    proxy_ = std::move(*p);
    ASSERT_TRUE(proxy_->Start().has_value());
  }
  void TearDown() override {
    if (proxy_) (void)proxy_->Shutdown(Context::WithTimeout(Context::Background(), Second * 5));
  }

  // One answer. A datagram lost on a busy machine is asked again, as any
  // resolver client would; a TCP exchange gets the same patience.
  Packet Ask(const Packet& q, bool tcp) {
    auto a = tcp ? proxy_->TCPAddrs()[0] : proxy_->UDPAddrs()[0];
    Result<Packet> r = Fail(Error("not asked"));
    for (int attempt = 0; attempt < 3 && !r; attempt++) {
      r = tcp ? dnsproxy::ExchangeTCP(a.ip, a.port, q, Second * 15) : dnsproxy::ExchangeUDP(a.ip, a.port, q, Second * 5);
    }
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? *r : Packet{};
  }

  static inline std::unique_ptr<dnstest::Unbound> server_;
  static inline std::string error_;
  std::shared_ptr<testing::Keep> keep_;
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<dnsproxy::Proxy> proxy_;
};

TEST_F(AttackTest, TheUpstreamAnswersWhatIsNotBlocked) {
  // The premise of the tests below: unfiltered, these names resolve.
  auto up = dnsproxy::ExchangeUDP("127.0.0.1", server_->Port(),
                                  RawQuery({std::string(63, '\x01'), "ads", "test"}, 1, 1), Second * 3);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(testing::Summarize(*up).answer, std::vector<std::string>{"A 192.0.2.88"});
}

TEST_F(AttackTest, CompressedQuestionsAreDecidedAndAnsweredInFull) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    int pointers;
    std::string rcode;
  };
  const std::vector<Case> cases = {
      {"lists, 17 pointers", {"ads", "test"}, 17, "NXDOMAIN"},
      {"lists, 40 pointers", {"x", "ads", "test"}, 40, "NXDOMAIN"},
      {"lists, 64 pointers", {"ads", "test"}, 64, "NXDOMAIN"},
      {"owner's rule, 17 pointers", {"myblock", "test"}, 17, "NXDOMAIN"},
      {"owner's rule, 64 pointers", {"www", "myblock", "test"}, 64, "NXDOMAIN"},
      {"65 pointers: unreadable", {"ads", "test"}, 65, "FORMERR"},
      {"not blocked, 40 pointers: resolved", {"x", "other", "test"}, 40, "NOERROR"},
  };
  for (bool tcp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} over {}", c.name, tcp ? "tcp" : "udp"));
      Packet q = ChainedQuery(c.labels, dnsproxy::qtype::A, 77, c.pointers);
      Packet r;
      if (c.rcode == "FORMERR") {
        // Such a question matches no answer for the exchange helpers: read raw.
        dnstest::RawTCP conn(proxy_->TCPAddrs()[0].ip, proxy_->TCPAddrs()[0].port);
        ASSERT_TRUE(conn.Send(q));
        auto got = conn.Read(std::chrono::milliseconds(15000));
        ASSERT_TRUE(got.has_value());
        r = *got;
        EXPECT_EQ(r[3] & 0x0F, dnsproxy::rcode::FormErr);
        continue;
      }
      r = Ask(q, tcp);
      testing::Summary s = testing::Summarize(r);
      ASSERT_TRUE(s.ok);
      EXPECT_EQ(s.rcode, c.rcode);
      dnsproxy::Question a;
      ASSERT_TRUE(dnsproxy::ParseQuestion(r, &a));
      EXPECT_EQ(a.question_end, dnsproxy::kHeaderSize + a.wire_len + 4) << "question not written in full";
      if (c.rcode == "NOERROR") {
        EXPECT_EQ(s.answer, std::vector<std::string>{"A 192.0.2.90"});
        continue;
      }
      EXPECT_TRUE(s.answer.empty());
      EXPECT_EQ(s.authority, std::vector<std::string>{"SOA localhost brisel.invalid 1 10"});
    }
  }
}

TEST_F(AttackTest, OddBytesUnderABlockedNameAreBlocked) {
  std::string accented;
  for (int i = 0; i < 31; i++) accented += "\xC3\xA9";  // "é" in UTF-8
  struct Case {
    const char* name;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"63 bytes of 0x01", std::string(63, '\x01')},
      {"63 spaces", std::string(63, ' ')},
      {"31 accented letters", accented},
      {"a dot inside a label", "a.b"},
      {"63 NUL bytes", std::string(63, '\0')},
  };
  for (const Case& c : cases) {
    for (const char* parent : {"ads", "myblock"}) {
      SCOPED_TRACE(fmt::format("{} under {}", c.name, parent));
      Packet r = Ask(RawQuery({c.first, c.first, c.first, parent, "test"}, dnsproxy::qtype::A, 5), false);
      testing::Summary s = testing::Summarize(r);
      EXPECT_EQ(s.rcode, "NXDOMAIN");
      EXPECT_TRUE(s.answer.empty());
    }
  }
}

TEST_F(AttackTest, AQuestionTheHandlerCannotReadIsNeverForwarded) {
  dnsproxy::DNSContext d;
  d.req = ChainedQuery({"ads", "test"}, dnsproxy::qtype::A, 3, 65);
  ASSERT_TRUE(handler_->ServeDNS(Context::Background(), *proxy_, d).has_value());
  ASSERT_GE(d.res.size(), dnsproxy::kHeaderSize);
  EXPECT_EQ(d.res[3] & 0x0F, dnsproxy::rcode::FormErr);
  EXPECT_EQ(d.upstream, nullptr);
}

}  // namespace
}  // namespace brisel::handler
