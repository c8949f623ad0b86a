#include "internal/handler/handler.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/unbound.h"
#include "internal/handler/handler_test_util.h"
#include "internal/testsupport/eventually.h"

namespace brisel::handler {
namespace {

using filter::Bundle;
using filter::Engine;

using dnsproxy::Packet;
using testing::Summarize;
using testing::Summary;
using V = std::vector<std::string>;

Bundle Mem(int64_t id, std::string name, std::string group, std::string rules) {
  Bundle b;
  b.ID = id;
  b.Name = std::move(name);
  b.Group = std::move(group);
  b.Rules = std::move(rules);
  return b;
}

constexpr const char* kSOA = "SOA localhost brisel.invalid 1 10";

// Two real resolvers on loopback: the provider, which filters (null
// addresses, bare NXDOMAIN), and its unfiltered sibling, which answers some
// names differently so a test can tell which one was asked.
class HandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dnstest::UnboundOptions f;
    f.local_data = {
        "plain.example.com. 300 IN A 93.184.216.34",
        "rebind.example.com. 300 IN A 192.168.1.20",
        "rebind6.example.com. 300 IN AAAA ::ffff:10.0.0.1",
        "loop.example.com. 300 IN A 127.0.0.1",
        "linklocal.example.com. 300 IN AAAA fe80::1",
        "zeroaddr.example.com. 300 IN A 0.0.0.0",
        "nas.tplinkwifi.net. 300 IN A 192.168.0.1",
        "printer.lan. 300 IN A 192.168.1.5",
        "cdn.example.com. 300 IN CNAME phish.test.",
        "phish.test. 300 IN A 192.0.2.66",
        "cdn2.example.com. 300 IN CNAME ads.test.",
        "ads.test. 300 IN A 192.0.2.67",
        "social.test. 300 IN A 192.0.2.90",
        "both.test. 300 IN A 192.0.2.91",
        "adult.example.net. 300 IN A 0.0.0.0",
        "adult6.example.net. 300 IN AAAA ::",
        "useralias.example.com. 300 IN CNAME phish.test.",
        "userrebind.example.com. 300 IN A 10.1.1.1",
        "listallow.example.com. 300 IN CNAME phish.test.",
        "allowed.example.com. 300 IN A 192.0.2.98",
        "kept.example.com. 300 IN A 192.0.2.96",
        "ok.adnet.test. 300 IN A 192.0.2.93",
        "quiet.example.com. 300 IN A 192.0.2.92",
        "strict.bing.com. 300 IN A 204.79.197.220",
        "genuine.test. 300 IN SOA ns.genuine.test. host.genuine.test. 1 3600 600 86400 60",
    };
    f.extra = {"local-zone: \"nosoa.example.net.\" always_nxdomain",
               "local-zone: \"genuine.test.\" static"};
    dnstest::UnboundOptions u;
    u.local_data = {
        "ads.test. 300 IN A 192.0.2.88",
        "adult.example.net. 300 IN A 192.0.2.77",
        "allowed.example.com. 300 IN A 192.0.2.99",
        "kept.example.com. 300 IN A 192.0.2.97",
        "mine.example.com. 300 IN A 192.0.2.94",
        "rebind.example.com. 300 IN A 192.168.1.20",
        "userrebind.example.com. 300 IN A 10.1.1.1",
        "useralias.example.com. 300 IN CNAME phish.test.",
        "phish.test. 300 IN A 192.0.2.66",
    };
    auto a = dnstest::Unbound::Start(f);
    auto b = dnstest::Unbound::Start(u);
    if (!a || !b) {
      error_ = !a ? a.error().Message() : b.error().Message();
      return;
    }
    filtered_ = std::move(*a);
    unfiltered_ = std::move(*b);
  }
  static void TearDownTestSuite() {
    filtered_.reset();
    unfiltered_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(filtered_ && unfiltered_) << "unbound did not start: " << error_;
    auto engine = std::make_shared<Engine>();
    ASSERT_TRUE(engine
                    ->Load({Mem(10, "Phishing", "security", "||phish.test^\n"),
                            Mem(2, "Ads", "ads",
                                "||ads.test^\n||both.test^\n||use-application-dns.net^\n"
                                "@@||listallow.example.com^\n||adnet.test^\n@@||ok.adnet.test^\n"
                                "@@||quiet.example.com^\n"),
                            Mem(3, "Social", "social", "||social.test^\n||both.test^\n||allowed.example.com^\n")})
                    .has_value());
    // allowed.example.com and mine.example.com are allowed over a block,
    // the other allowed names over none.
    engine->LoadUser({"myblock.test", "mine.example.com"},
                     {"allowed.example.com", "useralias.example.com", "userrebind.example.com", "kept.example.com",
                      "mine.example.com", "paypa1.net"});
    engine_ = engine;
    keep_ = std::make_shared<testing::Keep>();
    HandlerConfig cfg;
    cfg.Engine = engine_;
    cfg.Recorder = keep_;
    cfg.GroupOfList = {{10, "security"}, {2, "ads"}, {3, "social"}};
    handler_ = NewHandler(std::move(cfg));

    dnsproxy::UpstreamOptions o;
    o.timeout = Second * 3;
    auto ups = dnsproxy::ParseUpstreamsConfig({filtered_->PlainAddr()}, o);
    ASSERT_TRUE(ups.has_value());
    auto sib = dnsproxy::ParseUpstreamsConfig({unfiltered_->PlainAddr()}, o);
    ASSERT_TRUE(sib.has_value());
    sibling_ = dnsproxy::NewCustomUpstreamConfig(*sib, false, 0);
    dnsproxy::ProxyConfig pc;
    pc.udp_listen_addrs = {{"127.0.0.1", 0}};
    pc.tcp_listen_addrs = {{"127.0.0.1", 0}};
    pc.upstream_config = *ups;
    pc.handler = handler_->ProxyHandler();
    pc.refuse_any = true;
    pc.own_queries = own_;
    auto p = dnsproxy::Proxy::New(pc);
    ASSERT_TRUE(p.has_value());
    proxy_ = std::move(*p);
    ASSERT_TRUE(proxy_->Start().has_value());
  }
  void TearDown() override {
    if (proxy_) (void)proxy_->Shutdown(Context::WithTimeout(Context::Background(), Second * 5));
  }

  // Serves one query as a listener would, from a known client.
  Packet Ask(std::string_view name, uint16_t type, std::string client = "192.0.2.200") {
    dnsproxy::DNSContext d;
    d.req = dnsproxy::BuildQuery(name, type, 0x1234);
    d.client_ip = std::move(client);
    proxy_->Serve(d);
    return d.res;
  }

 public:
  Upstream Provider(bool filters, bool sibling) {
    Upstream u;
    u.Name = "CleanDNS";
    u.Filters = filters;
    if (sibling) u.Allowed = sibling_;
    return u;
  }

 protected:
  static inline std::unique_ptr<dnstest::Unbound> filtered_, unfiltered_;
  static inline std::string error_;
  std::shared_ptr<const Engine> engine_;
  std::shared_ptr<testing::Keep> keep_;
  std::unique_ptr<Handler> handler_;
  std::shared_ptr<dnsproxy::CustomUpstreamConfig> sibling_;
  std::unique_ptr<dnsproxy::Proxy> proxy_;
  std::shared_ptr<dnsproxy::OwnQueries> own_ = std::make_shared<dnsproxy::OwnQueries>();
};

struct Want {
  std::string rcode;
  V answer;
  V authority;
  std::string action, rule;
  int64_t list = 0;
  std::string listName;
};

struct Case {
  std::string name;
  std::function<void(Handler&, HandlerTest*)> setup;
  std::string qname;
  uint16_t qtype;
  Want want;
};

void Check(const Case& c, const Packet& res, const std::vector<decision::Event>& events) {
  Summary s = Summarize(res);
  ASSERT_TRUE(s.ok) << "no answer";
  EXPECT_EQ(s.rcode, c.want.rcode);
  EXPECT_EQ(s.answer, c.want.answer);
  EXPECT_EQ(s.authority, c.want.authority);
  ASSERT_EQ(events.size(), 1u);
  const decision::Event& e = events[0];
  EXPECT_EQ(e.Action, c.want.action);
  EXPECT_EQ(e.Rule, c.want.rule);
  EXPECT_EQ(e.ListID, c.want.list);
  EXPECT_EQ(e.ListName, c.want.listName);
  EXPECT_EQ(e.QType, c.qtype);
  EXPECT_EQ(e.Client, "192.0.2.200");
  std::string bare = c.qname;
  if (!bare.empty() && bare.back() == '.') bare.pop_back();
  EXPECT_EQ(e.Domain, bare);
}

void RunCases(HandlerTest* t, const std::vector<Case>& cases,
              const std::function<std::unique_ptr<Handler>&()>& handler,
              const std::function<Packet(const Case&)>& ask,
              const std::function<std::vector<decision::Event>()>& events) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = events().size();
    if (c.setup) c.setup(*handler(), t);
    Packet res = ask(c);
    auto all = events();
    Check(c, res, std::vector<decision::Event>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
  }
}

#define RUN_CASES(cases)                                                                    \
  RunCases(                                                                                 \
      this, cases, [this]() -> std::unique_ptr<Handler>& { return handler_; },              \
      [this](const Case& c) { return Ask(c.qname, c.qtype); }, [this] { return keep_->Events(); })

const Want kNone = {"NOERROR", {}, {}, "none", "", 0, ""};
// What the test resolver says of a name it does not know: under "test"
// (one of its own zones) with an SOA, elsewhere without.
const Want kUnknown = {"NXDOMAIN", {}, {"SOA localhost nobody.invalid 1 10800"}, "none", "", 0, ""};
const Want kUnknownCom = {"NXDOMAIN", {}, {}, "none", "", 0, ""};

Want Blocked(std::string rule, int64_t list, std::string listName, std::string rcode = "NXDOMAIN",
             V authority = {kSOA}) {
  return {std::move(rcode), {}, std::move(authority), "block", std::move(rule), list,
          std::move(listName)};
}

Want Forwarded(V answer, std::string action = "none", std::string rule = "", int64_t list = 0,
               std::string listName = "") {
  return {"NOERROR", std::move(answer), {}, std::move(action), std::move(rule), list,
          std::move(listName)};
}

TEST_F(HandlerTest, BlockModes) {
  auto mode = [](std::string m) {
    return [m](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Mode = m; }); };
  };
  const Want nx = Blocked("||ads.test^", 2, "Ads");
  const std::vector<Case> cases = {
      {"nxdomain: NXDOMAIN with SOA", mode("nxdomain"), "ads.test", 1, nx},
      {"empty mode is nxdomain", mode(""), "ads.test", 28, nx},
      {"nodata: NOERROR with SOA", mode("nodata"), "ads.test", 1,
       Blocked("||ads.test^", 2, "Ads", "NOERROR")},
      {"zeroip A", mode("zeroip"), "ads.test", 1,
       {"NOERROR", {"A 0.0.0.0"}, {}, "block", "||ads.test^", 2, "Ads"}},
      {"zeroip AAAA", mode("zeroip"), "sub.ads.test", 28,
       {"NOERROR", {"AAAA ::"}, {}, "block", "||ads.test^", 2, "Ads"}},
      {"zeroip MX is an empty reply", mode("zeroip"), "ads.test", 15,
       Blocked("||ads.test^", 2, "Ads", "NOERROR", {})},
      {"refused: no SOA", mode("refused"), "ads.test", 1,
       Blocked("||ads.test^", 2, "Ads", "REFUSED", {})},
      {"unknown stored mode: NXDOMAIN without SOA", mode("bogus"), "ads.test", 1,
       Blocked("||ads.test^", 2, "Ads", "NXDOMAIN", {})},
      {"canary in zeroip", mode("zeroip"), "use-application-dns.net", 1,
       Blocked("||use-application-dns.net^", 2, "Ads")},
      {"canary in refused", mode("refused"), "use-application-dns.net.", 28,
       Blocked("||use-application-dns.net^", 2, "Ads")},
      {"canary in nodata", mode("nodata"), "Use-Application-DNS.net", 1,
       Blocked("||use-application-dns.net^", 2, "Ads")},
      {"the owner's block", mode("nxdomain"), "myblock.test", 1,
       Blocked("||myblock.test^", 1000, "My blocked domains")},
  };
  RUN_CASES(cases);
}

TEST_F(HandlerTest, BlockAnswerHeader) {
  handler_->Update([&](Policy& pol) { pol.Mode = "zeroip"; });
  dnsproxy::DNSContext d;
  d.req = dnsproxy::BuildQuery("Ads.TEST", 1, 0xBEEF);
  d.req[3] |= 0x10;  // CD
  proxy_->Serve(d);
  Summary s = Summarize(d.res);
  EXPECT_EQ(s.id, 0xBEEF);
  // QR, RD, RA and CD set; AA, TC clear; opcode QUERY.
  EXPECT_EQ(s.flags, 0x8000 | 0x0100 | 0x0080 | 0x0010);
  EXPECT_EQ(s.owners, V{"Ads.TEST. ttl=10"});
  EXPECT_TRUE(s.additional.empty());
  dnsproxy::Question q;
  ASSERT_TRUE(dnsproxy::ParseQuestion(d.res, &q));
  EXPECT_EQ(q.qdcount, 1);
  EXPECT_EQ(q.Name(), "ads.test");
}

TEST_F(HandlerTest, OrderOfDecisions) {
  auto none = [](Handler&, HandlerTest*) {};
  auto provider = [](bool filters, bool sibling) {
    return [=](Handler& h, HandlerTest* t) { h.Update([&](Policy& pol) { pol.Upstream = t->Provider(filters, sibling); }); };
  };
  const std::vector<Case> cases = {
      {"nothing matches: forwarded", none, "plain.example.com", 1,
       Forwarded({"A 93.184.216.34"})},
      {"a list block", none, "ads.test", 1, Blocked("||ads.test^", 2, "Ads")},
      {"a serious block", none, "www.phish.test", 1, Blocked("||phish.test^", 10, "Phishing")},
      {"the owner's allow goes through the sibling", provider(false, true), "allowed.example.com",
       1,
       Forwarded({"A 192.0.2.99"}, "allow", "@@||allowed.example.com^", 1001,
                 "My allowed domains")},
      {"the owner's allow without a sibling", provider(false, false), "allowed.example.com", 1,
       Forwarded({"A 192.0.2.98"}, "allow", "@@||allowed.example.com^", 1001,
                 "My allowed domains")},
      // No block stood in the way of these two: recorded as ordinary
      // lookups, yet the owner's allow still spares them the answer check.
      {"the owner's allow skips the alias check", provider(false, false),
       "useralias.example.com", 1, Forwarded({"CNAME phish.test"})},
      {"the owner's allow skips the rebinding check", none, "userrebind.example.com", 1,
       Forwarded({"A 10.1.1.1"})},
      {"a list's allow still gets the alias check", provider(false, true),
       "listallow.example.com", 1,
       Blocked("an alias of phish.test, which Phishing blocks (||phish.test^)", 10, "Phishing")},
      {"an alias of a serious block", none, "cdn.example.com", 1,
       Blocked("an alias of phish.test, which Phishing blocks (||phish.test^)", 10, "Phishing")},
      {"an alias of a block that is not serious passes", none, "cdn2.example.com", 1,
       Forwarded({"CNAME ads.test"})},
      {"rebinding: private IPv4", none, "rebind.example.com", 1,
       Blocked("a public name answering with 192.168.1.20, an address on this network", 312,
               "DNS rebinding protection")},
      {"rebinding: IPv4 mapped into IPv6", none, "rebind6.example.com", 28,
       Blocked("a public name answering with 10.0.0.1, an address on this network", 312,
               "DNS rebinding protection")},
      {"rebinding: loopback", none, "loop.example.com", 1,
       Blocked("a public name answering with 127.0.0.1, an address on this network", 312,
               "DNS rebinding protection")},
      {"rebinding: link-local IPv6", none, "linklocal.example.com", 28,
       Blocked("a public name answering with fe80::1, an address on this network", 312,
               "DNS rebinding protection")},
      {"the unspecified address is no rebinding", none, "zeroaddr.example.com", 1,
       Forwarded({"A 0.0.0.0"})},
      {"a rebinding exception", none, "nas.tplinkwifi.net", 1, Forwarded({"A 192.168.0.1"})},
      {"a local network name is never checked", none, "printer.lan", 1,
       Forwarded({"A 192.168.1.5"})},
      {"rebinding allowed by the switch",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.AllowRebinding = true; }); }, "rebind.example.com", 1,
       Forwarded({"A 192.168.1.20"})},
      {"switch back on", [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.AllowRebinding = false; }); },
       "rebind.example.com", 1,
       Blocked("a public name answering with 192.168.1.20, an address on this network", 312,
               "DNS rebinding protection")},
      {"a filtering provider's null address", provider(true, false), "adult.example.net", 1,
       {"NOERROR", {"A 0.0.0.0"}, {}, "block", "null address", 0, "CleanDNS (upstream)"}},
      {"a filtering provider's null IPv6 address", provider(true, false), "adult6.example.net",
       28, {"NOERROR", {"AAAA ::"}, {}, "block", "null address", 0, "CleanDNS (upstream)"}},
      {"a filtering provider's bare NXDOMAIN", provider(true, false), "x.nosoa.example.net", 1,
       {"NXDOMAIN", {}, {}, "block", "no such domain", 0, "CleanDNS (upstream)"}},
      {"a genuine NXDOMAIN carries an SOA", provider(true, false), "missing.genuine.test", 1,
       {"NXDOMAIN", {}, {"SOA ns.genuine.test host.genuine.test 1 60"}, "none", "", 0, ""}},
      {"a provider that does not filter", provider(false, false), "adult.example.net", 1,
       Forwarded({"A 0.0.0.0"})},
      {"an unnamed filtering provider",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Upstream = Upstream{"", true, nullptr}; }); },
       "adult.example.net", 1,
       {"NOERROR", {"A 0.0.0.0"}, {}, "block", "null address", 0,
        "Upstream resolver (upstream)"}},
      {"letter case is kept in the event", none, "ADS.Test.", 1,
       Blocked("||ads.test^", 2, "Ads")},
  };
  RUN_CASES(cases);
}

TEST_F(HandlerTest, PauseSpentTimeSchedulesLookalikes) {
  auto pause = [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.PauseUntil = Time::Now() + Hour; }); };
  auto unpause = [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.PauseUntil = Time(); }); };
  auto social = [](Handler& h, HandlerTest*) {
    schedule::Entry e{"social", std::string(schedule::kAllowDuring), {{{}, 0, 1440}}, {}};
    h.Update([&](Policy& pol) { pol.Schedule = std::make_shared<const schedule::Table>(schedule::NewTable({e})); });
  };
  auto socialAndAds = [](Handler& h, HandlerTest*) {
    schedule::Entry e{"social", std::string(schedule::kAllowDuring), {{{}, 0, 1440}}, {}};
    schedule::Entry a{"ads", std::string(schedule::kAllowDuring), {{{}, 0, 1440}}, {}};
    h.Update([&](Policy& pol) { pol.Schedule = std::make_shared<const schedule::Table>(schedule::NewTable({e, a})); });
  };
  auto security = [](Handler& h, HandlerTest*) {
    schedule::Entry e{"security", std::string(schedule::kAllowDuring), {{{}, 0, 1440}}, {}};
    h.Update([&](Policy& pol) { pol.Schedule = std::make_shared<const schedule::Table>(schedule::NewTable({e})); });
  };
  auto noSchedule = [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Schedule = nullptr; }); };
  const std::vector<Case> cases = {
      {"spent daily time", [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Spent = {"social.test"}; }); },
       "www.Social.TEST", 1, Blocked("social.test", 0, "daily time limit")},
      {"a name only ending like a spent site", nullptr, "notsocial.test", 1,
       kUnknown},
      {"spent time comes before an allow",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Spent = {"example.com"}; }); },
       "allowed.example.com", 1, Blocked("example.com", 0, "daily time limit")},
      {"spent list emptied", [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Spent = {}; }); },
       "allowed.example.com", 1,
       Forwarded({"A 192.0.2.98"}, "allow", "@@||allowed.example.com^", 1001,
                 "My allowed domains")},
      {"a schedule lifts a block", social, "social.test", 1, Forwarded({"A 192.0.2.90"})},
      {"another list outside the schedule takes over", social, "both.test", 1,
       Blocked("||both.test^", 2, "Ads")},
      {"every list exempt: lifted", socialAndAds, "both.test", 1, Forwarded({"A 192.0.2.91"})},
      {"a serious list under a schedule", security, "phish.test", 1,
       Forwarded({"A 192.0.2.66"})},
      {"schedules gone", noSchedule, "social.test", 1, Blocked("||social.test^", 3, "Social")},
      {"look-alike",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Lookalikes = lookalike::New({}); }); }, "paypa1.com", 1,
       Blocked("looks like paypal.com", 311, "look-alike addresses")},
      {"look-alikes off", [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Lookalikes = nullptr; }); },
       "paypa1.com", 1, kUnknownCom},
      // While paused.
      {"paused: a list block goes through the sibling",
       [&](Handler& h, HandlerTest* t) {
         pause(h, t);
         h.Update([&](Policy& pol) { pol.Upstream = t->Provider(true, true); });
       },
       "ads.test", 1, Forwarded({"A 192.0.2.88"})},
      {"paused: a serious block stays", nullptr, "phish.test", 1,
       Blocked("||phish.test^", 10, "Phishing")},
      {"paused: spent time does not count",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Spent = {"ads.test"}; }); }, "ads.test", 1,
       Forwarded({"A 192.0.2.88"})},
      {"paused: a look-alike stays",
       [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Lookalikes = lookalike::New({}); }); }, "paypa1.com", 1,
       Blocked("looks like paypal.com", 311, "look-alike addresses")},
      {"paused: rebinding is still checked", nullptr, "rebind.example.com", 1,
       Blocked("a public name answering with 192.168.1.20, an address on this network", 312,
               "DNS rebinding protection")},
      {"paused: a serious list under a schedule lets go",
       [&](Handler& h, HandlerTest* t) {
         security(h, t);
         h.Update([&](Policy& pol) { pol.Upstream = t->Provider(true, false); });
       },
       "phish.test", 1, Forwarded({"A 192.0.2.66"})},
      {"paused without a sibling: the provider's own block is seen",
       [&](Handler& h, HandlerTest* t) {
         noSchedule(h, t);
         h.Update([&](Policy& pol) { pol.Upstream = t->Provider(true, false); });
       },
       "adult.example.net", 1,
       {"NOERROR", {"A 0.0.0.0"}, {}, "block", "null address", 0, "CleanDNS (upstream)"}},
      {"paused with a sibling: its answer passes",
       [](Handler& h, HandlerTest* t) { h.Update([&](Policy& pol) { pol.Upstream = t->Provider(true, true); }); },
       "adult.example.net", 1, Forwarded({"A 192.0.2.77"})},
      {"pause over",
       [&](Handler& h, HandlerTest* t) {
         unpause(h, t);
         h.Update([&](Policy& pol) { pol.Spent = {}; });
       },
       "ads.test", 1, Blocked("||ads.test^", 2, "Ads")},
  };
  RUN_CASES(cases);
  const HandlerCounters c = handler_->Counters();
  EXPECT_EQ(c.Total, cases.size());
  EXPECT_EQ(c.Paused, 8u);
  EXPECT_EQ(c.Allowed, 1u);
}

// A lookup an allow rule answers is allowed by exception only when the
// allow lifted a block that would be in force; over none it is an ordinary
// lookup, recorded and counted as one, and still takes the allow's road.
TEST_F(HandlerTest, AllowedByExceptionOnlyOverABlock) {
  auto sibling = [](Handler& h, HandlerTest* t) { h.Update([&](Policy& pol) { pol.Upstream = t->Provider(false, true); }); };
  auto social = [](Handler& h, HandlerTest*) {
    schedule::Entry e{"social", std::string(schedule::kAllowDuring), {{{}, 0, 1440}}, {}};
    h.Update([&](Policy& pol) { pol.Schedule = std::make_shared<const schedule::Table>(schedule::NewTable({e})); });
  };
  auto noSchedule = [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.Schedule = nullptr; }); };
  auto lookalikes = [](bool on) {
    return [on](Handler& h, HandlerTest*) {
      h.Update([&](Policy& pol) { pol.Lookalikes = on ? lookalike::New({}) : nullptr; });
    };
  };
  const std::string mine = "My allowed domains";
  const std::vector<Case> cases = {
      {"the owner's allow over a list's block", sibling, "allowed.example.com", 1,
       Forwarded({"A 192.0.2.99"}, "allow", "@@||allowed.example.com^", 1001, mine)},
      {"the owner's allow over the owner's block", nullptr, "mine.example.com", 1,
       Forwarded({"A 192.0.2.94"}, "allow", "@@||mine.example.com^", 1001, mine)},
      {"the owner's allow over no block, still through the sibling", nullptr, "kept.example.com", 1,
       Forwarded({"A 192.0.2.97"})},
      {"a list's exception over a block of its group", nullptr, "ok.adnet.test", 1,
       Forwarded({"A 192.0.2.93"}, "allow", "@@||ok.adnet.test^", 2, "Ads")},
      {"a list's exception over no block", nullptr, "quiet.example.com", 1, Forwarded({"A 192.0.2.92"})},
      {"the owner's allow over a block its schedule lifts", social, "allowed.example.com", 1,
       Forwarded({"A 192.0.2.99"})},
      {"the schedule gone, the block is lifted again", noSchedule, "allowed.example.com", 1,
       Forwarded({"A 192.0.2.99"}, "allow", "@@||allowed.example.com^", 1001, mine)},
      {"the owner's allow over a look-alike", lookalikes(true), "paypa1.net", 1,
       {"NXDOMAIN", {}, {}, "allow", "@@||paypa1.net^", 1001, mine}},
      {"the same with look-alikes off", lookalikes(false), "paypa1.net", 1, {"NXDOMAIN", {}, {}, "none", "", 0, ""}},
  };
  RUN_CASES(cases);
  EXPECT_EQ(handler_->Counters().Allowed, 5u) << "only the lookups whose allow lifted a block";
}

TEST_F(HandlerTest, SafeSearch) {
  auto on = [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.SafeSearch = safesearch::NewTable("off"); }); };
  const std::vector<Case> cases = {
      {"the target's addresses under the asked name", on, "WWW.Bing.com", 1,
       Forwarded({"A 204.79.197.220"})},
      {"HTTPS gets an empty reply", on, "www.bing.com", 65, kNone},
      {"SVCB gets an empty reply", on, "bing.com.", 64, kNone},
      {"a sub-host of a listed host is not rewritten", on, "images.bing.com", 1,
       kUnknownCom},
      {"safe search off", [](Handler& h, HandlerTest*) { h.Update([&](Policy& pol) { pol.SafeSearch = nullptr; }); },
       "www.bing.com", 1, kUnknownCom},
  };
  RUN_CASES(cases);
  // The answer is owned by the name as asked, in its letter case.
  handler_->Update([&](Policy& pol) { pol.SafeSearch = safesearch::NewTable("off"); });
  Summary s = Summarize(Ask("WWW.Bing.com", 1));
  EXPECT_EQ(s.owners, V{"WWW.Bing.com. ttl=300"});
  dnsproxy::Question q;
  Packet res = Ask("WWW.Bing.com", 1);
  ASSERT_TRUE(dnsproxy::ParseQuestion(res, &q));
  EXPECT_EQ(q.Name(), "www.bing.com");
}

TEST_F(HandlerTest, RequestWithoutQuestionIsForwardedUnrecorded) {
  dnsproxy::DNSContext d;
  d.req = dnsproxy::BuildQuery("plain.example.com", 1, 7);
  d.req.resize(dnsproxy::kHeaderSize);
  dnsproxy::Put16(&d.req[4], 0);
  Status st = handler_->ServeDNS(Context::Background(), *proxy_, d);
  (void)st;  // the upstream's verdict on a question-less query is its own
  EXPECT_EQ(handler_->Counters().Total, 0u);
  EXPECT_TRUE(keep_->Events().empty());
}

// The engine's own probes take the road a person's queries take, through
// the listener and every decision, and get the same answers, but nothing
// of them is recorded: they would fill the statistics, the usage views,
// the notices and the companions of an allowed site. A person's query for
// the very same name, from any other socket, is recorded.
TEST_F(HandlerTest, TheEnginesOwnQueriesAreAnsweredAlikeAndRecordedNowhere) {
  const auto udp = proxy_->UDPAddrs()[0];
  struct Case {
    const char* name;
    std::string qname;
    std::string action;
  };
  const Case cases[] = {
      {"blocked by the person's list", "bz-health-0011223344556677.myblock.test", "block"},
      {"allowed by exception", "allowed.example.com", "allow"},
      {"forwarded", "plain.example.com", "none"},
      {"blocked by a list", "phish.test", "block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = keep_->Events().size();
    const Packet q = dnsproxy::BuildQuery(c.qname, 1, 0x4242);
    auto probe = own_->Exchange(udp.ip, udp.port, q, Second * 5);
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    // Served apart from the listener, as the health probe's second try is.
    dnsproxy::DNSContext direct;
    direct.req = q;
    direct.own = true;
    proxy_->Serve(direct);
    auto person = dnsproxy::ExchangeUDP(udp.ip, udp.port, q, Second * 5);
    ASSERT_TRUE(person.has_value()) << person.error().Message();
    Summary want = Summarize(*person), got = Summarize(*probe), served = Summarize(direct.res);
    EXPECT_EQ(got.rcode, want.rcode);
    EXPECT_EQ(got.answer, want.answer);
    EXPECT_EQ(served.rcode, want.rcode);
    EXPECT_EQ(served.answer, want.answer);
    // An event is handed on before its answer leaves, so the person's is
    // here by now, and the probes' would be too.
    ASSERT_TRUE(testsupport::Eventually([&] { return keep_->Events().size() > before; }));
    auto events = keep_->Events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().Domain, c.qname);
    EXPECT_EQ(events.back().Action, c.action);
    EXPECT_EQ(events.back().Client, "127.0.0.1");
  }
}

TEST_F(HandlerTest, EventDetails) {
  // The root name, an unknown client, the elapsed time.
  Packet res = Ask(".", 2, "");
  auto ev = keep_->Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Domain, "");
  EXPECT_EQ(ev[0].Client, "");
  EXPECT_EQ(ev[0].QType, 2);
  EXPECT_GE(ev[0].Elapsed, Duration());
  EXPECT_FALSE(ev[0].Time.IsZero());
  EXPECT_EQ(handler_->Policy()->Mode, "nxdomain");
}

TEST_F(HandlerTest, PauseState) {
  struct Case {
    const char* name;
    Time until;
    bool want;
  };
  const Case cases[] = {
      {"never set", Time(), false},
      {"in the future", Time::Now() + Hour, true},
      {"over", Time::Now() - Second, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.until.IsZero()) handler_->Update([&](Policy& pol) { pol.PauseUntil = c.until; });
    EXPECT_EQ(handler_->Policy()->Paused(Time::Now()), c.want);
    EXPECT_EQ(handler_->Policy()->PauseUntil, c.until);
  }
}

// Real clients over real sockets while the policy is swapped under them:
// every answer matches one of the policies, and no query waits on a lock.
TEST_F(HandlerTest, PolicySwapsUnderLoad) {
  const auto udp = proxy_->UDPAddrs()[0];
  const auto tcp = proxy_->TCPAddrs()[0];
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); i++) {
      handler_->Update([&](Policy& pol) { pol.Mode = i % 2 ? "zeroip" : "nxdomain"; });
      handler_->Update([&](Policy& pol) { pol.SafeSearch = i % 3 ? safesearch::NewTable("strict") : nullptr; });
      handler_->Update([&](Policy& pol) { pol.Spent = {fmt::format("s{}.test", i)}; });
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> bad{0}, answered{0};
  for (int c = 0; c < 4; c++) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 100; i++) {
        Packet q = dnsproxy::BuildQuery(i % 2 ? "ads.test" : "plain.example.com", 1,
                                        static_cast<uint16_t>(i));
        auto r = c % 2 ? dnsproxy::ExchangeTCP(tcp.ip, tcp.port, q, Second * 5)
                       : dnsproxy::ExchangeUDP(udp.ip, udp.port, q, Second * 5);
        if (!r) {
          bad++;
          continue;
        }
        answered++;
        Summary s = Summarize(*r);
        const bool ok = i % 2 ? (s.rcode == "NXDOMAIN" || s.answer == V{"A 0.0.0.0"})
                              : s.answer == V{"A 93.184.216.34"};
        if (!ok) bad++;
      }
    });
  }
  for (auto& t : clients) t.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(answered.load(), 400);
  EXPECT_EQ(keep_->Events().size(), 400u);
}

}  // namespace
}  // namespace brisel::handler
