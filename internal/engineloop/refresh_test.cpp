#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/engineloop/jitter.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"
#include "internal/filter/loader.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/test_http_server.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::kNow;

TEST(Jitter, Table) {
  struct Case {
    std::string name;
    Duration d;
    double u;
    Duration want;
  };
  const Case cases[] = {
      {"lowest draw", Hour * 2, 0.0, Minute * 90},
      {"middle draw", Hour * 2, 0.5, Hour * 2},
      {"highest draw stays below 125 %", Hour * 2, 0.999999, Minute * 150 - Duration(3600000)},
      {"30 minutes, lowest", Minute * 30, 0.0, Minute * 22 + Second * 30},
      {"zero unchanged", Duration(), 0.7, Duration()},
      {"negative unchanged", -Minute, 0.7, -Minute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jitterWith(c.d, c.u), c.want);
  }
}

TEST(Jitter, DrawsStayWithin75To125Percent) {
  const Duration d = Hour * 8;
  for (int i = 0; i < 10000; ++i) {
    Duration j = jitter(d);
    ASSERT_GE(j, Hour * 6);
    ASSERT_LT(j, Hour * 10);
  }
}

// The loop's waits, its log lines, and when it ends.
TEST(WatchLists, Table) {
  struct Case {
    std::string name;
    Duration interval;
    Duration lo, hi;  // every wait lies in [lo, hi]
    size_t wantWaits;
    std::string wantLog;
  };
  const Case cases[] = {
      {"default interval wakes every 1h30 to 2h30", Duration(), Minute * 90, Minute * 150, 3,
       "msg=\"checking for new list versions periodically\" every=8h0m0s security_lists_every=2h0m0s"},
      {"30 minutes wakes every 22m30s to 37m30s", Minute * 30, Minute * 22 + Second * 30,
       Minute * 37 + Second * 30, 3,
       "msg=\"checking for new list versions periodically\" every=30m0s security_lists_every=30m0s"},
      {"negative at start: no task", -Second, Duration(), Duration(), 0,
       "automatic list refresh is off; downloaded lists change only on a settings change or a restart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    config::Config cfg = LocalSettings();
    cfg.Filtering.RefreshInterval = c.interval;
    host.Install(cfg);
    FakeClock clock(kNow);
    std::vector<Duration> waits;
    Options opts = host.Opts(&clock);
    opts.Sleep = [&](const Context&, Duration d) {
      waits.push_back(d);
      clock.Advance(d);
      return waits.size() < c.wantWaits;
    };
    Loops loops(host, host.state, opts);
    loops.watches().lists.Run(Context::Background());
    ASSERT_EQ(waits.size(), c.wantWaits);
    for (Duration w : waits) {
      EXPECT_GE(w, c.lo);
      EXPECT_LE(w, c.hi);
    }
    EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
  }
}

TEST(WatchLists, SwitchedOffWhileRunning) {
  LogCapture logs;
  TestHost host;
  host.Install(LocalSettings());
  FakeClock clock(kNow);
  int waits = 0;
  Options opts = host.Opts(&clock);
  opts.Sleep = [&](const Context&, Duration d) {
    clock.Advance(d);
    if (++waits == 2) {
      config::Config off = host.Settings();
      off.Filtering.RefreshInterval = -Second;
      host.Install(off);
    }
    return waits < 10;
  };
  Loops loops(host, host.state, opts);
  loops.watches().lists.Run(Context::Background());
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(logs.Has("automatic list refresh switched off")) << logs.All();
  EXPECT_EQ(host.calls.Take(), (std::vector<std::string>{"LoadBundles"})) << "one check after the first wake";
}

// A custom list served from loopback through the real fetcher and loader.
class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetHandler([this](const lists::testing::TestRequest&) {
      std::lock_guard lk(mu_);
      ++requests_;
      lists::testing::TestResponse r;
      r.body = body_;
      return r;
    });
    SetBody(Domains(2000, "old.example"));
    lists::FetcherOptions fo;
    fo.clock = &clock_;
    fetcher_ = download::NewFetcher(host_.Dir() + "/lists", fo).value();
    host_.loadBundles = [this](const config::Config& c) -> Result<filter::Loaded> {
      filter::Loader loader(fetcher_);
      return loader.Load(Context::Background(), config::EffectiveGroups(c), c.Sources(), false,
                         !c.Filtering.DoHGuard, {});
    };
    config::Config cfg = LocalSettings();
    cfg.Filtering.CustomLists = {{server_.URL("/list.txt"), "domains", "Loopback list"}};
    host_.Install(cfg);
    // What the engine's start does: publish the view, then the first load.
    host_.state.SetEnforced(cfg);
    auto first = host_.loadBundles(cfg);
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(host_.Filter()->Load(first->Bundles));
  }

  static std::string Domains(int n, const std::string& extra) {
    std::string s = extra + "\n";
    for (int i = 0; i < n; ++i) s += "d" + std::to_string(i) + ".example\n";
    return s;
  }
  void SetBody(std::string b) {
    std::lock_guard lk(mu_);
    body_ = std::move(b);
  }
  int Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

  lists::testing::TestHTTPServer server_;
  FakeClock clock_{kNow};
  TestHost host_;
  std::shared_ptr<lists::Fetcher> fetcher_;
  std::mutex mu_;
  std::string body_;
  int requests_ = 0;
};

// Nothing downloaded: nothing swapped. A new version: swapped in.
TEST_F(Refresh, SwapsOnlyNewVersions) {
  LogCapture logs;
  Loops loops(host_, host_.state, host_.Opts(&clock_));
  const Time loaded = host_.Filter()->Stats().LoadedAt;
  const int requests = Requests();

  clock_.Set(kNow + Hour);
  loops.watches().lists.Once(Context::Background());
  EXPECT_EQ(Requests(), requests);
  EXPECT_EQ(host_.Filter()->Stats().LoadedAt, loaded);
  EXPECT_EQ(loops.watches().lists.CheckedAt(), kNow + Hour);
  EXPECT_TRUE(loops.watches().lists.RefreshedAt().IsZero());
  EXPECT_TRUE(logs.Has("msg=\"lists checked; every one still current\" lists=1")) << logs.All();

  SetBody(Domains(2000, "new.example"));
  clock_.Set(kNow + Hour * 25);
  loops.watches().lists.Once(Context::Background());
  EXPECT_EQ(Requests(), requests + 1);
  EXPECT_EQ(host_.Filter()->Check("new.example").Action, decision::ActionBlock);
  EXPECT_EQ(host_.Filter()->Check("old.example").Action, decision::ActionNone);
  EXPECT_EQ(loops.watches().lists.RefreshedAt(), kNow + Hour * 25);
  EXPECT_TRUE(logs.Has("msg=\"new list versions applied\" refreshed=1 lists=1")) << logs.All();
}

// Lookups never wait for a reload and never see a half-loaded set: queries
// fired throughout are all answered from the old or the new rules.
TEST_F(Refresh, QueriesAnsweredThroughoutAReload) {
  SetBody(Domains(200000, "old.example"));
  clock_.Set(kNow + Hour * 25);
  Loops loops(host_, host_.state, host_.Opts(&clock_));
  loops.watches().lists.Once(Context::Background());
  ASSERT_EQ(host_.Filter()->Check("d199999.example").Action, decision::ActionBlock);

  SetBody(Domains(200001, "old.example"));
  clock_.Set(kNow + Hour * 50);
  std::atomic<bool> done{false};
  std::atomic<int64_t> answered{0}, wrong{0};
  std::vector<std::thread> queries;
  for (int i = 0; i < 4; ++i) {
    queries.emplace_back([&] {
      do {
        for (const char* name : {"old.example", "www.d4242.example", "d199999.example"}) {
          if (host_.Filter()->Check(name).Action != decision::ActionBlock) ++wrong;
          ++answered;
        }
      } while (!done.load());
    });
  }
  loops.watches().lists.Once(Context::Background());
  done = true;
  for (auto& t : queries) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(host_.Filter()->Check("d200000.example").Action, decision::ActionBlock);
}

TEST(RefreshLists, WithoutFilteringOnlyTheCheckIsRecorded) {
  struct Case {
    std::string name;
    bool filterEngine;
    bool enabled;
  };
  for (const Case& c : {Case{"no filter engine", false, true}, Case{"filtering off", true, false}}) {
    SCOPED_TRACE(c.name);
    TestHost host(c.filterEngine);
    config::Config cfg = LocalSettings();
    cfg.Filtering.Enabled = c.enabled;
    host.Install(cfg);
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    loops.watches().lists.Once(Context::Background());
    EXPECT_EQ(loops.watches().lists.CheckedAt(), kNow);
    EXPECT_TRUE(host.calls.Take().empty());
  }
}

TEST(RefreshLists, FailuresKeepTheRules) {
  struct Case {
    std::string name;
    std::function<Result<filter::Loaded>(const config::Config&)> load;
    std::string wantLog;
  };
  const Case cases[] = {
      {"bundles cannot be built", [](const auto&) -> Result<filter::Loaded> { return Fail(Error("no cache")); },
       "checking for new list versions failed; keeping the rules already loaded"},
      {"a fresh list cannot be read",
       [](const auto&) -> Result<filter::Loaded> {
         filter::Loaded l;
         l.Bundles.push_back(filter::Bundle{.Name = "gone", .Path = "/nonexistent/gone.rules", .Rules = "", .ID = 2000,
                                            .Group = ""});
         l.Fetched = 1;
         return l;
       },
       "new list versions arrived but could not be applied; keeping the previous rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    host.Install(LocalSettings());
    ASSERT_TRUE(host.Filter()->Load({filter::Bundle{.Name = "kept", .Path = "", .Rules = "||kept.example^\n",
                                                    .ID = 2000, .Group = ""}}));
    host.loadBundles = c.load;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    loops.watches().lists.Once(Context::Background());
    EXPECT_EQ(host.Filter()->Check("kept.example").Action, decision::ActionBlock);
    EXPECT_TRUE(loops.watches().lists.RefreshedAt().IsZero());
    EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
  }
}

}  // namespace
}  // namespace brisel::engineloop
