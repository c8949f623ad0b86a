#include "internal/handler/answers.h"

#include <gtest/gtest.h>

#include "internal/handler/handler_test_util.h"
#include "internal/handler/rebinding.h"

namespace brisel::handler {
namespace {

using dnsproxy::Packet;
using V = std::vector<std::string>;

// Wire form of a presentation name.
std::vector<uint8_t> Wire(std::string_view name) {
  std::vector<uint8_t> out;
  while (!name.empty() && name != ".") {
    size_t dot = name.find('.');
    std::string_view l = name.substr(0, dot);
    out.push_back(static_cast<uint8_t>(l.size()));
    out.insert(out.end(), l.begin(), l.end());
    name = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  }
  out.push_back(0);
  return out;
}

struct RR {
  std::string owner;
  uint16_t type;
  std::vector<uint8_t> rdata;
  int section;  // 1 answer, 2 authority, 3 additional
};

// A response for name/type with these records, built byte by byte.
Packet Response(std::string_view name, uint16_t type, int rcode, const std::vector<RR>& rrs) {
  Packet p = dnsproxy::BuildQuery(name, type, 0x4242);
  dnsproxy::Put16(&p[2], static_cast<uint16_t>(0x8180 | rcode));
  uint16_t counts[3] = {0, 0, 0};
  for (int section = 1; section <= 3; section++) {
    for (const RR& r : rrs) {
      if (r.section != section) continue;
      auto w = r.type == dnsproxy::qtype::OPT ? Wire(".") : Wire(r.owner);
      p.insert(p.end(), w.begin(), w.end());
      uint8_t fixed[10];
      dnsproxy::Put16(fixed, r.type);
      dnsproxy::Put16(fixed + 2, r.type == dnsproxy::qtype::OPT ? 1232 : 1);
      dnsproxy::Put32(fixed + 4, 300);
      dnsproxy::Put16(fixed + 8, static_cast<uint16_t>(r.rdata.size()));
      p.insert(p.end(), fixed, fixed + 10);
      p.insert(p.end(), r.rdata.begin(), r.rdata.end());
      counts[section - 1]++;
    }
  }
  dnsproxy::Put16(&p[6], counts[0]);
  dnsproxy::Put16(&p[8], counts[1]);
  dnsproxy::Put16(&p[10], counts[2]);
  return p;
}

const std::vector<uint8_t> kA = {203, 0, 113, 7};
const std::vector<uint8_t> kZero4 = {0, 0, 0, 0};
const std::vector<uint8_t> kZero6(16, 0);
const std::vector<uint8_t> kSOAData = [] {
  auto d = Wire("ns.example.");
  auto r = Wire("host.example.");
  d.insert(d.end(), r.begin(), r.end());
  d.resize(d.size() + 20, 1);
  return d;
}();

TEST(HandlerAnswers, RelabelKeepsAddressesUnderTheAskedName) {
  std::vector<uint8_t> aaaa(16, 0);
  aaaa[0] = 0x20;
  aaaa[1] = 0x01;
  aaaa[15] = 9;
  Packet res = Response("strict.bing.com", 1, 0,
                        {{"strict.bing.com", 5, Wire("strict-x.bing.com"), 1},
                         {"strict-x.bing.com", 1, kA, 1},
                         {"strict-x.bing.com", 28, aaaa, 1},
                         {"bing.com", 6, kSOAData, 2},
                         {"ns.bing.com", 1, kA, 3},
                         {"", dnsproxy::qtype::OPT, {}, 3}});
  Packet asked = dnsproxy::BuildQuery("WWW.Bing.com", 1, 0x4242);
  ASSERT_TRUE(Relabel(res, std::span(asked).subspan(12)));
  auto s = testing::Summarize(res);
  EXPECT_EQ(s.rcode, "NOERROR");
  EXPECT_EQ(s.answer, (V{"A 203.0.113.7", "AAAA 2001::9"}));
  EXPECT_EQ(s.owners, (V{"WWW.Bing.com. ttl=300", "WWW.Bing.com. ttl=300"}));
  EXPECT_TRUE(s.authority.empty());
  EXPECT_EQ(s.additional, V{"OPT"});
  dnsproxy::Question q;
  ASSERT_TRUE(dnsproxy::ParseQuestion(res, &q));
  EXPECT_EQ(q.Name(), "www.bing.com");
  EXPECT_EQ(q.id, 0x4242);
}

TEST(HandlerAnswers, UpstreamBlockReason) {
  struct Case {
    const char* name;
    Packet res;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bare NXDOMAIN", Response("x.test", 1, 3, {}), "no such domain"},
      {"NXDOMAIN with SOA", Response("x.test", 1, 3, {{"test", 6, kSOAData, 2}}), ""},
      {"null IPv4", Response("x.test", 1, 0, {{"x.test", 1, kZero4, 1}}), "null address"},
      {"null IPv6", Response("x.test", 28, 0, {{"x.test", 28, kZero6, 1}}), "null address"},
      {"one real address among null ones",
       Response("x.test", 1, 0, {{"x.test", 1, kZero4, 1}, {"x.test", 1, kA, 1}}), ""},
      {"a CNAME to a null address",
       Response("x.test", 1, 0, {{"x.test", 5, Wire("y.test"), 1}, {"y.test", 1, kZero4, 1}}),
       ""},
      {"no answer", Response("x.test", 1, 0, {}), ""},
      {"SERVFAIL", Response("x.test", 1, 2, {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpstreamBlockReason(c.res), c.want);
  }
}

TEST(HandlerAnswers, SentNameOf) {
  struct Case {
    const char* name;
    Packet msg;
    std::string want;
  };
  Packet weird = dnsproxy::BuildQuery("a", 1, 1);
  // Replace the label "a" with "a.b c" (a dot and a blank inside a label).
  weird.erase(weird.begin() + 12, weird.begin() + 14);
  const uint8_t label[] = {5, 'a', '.', 'b', ' ', 'c'};
  weird.insert(weird.begin() + 12, label, label + sizeof label);
  const std::vector<Case> cases = {
      {"case kept", dnsproxy::BuildQuery("WwW.Example.COM", 1, 1), "WwW.Example.COM."},
      {"root", dnsproxy::BuildQuery(".", 1, 1), "."},
      {"escapes", weird, "a\\.b\\032c."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dnsproxy::Question q;
    ASSERT_TRUE(dnsproxy::ParseQuestion(c.msg, &q));
    SentName n;
    SentNameOf(q, &n);
    EXPECT_EQ(n.View(), c.want);
  }
}

TEST(HandlerAnswers, ReplaceQuestionNameKeepsTheRest) {
  Packet req = Response("www.bing.com", 1, 0, {{"", dnsproxy::qtype::OPT, {}, 3}});
  dnsproxy::Put16(&req[2], 0x0100);
  dnsproxy::Question q;
  ASSERT_TRUE(dnsproxy::ParseQuestion(req, &q));
  Packet out;
  ASSERT_TRUE(ReplaceQuestionName(req, q, "strict.bing.com.", &out));
  dnsproxy::Question q2;
  ASSERT_TRUE(dnsproxy::ParseQuestion(out, &q2));
  EXPECT_EQ(q2.Name(), "strict.bing.com");
  EXPECT_EQ(q2.qtype, 1);
  EXPECT_EQ(q2.arcount, 1);
  EXPECT_EQ(testing::Summarize(out).additional, V{"OPT"});
  EXPECT_FALSE(ReplaceQuestionName(req, q, "bad..name.", &out));
}

TEST(HandlerRebinding, AddressesOnThisNetwork) {
  struct Case {
    std::vector<uint8_t> addr;
    bool want;
    std::string text;
  };
  auto v6 = [](std::initializer_list<uint8_t> head, uint8_t last) {
    std::vector<uint8_t> a(16, 0);
    std::copy(head.begin(), head.end(), a.begin());
    a[15] = last;
    return a;
  };
  std::vector<uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 172;
  mapped[13] = 20;
  mapped[15] = 1;
  const Case cases[] = {
      {{10, 1, 2, 3}, true, "10.1.2.3"},
      {{172, 16, 0, 1}, true, "172.16.0.1"},
      {{172, 31, 255, 255}, true, "172.31.255.255"},
      {{172, 32, 0, 1}, false, "172.32.0.1"},
      {{192, 168, 1, 1}, true, "192.168.1.1"},
      {{127, 0, 0, 53}, true, "127.0.0.53"},
      {{169, 254, 9, 9}, true, "169.254.9.9"},
      {{0, 0, 0, 0}, false, "0.0.0.0"},
      {{8, 8, 8, 8}, false, "8.8.8.8"},
      {mapped, true, "172.20.0.1"},
      {v6({0xfd, 0x12}, 1), true, "fd12::1"},
      {v6({0xfe, 0x80}, 1), true, "fe80::1"},
      {v6({}, 1), true, "::1"},
      {v6({}, 0), false, "::"},
      {v6({0x20, 0x01, 0x0d, 0xb8}, 1), false, "2001:db8::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OnThisNetwork(c.addr.data(), c.addr.size()), c.want);
    EXPECT_EQ(AddressText(c.addr.data(), c.addr.size()), c.text);
  }
}

TEST(HandlerRebinding, NamesChecked) {
  struct Case {
    const char* host;
    bool isPublic, allowed;
  };
  const Case cases[] = {
      {"example.com", true, false},
      {"a.b.example.co.uk", true, false},
      {"com", false, false},
      {"co.uk", false, false},
      {"printer.lan", false, false},
      {"router.local", false, false},
      {"1.168.192.in-addr.arpa", false, false},
      {"user.github.io", false, false},  // its longest suffix is a private one
      {"plex.direct", true, true},
      {"1-2-3-4.abc.plex.direct", true, true},
      {"10.0.0.1.nip.io", true, true},
      {"routerlogin.net", true, true},
      {"notroutelogin.net", true, false},
      {"xrouterlogin.net", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PublicName(c.host), c.isPublic);
    EXPECT_EQ(RebindingAllowed(c.host), c.allowed);
  }
  EXPECT_EQ(RebindingExceptions().size(), 18u);
}

}  // namespace
}  // namespace brisel::handler
