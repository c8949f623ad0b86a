#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/focus.h"
#include "internal/config/plans.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::kNow;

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
         c.FakeSite.BlockLookalikes = true;
         c.FakeSite.Sites = {"mybank.example"};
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
         c.FakeSite.AllowRebinding = true;
       }},
      {"all of them at once",
       [&](auto& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "strict";
         c.Plans = {evening};
         c.Filtering.PauseUntil = kNow + Minute * 20;
         c.FakeSite.BlockLookalikes = true;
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

// The started filter keeps its built domain set in the lists cache folder;
// a second start with the same lists reads it back instead of writing it
// again, and runs alike.
TEST(Road, StartKeepsTheBuiltDomainSetInTheListsFolder) {
  testsupport::TempDir lists("lists");
  const std::string file = lists.Path("domains.set");
  std::vector<std::vector<std::string>> states;
  std::vector<std::string> stamps;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    TestHost host(false);
    Prepare(host);
    FakeClock clock(kNow);
    Options o = host.Opts(&clock);
    o.Lists.CacheDir = lists.Dir();
    Loops loops(host, host.state, o);
    config::Config s = LocalSettings();
    s.Filtering.Groups.push_back("adult");
    host.Install(s);
    ASSERT_TRUE(loops.startFilter(Context::Background(), s, nullptr));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << "no domain set kept";
    stamps.push_back(fmt::format("{} {}", st.st_ino, st.st_mtim.tv_nsec));
    states.push_back(RunningState(host));
  }
  EXPECT_EQ(stamps[1], stamps[0]) << "the kept set was built and written again";
  EXPECT_EQ(states[1], states[0]);
  EXPECT_NE(std::find(states[0].begin(), states[0].end(), "adult.example block 20"), states[0].end());
}

// An edit that starts a focus session changes which groups block without
// changing the saved groups: the lists of the session's groups are loaded
// all the same, as at a start with the session running.
TEST(Road, FocusSessionStartedByAChange) {
  ExpectOneRoad(config::StartFocus(LocalSettings(), kNow, config::FocusPresets()[0], 2).value());
}

// A reload where a list cannot be had (offline, a full disk, a file gone)
// keeps the rules that list loaded with before, so a failed load never
// turns protection off; a reload that ends with fewer lists says so at
// error, whether the loss was meant or not.
TEST(Road, AReloadKeepsAFailedListsRulesAndSaysWhenListsWereLost) {
  struct Case {
    std::string name;
    bool firstHasB;       // list B loaded the first time
    bool bFromFile;       // B's rules lie in a file (a cached copy) rather than in memory
    bool bFailsAfter;     // the reload reports B as failed (else B is simply left out)
    bool bFileGone;       // B's file is removed before the reload
    bool wantBBlocked;    // b.example still blocked after the reload
    bool wantFewerError;  // "blocklists reloaded with fewer lists than before"
  };
  const Case cases[] = {
      {"a list that fails keeps the rules it had", true, false, true, false, true, false},
      {"a list read from a file that fails keeps the rules it had", true, true, true, false, true, false},
      {"a list that never loaded is not made up", false, false, true, false, false, false},
      {"a list switched off is dropped and said at error", true, false, false, false, false, true},
      {"a failed list whose file is gone is dropped and said at error", true, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    const filter::Bundle a{.Name = "A", .Path = "", .Rules = "||a.example^\n", .ID = 2000, .Group = ""};
    filter::Bundle b{.Name = "B", .Path = "", .Rules = "||b.example^\n", .ID = 2001, .Group = ""};
    if (c.bFromFile) {
      b.Path = host.Dir() + "/b.rules";
      b.Rules.clear();
      ASSERT_TRUE(WriteFileAtomic(b.Path, "||b.example^\n", WriteOptions{}));
    }
    int loads = 0;
    host.loadBundles = [&](const config::Config&) -> Result<filter::Loaded> {
      filter::Loaded l;
      l.Bundles.push_back(a);
      if (loads++ == 0) {
        if (c.firstHasB) l.Bundles.push_back(b);
      } else if (c.bFailsAfter) {
        l.Failures.push_back(filter::LoadError{Error("no space left on device"), "B", b.ID});
      }
      return l;
    };
    host.Install(LocalSettings());
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    loops.loadRules(Context::Background(), LocalSettings(), Parts{.Lists = true});
    ASSERT_EQ(host.Filter()->Check("b.example").Action, c.firstHasB ? decision::ActionBlock : decision::ActionNone);
    if (c.bFileGone) {
      ASSERT_EQ(::unlink(b.Path.c_str()), 0);
    }

    loops.loadRules(Context::Background(), LocalSettings(), Parts{.Lists = true});
    EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionBlock);
    EXPECT_EQ(host.Filter()->Check("b.example").Action, c.wantBBlocked ? decision::ActionBlock : decision::ActionNone);
    EXPECT_EQ(logs.Has("list unavailable; keeping the rules it had"), c.wantBBlocked) << logs.All();
    EXPECT_EQ(logs.Has("blocklists reloaded with fewer lists than before"), c.wantFewerError) << logs.All();
  }
}

}  // namespace
}  // namespace brisel::engineloop
