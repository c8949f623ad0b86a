// The extensions feature's drift count, pass by pass: a first miss is
// news, the second miss in a row is contested (and every 120th after), and
// policy found again after two or more misses is holding again.
#include "cmd/brisel-svc/engine/extensions_feature.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine_testing.h"

namespace brisel::svc {
namespace {

using Keys = std::vector<std::string>;

TEST(ExtensionsFeature, DriftPassByPass) {
  struct Pass {
    Keys missing;
    Keys first, contested, holding;
  };
  const Pass passes[] = {
      {{"a in chrome"}, {"a in chrome"}, {}, {}},
      {{"a in chrome", "b in edge"}, {"b in edge"}, {"a in chrome"}, {}},
      {{"a in chrome"}, {}, {}, {}},
      {{}, {}, {}, {"a in chrome"}},
      {{"b in edge"}, {"b in edge"}, {}, {}},
  };
  const RunOpts o = testing::InProcessOptions("/nonexistent", "/nonexistent/settings.json");
  ExtensionsFeature f(o, [] { return config::Default(); }, [] { return false; });
  int n = 0;
  for (const Pass& p : passes) {
    SCOPED_TRACE(++n);
    const ExtensionsFeature::Drift d = f.TrackDrift(p.missing);
    EXPECT_EQ(d.first, p.first);
    EXPECT_EQ(d.contested, p.contested);
    EXPECT_EQ(d.holding, p.holding);
  }
  for (int i = 0; i < 118; i++) f.TrackDrift({"a in chrome"});
  EXPECT_EQ(f.TrackDrift({"a in chrome"}).contested, Keys{}) << "the 119th miss in a row";
  EXPECT_EQ(f.TrackDrift({"a in chrome"}).contested, Keys{"a in chrome"}) << "the 120th";
}

}  // namespace
}  // namespace brisel::svc
