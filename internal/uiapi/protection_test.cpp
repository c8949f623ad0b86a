// The five protection layers on a simulated machine: their order and links,
// each in and out of place, and the encrypted-DNS policy another program set
// while the lockdown is off here.
#include "internal/uiapi/protection.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/guard/acl.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

std::vector<bool> InPlace(const ProtectionInfo& p) {
  std::vector<bool> out;
  for (const Layer& l : p.Layers) out.push_back(l.InPlace);
  return out;
}

TEST_F(ApiTest, ProtectionLayers) {
  config::Config c = config::Default();
  c.Browsers.LockDoH = false;
  Store(c);
  ProtectionInfo off = GetProtection(Api(), c);
  ASSERT_EQ(off.Layers.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> order = {
      {"File permissions", ""},
      {"Password", "protection#protect-password"},
      {"Unblock delay", "protection#protect-delay"},
      {"Uninstall protection", "protection#protect-uninstall"},
      {"Browser policy lockdown", "browsers:lockdown"},
  };
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(off.Layers[i].Name, order[i].first);
    EXPECT_EQ(off.Layers[i].Go, order[i].second);
  }
  EXPECT_EQ(InPlace(off), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(off.UnblockDelay, "0s");
  EXPECT_EQ(off.Layers[1].Detail, "Friction on the tools that change settings.");
  EXPECT_TRUE(HasPrefix(off.Layers[4].Detail, "Not switched on. Without it Chrome, Edge and Firefox"))
      << off.Layers[4].Detail;

  // Another program locked encrypted DNS by policy while it is off here.
  ASSERT_TRUE(dohguard::Apply([](const dohguard::Snapshot&) -> Status { return Ok(); }).Err);
  ProtectionInfo other = GetProtection(Api(), c);
  EXPECT_TRUE(HasPrefix(other.Layers[4].Detail, "The DoH policy is in place but not switched on here"))
      << other.Layers[4].Detail;
  EXPECT_FALSE(other.Layers[4].InPlace);

  c.Protection.PasswordHash = PasswordHash();
  c.Protection.UnblockDelay = Hour * 24;
  c.Browsers.LockDoH = true;
  Store(c);
  ASSERT_TRUE(guard::Protect(settings_));
  ProtectionInfo on = GetProtection(Api(), c);
  EXPECT_EQ(InPlace(on), (std::vector<bool>{true, true, true, false, true}));
  EXPECT_EQ(on.UnblockDelay, "24h0m0s");
  EXPECT_TRUE(HasPrefix(on.Layers[4].Detail, "Set by enterprise policy")) << on.Layers[4].Detail;

  c.Protection.Partner = config::Partner{" Sam ", "0123456789abcdef", Time::Now()};
  EXPECT_EQ(GetProtection(Api(), c).Layers[1].Detail,
            "The code from Sam's phone, asked for when a change takes protection away.");
}

}  // namespace
}  // namespace brisel::uiapi
