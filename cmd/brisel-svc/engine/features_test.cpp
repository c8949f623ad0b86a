// The engine's own feature table: its order, what each feature follows in
// the settings and on the clock, and which failure ends the start. The
// loops' tests walk a stand-in table with these same rules
// (engineloop/testing_host.h); this holds the engine's real one to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using Names = std::vector<std::string>;

struct Table {
  Table() {
    RunOpts o = DefaultOptions();
    const std::string dir = machine.Root() + "/ProgramData/Brisel";
    EXPECT_TRUE(MakeDirs(dir));
    o.configPath = dir + "/settings.json";
    o.explicit_ = {"config"};
    engine.emplace(o);
    features = engine->Features(engine->loops());
  }
  // The names of the features for which pick holds, in the table's order.
  template <typename Pick>
  Names names(Pick pick) const {
    Names out;
    for (const engineloop::Feature* f : features) {
      if (pick(*f)) out.push_back(std::string(f->Name()));
    }
    return out;
  }

  platform::ScopedMachine machine;
  std::optional<Engine> engine;
  std::vector<engineloop::Feature*> features;
};

const Names kOrder = {"daily limits",        "system DNS",          "fake-site protection", "uninstall protection", "web filter",
                      "statistics privacy",  "hosts guard",          "DNS egress lockdown",  "folder and file blocks",
                      "application blocks",  "browser lock",         "browser extensions",   "page filter",
                      "browser policy"};

TEST(EngineFeatures, OneTableInTheOneOrder) {
  Table t;
  EXPECT_EQ(t.names([](const engineloop::Feature&) { return true; }), kOrder);
  EXPECT_EQ(t.names([](const engineloop::Feature& f) { return f.Failure().failsStart; }), Names{"system DNS"});
}

// An edit switching every feature's own setting re-applies each but daily
// limits (their loop's next count reads the edit) and system DNS (a restart
// takes it over); the edit back the same, except that
// switching the hosts watch off starts nothing.
TEST(EngineFeatures, WhatEachFollowsInTheSettings) {
  Table t;
  config::Config a = config::Default();
  a.Hosts.Watch = false;
  config::Config b = a;
  b.SystemDNS.Apply = !b.SystemDNS.Apply;
  b.FakeSite.BlockLookalikes = !b.FakeSite.BlockLookalikes;
  b.Protection.LockService = !b.Protection.LockService;
  b.WebFilter.Enabled = !b.WebFilter.Enabled;
  b.Statistics.Private = !b.Statistics.Private;
  b.Hosts.Watch = true;
  b.Egress.Enabled = !b.Egress.Enabled;
  b.Paths.Enabled = !b.Paths.Enabled;
  b.Apps.Enabled = !b.Apps.Enabled;
  b.Lock.Enabled = !b.Lock.Enabled;
  b.Extensions.Enabled = !b.Extensions.Enabled;
  b.PageFilter.Enabled = !b.PageFilter.Enabled;
  b.Browsers.BlockIncognito = !b.Browsers.BlockIncognito;
  Names there(kOrder.begin() + 2, kOrder.end());
  EXPECT_EQ(t.names([&](const engineloop::Feature& f) { return f.Changed(a, b); }), there);
  Names back = there;
  std::erase(back, "hosts guard");
  EXPECT_EQ(t.names([&](const engineloop::Feature& f) { return f.Changed(b, a); }), back);
  EXPECT_EQ(t.names([&](const engineloop::Feature& f) { return f.Changed(a, a); }), Names{});
}

TEST(EngineFeatures, WhatEachFollowsOnTheClock) {
  struct Case {
    engineloop::Event event;
    Names want;
  };
  const Case cases[] = {
      {engineloop::kHardMoment, {"uninstall protection"}},
      {engineloop::kPause, {"folder and file blocks", "application blocks"}},
      {engineloop::kPlans, {"application blocks"}},
      {engineloop::kFocus, {}},
      {engineloop::kLimits, {"application blocks"}},
  };
  Table t;
  for (const Case& c : cases) {
    SCOPED_TRACE(engineloop::EventName(c.event));
    EXPECT_EQ(t.names([&](const engineloop::Feature& f) { return (f.Follows() & c.event) != 0; }), c.want);
  }
}

}  // namespace
}  // namespace brisel::svc
