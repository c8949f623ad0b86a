// Ordinary load through the default fallback chain fails nothing: dnsperf
// keeps 500 queries in flight from 8 sockets against the resolver, whose
// chain (a plain primary, then the plain tier) leads to a local unbound.
// Such a load once met the per-loop cap on exchanges waiting for the chain
// whenever the sockets fell unevenly on the two serving loops, and every
// query past the cap was answered SERVFAIL.
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/resolver/resolver.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::resolver {
namespace {

class Load : public testsupport::TempDirTest {};

TEST_F(Load, DnsperfThroughTheFallbackChainGetsNoServfail) {
  dnstest::UnboundOptions uo;
  for (int i = 0; i < 50; i++) uo.local_data.push_back(fmt::format("h{}.load.test. 300 IN A 192.0.2.{}", i, i + 1));
  auto unbound = dnstest::Unbound::Start(uo);
  ASSERT_TRUE(unbound) << unbound.error().Message();
  Config c;
  c.Provider.ID = "custom";
  c.Provider.Name = "Custom";
  c.Upstream = (*unbound)->PlainAddr();
  c.Bootstrap = {(*unbound)->PlainAddr()};
  c.Port = dnstest::FreePort();
  auto r = New(c);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ((*r)->Inspect().tiers.size(), 2u) << "the chain: primary, then plain";
  ASSERT_TRUE((*r)->Start(Context::Background()));

  // No cache: every query goes through the chain.
  const std::string names = Path("names.txt");
  {
    std::ofstream out(names);
    for (int i = 0; i < 50; i++) out << "h" << i << ".load.test A\n";
  }
  int status = 0;
  const std::string out = dnstest::RunCommand({"dnsperf", "-s", "127.0.0.1", "-p", std::to_string(c.Port), "-d",
                                               names, "-l", "4", "-c", "8", "-q", "500", "-t", "5"},
                                              &status);
  ASSERT_EQ(status, 0) << out;
  std::string codes;
  for (const std::string& line : Split(out, "\n")) {
    if (line.find("Response codes:") != std::string::npos) codes = line;
  }
  ASSERT_FALSE(codes.empty()) << out;
  EXPECT_NE(codes.find("NOERROR"), std::string::npos) << out;
  EXPECT_EQ(codes.find("SERVFAIL"), std::string::npos) << out;
  ASSERT_TRUE((*r)->Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

}  // namespace
}  // namespace brisel::resolver
