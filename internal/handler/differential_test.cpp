// The engine as a DNS server other resolvers can sit behind: for a corpus
// of queries, the proxy with the handler, forwarding to a local unbound,
// and that unbound asked directly give the same header flags, question and
// answer section (TTLs aside), from a cold cache and again from a warm one.
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"
#include "internal/handler/handler.h"
#include "internal/handler/handler_test_util.h"

namespace brisel::handler {
namespace {

using dnsproxy::Packet;
namespace qtype = dnsproxy::qtype;

// What must agree: flags, the question as sent, and each answer record as
// owner (letter case as sent), type, class and data bytes.
std::vector<std::string> Comparable(const Packet& m) {
  std::vector<std::string> out;
  dnsproxy::Question q;
  if (!dnsproxy::ParseQuestion(m, &q)) return {"unreadable"};
  out.push_back(fmt::format("flags {:04x}", q.flags));
  out.push_back(fmt::format("question {} {} {}", testing::OwnerAsSent(m, dnsproxy::kHeaderSize), q.qtype, q.qclass));
  dnsproxy::ForEachRecord(m, q, [&](const dnsproxy::Record& r) {
    if (r.section != 1) return false;
    std::string data;
    for (size_t i = 0; i < r.rdlength; i++) data += fmt::format("{:02x}", m[r.rdata_off + i]);
    out.push_back(fmt::format("{} {} {} {}", testing::OwnerAsSent(m, r.name_off), r.type, r.klass, data));
    return true;
  });
  return out;
}

std::string Flip(const std::string& s) {
  std::string o = s;
  for (size_t i = 0; i < o.size(); i += 2) o[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(o[i])));
  return o;
}

TEST(Differential, ForwardedAndCachedAnswersMatchUnboundAskedDirectly) {
  dnstest::UnboundOptions o;
  o.local_data = {
      "d.test. 300 IN A 192.0.2.10",
      "d.test. 300 IN AAAA 2001:db8::10",
      "d.test. 300 IN MX 10 mail.d.test.",
      "d.test. 300 IN TXT \"hello\" \"world\"",
      "d.test. 300 IN HTTPS 1 . alpn=h2",
      "c1.test. 300 IN CNAME c2.test.",
      "c2.test. 300 IN CNAME d.test.",
  };
  auto u = dnstest::Unbound::Start(o);
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  auto& server = *u;

  auto engine = std::make_shared<filter::Engine>();
  HandlerConfig hc;
  hc.Engine = engine;
  auto handler = NewHandler(std::move(hc));
  dnsproxy::UpstreamOptions uo;
  uo.timeout = Second * 3;
  auto ups = dnsproxy::ParseUpstreamsConfig({server->PlainAddr()}, uo);
  ASSERT_TRUE(ups.has_value());
  dnsproxy::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", 0}};
  pc.upstream_config = *ups;
  pc.handler = handler->ProxyHandler();
  pc.cache_enabled = true;
  pc.cache_size_bytes = 1 << 20;
  auto proxy = dnsproxy::Proxy::New(pc);
  ASSERT_TRUE(proxy.has_value());
  ASSERT_TRUE((*proxy)->Start().has_value());
  const auto mine = (*proxy)->UDPAddrs()[0];

  struct Variant {
    const char* name;
    uint16_t flags;
    bool edns, dnssec_ok;
  };
  const Variant variants[] = {
      {"plain", 0x0100, false, false},
      {"EDNS", 0x0100, true, false},
      {"EDNS and DO", 0x0100, true, true},
      {"RD clear", 0x0000, true, false},
  };
  const std::string names[] = {"d.test", "D.Test", "c1.test", "nx.test"};
  const uint16_t types[] = {qtype::A, qtype::AAAA, qtype::MX, qtype::TXT, qtype::CNAME, qtype::HTTPS};
  uint16_t id = 1;
  for (const char* pass : {"cold", "warm", "warm, case flipped"}) {
    for (const std::string& base : names) {
      const std::string name = std::string(pass) == "warm, case flipped" ? Flip(base) : base;
      for (uint16_t type : types) {
        for (const Variant& v : variants) {
          SCOPED_TRACE(fmt::format("{}: {} type {} {}", pass, name, type, v.name));
          std::vector<std::string> labels;
          for (auto l : Split(name, ".")) labels.emplace_back(l);
          Packet q = dnstest::RawQuery(labels, type, id++, v.flags);
          if (v.edns) dnstest::AddOpt(q, 1232, 0, v.dnssec_ok);
          auto direct = dnsproxy::ExchangeUDP("127.0.0.1", server->Port(), q, Second * 3);
          auto via = dnsproxy::ExchangeUDP(mine.ip, mine.port, q, Second * 3);
          ASSERT_TRUE(direct.has_value() && via.has_value());
          EXPECT_EQ(Comparable(*via), Comparable(*direct));
          // EDNS in the answer exactly when the query had it.
          EXPECT_EQ(dnsproxy::Get16(&(*via)[10]) > 0, v.edns);
        }
      }
    }
  }
  (void)(*proxy)->Shutdown(Context::WithTimeout(Context::Background(), Second * 5));
}

}  // namespace
}  // namespace brisel::handler
