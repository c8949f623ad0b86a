// The blocked answer, and the decision on a name a list's exception lets
// through (with the look for the block it lifted), allocate nothing once
// warm, whatever the length of the name: heap allocations are counted on
// this thread only while asked.
#include <gtest/gtest.h>

#include "internal/handler/handler.h"
#include "internal/testsupport/alloc_count.h"

namespace brisel::handler {
namespace {

TEST(BlockedAnswer, AllocatesNothingOnceWarm) {
  auto engine = std::make_shared<filter::Engine>();
  filter::Bundle list;
  list.ID = 2000;
  list.Name = "Blocklist";
  list.Rules = "||short.test^\n||ads-tracker.example.com^\n||a-rather-long-blocked-name-for-the-heap.example.com^\n";
  ASSERT_TRUE(engine->Load({list}));
  HandlerConfig hc;
  hc.Engine = engine;
  auto handler = NewHandler(std::move(hc));
  dnsproxy::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", 0}};  // never started: a blocked name is answered here
  pc.upstream_config = *dnsproxy::ParseUpstreamsConfig({"127.0.0.1:9"}, {});
  auto made = dnsproxy::Proxy::New(pc);
  ASSERT_TRUE(made.has_value()) << made.error().what();
  auto proxy = std::move(*made);
  // Names short enough for a string's own room and long enough for the heap;
  // the middle one is as long as the names the answer is compared with.
  for (const char* name : {"short.test", "ads-tracker.example.com", "a-rather-long-blocked-name-for-the-heap.example.com",
                           "www.a-rather-long-blocked-name-for-the-heap.example.com"}) {
    dnsproxy::DNSContext c;
    c.req = dnsproxy::BuildQuery(name, 1, 1);
    ASSERT_TRUE(dnsproxy::ParseQuestion(c.req, &c.q));
    c.res.reserve(512);
    c.client_ip = "127.0.0.1";
    ASSERT_TRUE(handler->ServeDNS(Context::Background(), *proxy, c)) << name;  // warm
    const size_t allocs = testsupport::AllocationsOf([&] {
      for (int i = 0; i < 8; ++i) (void)handler->ServeDNS(Context::Background(), *proxy, c);
    });
    EXPECT_EQ(allocs, 0u) << name;
    dnsproxy::Question q;
    ASSERT_TRUE(dnsproxy::ParseQuestion(c.res, &q));
    EXPECT_EQ(q.Rcode(), 3) << name << ": answered NXDOMAIN as blocked";
  }
}

TEST(AllowedDecision, AllocatesNothingOnceWarm) {
  auto engine = std::make_shared<filter::Engine>();
  filter::Bundle list;
  list.ID = 2000;
  list.Name = "Blocklist";
  list.Rules =
      "||a-rather-long-blocked-name-for-the-heap.example.com^\n"
      "@@||www.a-rather-long-blocked-name-for-the-heap.example.com^\n@@||short.test^\n";
  ASSERT_TRUE(engine->Load({list}));
  HandlerConfig hc;
  hc.Engine = engine;
  auto handler = NewHandler(std::move(hc));
  dnsproxy::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", 0}};
  pc.upstream_config = *dnsproxy::ParseUpstreamsConfig({"127.0.0.1:9"}, {});
  auto made = dnsproxy::Proxy::New(pc);
  ASSERT_TRUE(made.has_value()) << made.error().what();
  auto proxy = std::move(*made);
  // Over no block, and over a block whose rule is too long for a string's
  // own room. Only the deciding step is asked: nothing is forwarded.
  for (const char* name : {"short.test", "www.a-rather-long-blocked-name-for-the-heap.example.com"}) {
    dnsproxy::DNSContext c;
    c.req = dnsproxy::BuildQuery(name, 1, 1);
    ASSERT_TRUE(dnsproxy::ParseQuestion(c.req, &c.q));
    c.client_ip = "127.0.0.1";
    ASSERT_EQ(handler->Begin(*proxy, c), dnsproxy::RequestHandler::Step::Resolve) << name;  // warm
    const size_t allocs = testsupport::AllocationsOf([&] {
      for (int i = 0; i < 8; ++i) (void)handler->Begin(*proxy, c);
    });
    EXPECT_EQ(allocs, 0u) << name;
  }
  EXPECT_EQ(handler->Counters().Allowed, 9u) << "only the second name's exception lifted a block";
}

}  // namespace
}  // namespace brisel::handler
