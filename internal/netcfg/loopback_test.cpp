// The adapter questions of the interface, on scripted adapters.
#include "internal/netcfg/loopback.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::netcfg {
namespace {

namespace script = platform::script;

// Rewrites the machine's adapters: the one named gets these servers, every
// other up adapter (the loopback one aside) gets none.
void Script(const std::string& name, std::vector<std::string> v4, std::vector<std::string> v6) {
  const std::vector<script::AdapterSetup> adapters = script::Adapters().value();
  for (script::AdapterSetup a : adapters) {
    if (a.type == 24 && a.name != name) continue;
    a.dhcp_v4.clear();
    a.dhcp_v6.clear();
    a.static_v4 = a.name == name ? v4 : std::vector<std::string>{};
    a.static_v6 = a.name == name ? v6 : std::vector<std::string>{};
    ASSERT_TRUE(script::PutAdapter(a));
  }
}

TEST(Loopback, ScriptedAdapters) {
  struct Case {
    std::string name;
    std::string adapter;
    std::vector<std::string> v4, v6;
    bool pointed, covered4, covered6;
  };
  const std::vector<Case> cases = {
      {"loopback and a LAN server, no IPv6", "Ethernet", {"127.0.0.1", "192.168.1.1"}, {}, true, true, true},
      {"IPv6 elsewhere", "Ethernet", {"127.0.0.1"}, {"2001:db8::1"}, true, true, false},
      {"both families at the engine", "Ethernet", {"127.0.0.1"}, {"::1"}, true, true, true},
      {"no loopback at all", "Ethernet", {"192.168.1.1"}, {}, false, false, true},
      {"only the loopback adapter lists it", "Loopback Pseudo-Interface 1", {"127.0.0.1"}, {}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    Script(c.adapter, c.v4, c.v6);
    auto pointed = PointedAtLoopback();
    ASSERT_TRUE(pointed) << pointed.error().Message();
    EXPECT_EQ(*pointed, c.pointed);
    auto cov = LoopbackCoverage();
    ASSERT_TRUE(cov);
    EXPECT_EQ(cov->V4, c.covered4);
    EXPECT_EQ(cov->V6, c.covered6);
  }
}

TEST(Loopback, ListingErrorPassedOn) {
  platform::ScopedMachine machine;
  ASSERT_TRUE(script::FailWith("GetAdaptersAddresses", 5, "", -1));
  auto pointed = PointedAtLoopback();
  ASSERT_FALSE(pointed);
  EXPECT_TRUE(HasPrefix(pointed.error().Message(), "enumerating adapters: ")) << pointed.error().Message();
  EXPECT_FALSE(LoopbackCoverage());
}

}  // namespace
}  // namespace brisel::netcfg
