#include "internal/engineloop/alongside.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/file.h"
#include "internal/config/allowalso.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"
#include "internal/filter/user_rules.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;

const Time kT0 = Time::Local(2026, 3, 10, 14, 0, 0);
constexpr int64_t kSocialList = 30;  // a list of the "social" group
constexpr int64_t kAdsList = 1;      // a list of the "ads" group

decision::Event Allowed(const std::string& domain, Time t, int64_t list = filter::kUserAllowList) {
  decision::Event e;
  e.Time = t;
  e.Domain = domain;
  e.Action = std::string(decision::ActionAllow);
  e.ListID = list;
  return e;
}

decision::Event Blocked(const std::string& domain, Time t, int64_t list) {
  decision::Event e;
  e.Time = t;
  e.Domain = domain;
  e.Action = std::string(decision::ActionBlock);
  e.ListID = list;
  return e;
}

TEST(AlsoBlocked, RecordTable) {
  struct Case {
    std::string name;
    std::vector<decision::Event> events;
    std::vector<std::string> want;  // found for social.example
  };
  const Case cases[] = {
      {"same group 10 s after an allowed query",
       {Allowed("www.social.example", kT0), Blocked("cdn.socialcdn.net", kT0 + Second * 10, kSocialList)},
       {"socialcdn.net"}},
      {"30 s exactly still counts",
       {Allowed("social.example.", kT0), Blocked("cdn.socialcdn.net", kT0 + Second * 30, kSocialList)},
       {"socialcdn.net"}},
      {"31 s after is too late",
       {Allowed("social.example", kT0), Blocked("cdn.socialcdn.net", kT0 + Second * 31, kSocialList)},
       {}},
      {"every allowed query restarts the window",
       {Allowed("social.example", kT0), Allowed("WWW.Social.Example", kT0 + Second * 25),
        Blocked("cdn.socialcdn.net", kT0 + Second * 50, kSocialList)},
       {"socialcdn.net"}},
      {"an ads list is never recorded",
       {Allowed("social.example", kT0), Blocked("tracker.adnet.example", kT0 + Second * 5, kAdsList)},
       {}},
      {"a name under the site itself",
       {Allowed("social.example", kT0), Blocked("img.social.example", kT0 + Second * 5, kSocialList)},
       {}},
      {"a block before the site's first allowed query",
       {Blocked("cdn.socialcdn.net", kT0, kSocialList), Allowed("social.example", kT0 + Second)},
       {}},
      {"an allow from another list does not count",
       {Allowed("social.example", kT0, kSocialList), Blocked("cdn.socialcdn.net", kT0 + Second, kSocialList)},
       {}},
      {"an unknown list does nothing",
       {Allowed("social.example", kT0), Blocked("cdn.socialcdn.net", kT0 + Second, 987654)},
       {}},
      {"several names of one registrable domain give one entry",
       {Allowed("social.example", kT0), Blocked("a.cdn.example.co.uk", kT0 + Second, kSocialList),
        Blocked("b.cdn.example.co.uk", kT0 + Second * 2, kSocialList),
        Blocked("static.other.example", kT0 + Second * 3, kSocialList)},
       {"example.co.uk", "other.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlsoBlocked also;
    auto first = also.watch({{"social.example", "social"}});
    ASSERT_TRUE(first) << "the collector starts dirty";
    EXPECT_TRUE(first->empty());
    for (const decision::Event& e : c.events) also.Record(e);
    auto found = also.watch({{"social.example", "social"}});
    if (c.want.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ((*found)["social.example"], c.want);
    }
  }
}

TEST(AlsoBlocked, NothingWatchedRecordsNothing) {
  AlsoBlocked also;
  also.watch({});
  also.Record(Allowed("social.example", kT0));
  also.Record(Blocked("cdn.socialcdn.net", kT0 + Second, kSocialList));
  EXPECT_FALSE(also.watch({{"social.example", "social"}}));
}

TEST(AlsoBlocked, TeePassesEveryEventInOrder) {
  auto first = std::make_shared<AlsoBlocked>();
  auto second = std::make_shared<AlsoBlocked>();
  for (auto& a : {first, second}) a->watch({{"social.example", "social"}});
  TeeRecorder tee({first, second});
  tee.Record(Allowed("social.example", kT0));
  tee.Record(Blocked("cdn.socialcdn.net", kT0 + Second, kSocialList));
  for (auto& a : {first, second}) {
    auto found = a->watch({{"social.example", "social"}});
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["social.example"], (std::vector<std::string>{"socialcdn.net"}));
  }
}

TEST(AlsoBlocked, SiteCoversTable) {
  struct Case {
    std::string site, name;
    bool want;
  };
  const Case cases[] = {
      {"social.example", "social.example", true},     {"social.example", "www.social.example", true},
      {"social.example", "WWW.SOCIAL.EXAMPLE", true}, {"social.example", "social.example.", true},
      {"social.example", "antisocial.example", false}, {"social.example", "social.example.net", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SiteCovers(c.site, c.name), c.want);
  }
}

TEST(AlsoBlocked, RegistrableTable) {
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"www.Example.co.uk.", "example.co.uk"}, {"a.b.socialcdn.net", "socialcdn.net"},
      {"example.com", "example.com"},          {"co.uk", "co.uk"},
      {"localhost", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registrable(c.name), c.want);
  }
}

// The timed allows reach the filter, the collector watches the allowed
// site of a watched group, and allow-also.json follows what it found.
TEST(SyncAllowFor, KeepsTimedAllowsAndTheFileCurrent) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kT0);
  Loops loops(host, host.state, host.Opts(&clock));
  ASSERT_TRUE(host.Filter()->Load({
      filter::Bundle{.Name = "Social", .Path = "", .Rules = "||social.example^\n||socialcdn.net^\n",
                     .ID = kSocialList, .Group = "social"},
      filter::Bundle{.Name = "Ads", .Path = "", .Rules = "||adsite.example^\n", .ID = kAdsList, .Group = "ads"},
  }));
  const std::string file = host.Dir() + "/allow-also.json";
  ASSERT_TRUE(WriteFileAtomic(file, "{\"left.example\":[\"over.example\"]}"));
  config::Config cfg = LocalSettings();
  cfg.Filtering.AllowFor = {{"social.example", kT0 + Hour}, {"adsite.example", kT0 + Hour}};
  host.Install(cfg);

  loops.syncAllowFor(config::Enforced(host.Settings(), clock.Now()), clock.Now());
  EXPECT_FALSE(FileExists(file)) << "the first sync clears a file left by an earlier run";
  EXPECT_EQ(host.Filter()->Check("www.social.example").Action, decision::ActionAllow);
  EXPECT_TRUE(logs.Has("msg=\"websites allowed for a while\"")) << logs.All();

  loops.allows().also()->Record(Allowed("www.social.example", kT0 + Second));
  loops.allows().also()->Record(Blocked("img.socialcdn.net", kT0 + Second * 2, kSocialList));
  loops.allows().also()->Record(Blocked("x.adsite.example", kT0 + Second * 2, kAdsList));
  clock.Set(kT0 + Second * 5);
  loops.syncAllowFor(config::Enforced(host.Settings(), clock.Now()), clock.Now());
  EXPECT_EQ(logs.Count("msg=\"websites allowed for a while\""), 1) << "unchanged allows are not reloaded";
  EXPECT_EQ(ReadFile(file).value_or(""), "{\"social.example\":[\"socialcdn.net\"]}");
  auto read = config::ReadAllowAlso(host.Dir());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);

  clock.Set(kT0 + Hour);
  loops.syncAllowFor(config::Enforced(host.Settings(), clock.Now()), clock.Now());
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(host.Filter()->Check("www.social.example").Action, decision::ActionBlock);
  EXPECT_TRUE(logs.Has("no website is allowed for a while any more")) << logs.All();
}

TEST(SyncAllowFor, FailedWriteIsLoggedAndRetriedAtTheNextChange) {
  LogCapture logs;
  AlsoBlocked also;
  filter::Engine filt;
  ASSERT_TRUE(filt.Load({filter::Bundle{.Name = "Social", .Path = "", .Rules = "||social.example^\n",
                                        .ID = kSocialList, .Group = "social"}}));
  platform::ScopedMachine machine;
  const std::string folder = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(folder + "/allow-also.json/in-the-way"));
  watchAllowedFor(&also, &filt, {"social.example"}, folder);
  EXPECT_TRUE(logs.Has("could not write what the websites allowed for a while are blocked from loading"))
      << logs.All();
  std::filesystem::remove_all(folder + "/allow-also.json");
  also.Record(Allowed("social.example", kT0));
  also.Record(Blocked("cdn.socialcdn.net", kT0 + Second, kSocialList));
  watchAllowedFor(&also, &filt, {"social.example"}, folder);
  EXPECT_EQ(ReadFile(folder + "/allow-also.json").value_or(""), "{\"social.example\":[\"socialcdn.net\"]}");
  EXPECT_TRUE(logs.Has("websites allowed for a while are blocked from loading more")) << logs.All();
}

}  // namespace
}  // namespace brisel::engineloop
