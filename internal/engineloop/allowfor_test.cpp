#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "internal/base/file.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/dnsproxy/upstream.h"
#include "internal/dnsproxy/wire.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"
#include "internal/testsupport/ports.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::WaitFor;
using testing::kNow;

// A loopback address where nothing answers: a port no test process holds.
std::string SilentAddr() { return "127.0.0.1:" + std::to_string(testsupport::ReservedPort()); }

// Regression: a site allowed for a while (filtering.allow_for) stayed
// allowed in a running engine after its time was up. The pause watch keeps
// the timed allows current: the site is blocked again once its time is up,
// and what its pages were blocked from loading meanwhile is written for the
// interface.
TEST(WatchPause, TimedAllowEndsInARunningEngine) {
  LogCapture logs;
  TestHost host(false);
  host.groupRules["social"] = {30, "||social.example^\n||socialcdn.net^\n"};
  FakeClock clock(kNow);
  Options opts = host.Opts(&clock);
  opts.PauseEvery = Millisecond * 5;
  Loops loops(host, host.state, opts);
  config::Config s = LocalSettings();
  s.Filtering.Groups = {"social"};
  s.Filtering.AllowFor = {{"social.example", kNow + Hour}};
  host.Install(s);
  // The engine's start: the filter records every decision for the
  // collector of sites blocked alongside.
  ASSERT_TRUE(loops.startFilter(Context::Background(), s, loops.allows().also()));

  dnsproxy::UpstreamOptions uo;
  uo.timeout = Millisecond * 200;
  auto ups = dnsproxy::ParseUpstreamsConfig({SilentAddr()}, uo);
  ASSERT_TRUE(ups);
  dnsproxy::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", 0}};
  pc.upstream_config = *ups;
  pc.handler = host.Handler()->ProxyHandler();
  auto proxy = dnsproxy::Proxy::New(pc);
  ASSERT_TRUE(proxy) << proxy.error().Message();
  ASSERT_TRUE((*proxy)->Start());
  const dnsproxy::ListenAddr udp = (*proxy)->UDPAddrs().at(0);
  // The answer's code to a query sent over loopback, as a browser asks.
  auto ask = [&](std::string_view name) {
    auto res = dnsproxy::ExchangeUDP(udp.ip, udp.port, dnsproxy::BuildQuery(name, 1, 0x4242), Second * 5);
    if (!res) return res.error().Message();
    dnsproxy::Question q;
    return dnsproxy::ParseQuestion(*res, &q) ? std::string(dnsproxy::RcodeName(q.Rcode())) : "no answer";
  };

  // The pause watch as the engine runs it; stopped however the test ends.
  struct Task {
    Context ctx = Context::WithCancel(Context::Background());
    std::thread thread;
    ~Task() {
      ctx.Cancel();
      if (thread.joinable()) thread.join();
    }
  } watch;
  const std::string also = host.Dir() + "/allow-also.json";
  ASSERT_TRUE(WriteFileAtomic(also, "{\"left.example\":[\"over.example\"]}"));
  watch.thread = std::thread([&] { loops.watches().pause.Run(watch.ctx); });

  // The first pass takes the allows and starts watching the allowed site,
  // clearing what an earlier run left.
  ASSERT_TRUE(WaitFor([&] { return !FileExists(also); })) << logs.All();
  EXPECT_TRUE(logs.Has("msg=\"websites allowed for a while\" sites=social.example")) << logs.All();
  EXPECT_EQ(host.Filter()->Check("www.social.example").Action, decision::ActionAllow);
  EXPECT_EQ(host.Filter()->Check("cdn.socialcdn.net").Action, decision::ActionBlock);

  // The page of the allowed site asks for a companion its group blocks.
  EXPECT_NE(ask("www.social.example"), "NXDOMAIN") << "allowed: forwarded";
  clock.Advance(Second * 5);
  EXPECT_EQ(ask("cdn.socialcdn.net"), "NXDOMAIN");
  ASSERT_TRUE(WaitFor([&] { return FileExists(also); })) << logs.All();
  EXPECT_EQ(ReadFile(also).value_or(""), "{\"social.example\":[\"socialcdn.net\"]}");

  clock.Set(kNow + Hour);
  ASSERT_TRUE(WaitFor([&] { return logs.Has("no website is allowed for a while any more"); })) << logs.All();
  EXPECT_EQ(host.Filter()->Check("www.social.example").Action, decision::ActionBlock);
  EXPECT_EQ(ask("www.social.example"), "NXDOMAIN");
  EXPECT_TRUE(WaitFor([&] { return !FileExists(also); })) << "nothing allowed, nothing to show";

  EXPECT_TRUE((*proxy)->Shutdown(Context::WithTimeout(Context::Background(), Second * 5)));
}

}  // namespace
}  // namespace brisel::engineloop
