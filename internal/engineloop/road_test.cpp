#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/config/focus.h"
#include "internal/config/plans.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::TestHost;

const Time kNow = Time::Local(2026, 3, 10, 14, 0, 0);

// The names whose verdicts must agree.
const std::vector<std::string> kNames = {"adult.example", "www.adult.example", "games.example",
                                         "mine.example",  "other.example",     "www.mine.example"};

// The running state in lines, so that gtest shows which part differs: the
// handler's policy field by field, the filter's verdicts and its counts.
std::vector<std::string> RunningState(const TestHost& host) {
  std::vector<std::string> out;
  std::shared_ptr<handler::Handler> h = host.Handler();
  std::shared_ptr<filter::Engine> filt = host.Filter();
  if (!h || !filt) return {"no filter"};
  std::shared_ptr<const handler::Policy> p = h->Policy();
  out.push_back("mode " + p->Mode);
  out.push_back("pause " + (p->PauseUntil.IsZero() ? std::string("none") : p->PauseUntil.RFC3339Seconds()));
  out.push_back(std::string("rebinding ") + (p->AllowRebinding ? "allowed" : "refused"));
  out.push_back("upstream " + p->Upstream.Name + (p->Upstream.Filters ? " filters" : ""));
  out.push_back("spent " + JoinStrings(p->Spent, ","));
  out.push_back(p->SafeSearch ? "safe search " + std::to_string(p->SafeSearch->Len()) + " hosts" : "safe search off");
  out.push_back(p->Schedule ? "schedule " + JoinStrings(p->Schedule->Groups(), ",") : "no schedule");
  out.push_back(std::string("look-alikes ") + (p->Lookalikes ? "on" : "off"));
  for (const std::string& name : kNames) {
    const filter::Verdict v = filt->Check(name);
    out.push_back(name + " " + v.Action + " " + std::to_string(v.ListID));
  }
  const filter::Stats s = filt->Stats();
  out.push_back(fmt::format("lists {} domains {} user rules {}", s.Lists, s.Domains, s.UserRules));
  return out;
}

// A host whose lists come from memory, with the policy inputs an engine has
// before its filter starts (the upstream in use, a site whose time is spent).
void Prepare(TestHost& host) {
  host.groupRules["adult"] = {20, "||adult.example^\n"};
  host.groupRules["games"] = {100, "||games.example^\n"};
  host.state.SetUpstream(handler::Upstream{"Quad9", true, nullptr});
  host.state.SetSpent({"video.example"});
}

// Starts one engine with s and another with the defaults, changes the
// second to s, and expects the same running state of both.
void ExpectOneRoad(const config::Config& s) {
  TestHost started(false);
  Prepare(started);
  FakeClock clockA(kNow);
  Loops a(started, started.state, started.Opts(&clockA));
  started.Install(s);
  ASSERT_TRUE(a.startFilter(Context::Background(), s, nullptr));

  TestHost changed(false);
  Prepare(changed);
  FakeClock clockB(kNow);
  Loops b(changed, changed.state, changed.Opts(&clockB));
  const config::Config s0 = LocalSettings();
  changed.Install(s0);
  ASSERT_TRUE(b.startFilter(Context::Background(), s0, nullptr));
  b.applyChange(Context::Background(), config::NewChange(s0, s, kNow));

  EXPECT_EQ(changed.Settings(), s);
  EXPECT_EQ(RunningState(changed), RunningState(started));
}

// The start and a change are one road: the same settings give the same
// running filter whether the engine started with them or was changed to
// them from the defaults.
TEST(Road, StartAndChangeAgree) {
  struct Case {
    std::string name;
    std::function<void(config::Config&)> set;
  };
  config::Plan evening;
  evening.ID = "evening";
  evening.Name = "Evening";
  evening.On = true;
  evening.Groups = {"games"};
  evening.When = "block_during";
  evening.Windows = {{{}, "18:00", "20:00"}};
  const Case cases[] = {
      {"safe search strict",
       [](auto& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "strict";
       }},
      {"a schedule", [&](auto& c) { c.Plans = {evening}; }},
      {"a pause", [](auto& c) { c.Filtering.PauseUntil = kNow + Minute * 20; }},
      {"look-alikes on",
       [](auto& c) {
         c.Phishing.BlockLookalikes = true;
         c.Phishing.Sites = {"mybank.example"};
       }},
      {"an extra group with rules", [](auto& c) { c.Filtering.Groups.push_back("adult"); }},
      {"a block rule of the owner", [](auto& c) { c.Filtering.Block = {"mine.example"}; }},
      {"a timed allow",
       [](auto& c) {
         c.Filtering.Groups.push_back("adult");
         c.Filtering.AllowFor = {{"adult.example", kNow + Hour}};
       }},
      {"block mode and rebinding",
       [](auto& c) {
         c.Filtering.BlockMode = "refused";
         c.Phishing.AllowRebinding = true;
       }},
      {"all of them at once",
       [&](auto& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "strict";
         c.Plans = {evening};
         c.Filtering.PauseUntil = kNow + Minute * 20;
         c.Phishing.BlockLookalikes = true;
         c.Filtering.Groups.push_back("adult");
         c.Filtering.Block = {"mine.example"};
         c.Filtering.AllowFor = {{"adult.example", kNow + Hour}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config s = LocalSettings();
    c.set(s);
    ExpectOneRoad(s);
  }
}

// An edit that starts a focus session changes which groups block without
// changing the saved groups: the lists of the session's groups are loaded
// all the same, as at a start with the session running.
TEST(Road, FocusSessionStartedByAChange) {
  ExpectOneRoad(config::StartFocus(LocalSettings(), kNow, config::FocusPresets()[0], 2).value());
}

}  // namespace
}  // namespace brisel::engineloop
