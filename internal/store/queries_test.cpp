#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/store/site_json.h"
#include "internal/store/store.h"
#include "internal/store/test_util.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

using testing::Block;
using testing::Ev;
using testing::TempDir;
using testing::bg;

// The fixture: a recent burst of traffic two hours back and an old one two
// days back, written through the store into a real file.
class StoreQueriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    t_ = (Time::Now() - Hour * 2).Truncate(Hour) + Minute * 5;
    old_ = (Time::Now() - Hour * 48).Truncate(Hour) + Minute * 5;
    auto s = testing::MustOpen({.Path = Path()});
    for (int i = 0; i < 30; i++) s->Record(Block(t_ + Second * i, "ads.test", "10.0.0.1"));
    for (uint16_t q : {1, 28}) {
      s->Record(Block(t_ + Minute, "b-tie.test", "10.0.0.2", q, 8, "Trackers"));
      s->Record(Block(t_ + Minute * 2, "a-tie.test", "10.0.0.2", q, 8, "Trackers"));
    }
    s->Record(Ev(t_ + Minute * 3, "news.example.co.uk", "none", "10.0.0.3"));
    s->Record(Ev(t_ + Minute * 3 + Second, "WWW.Example.co.uk", "none", "10.0.0.3"));
    s->Record(Ev(t_ + Minute * 5, "www.example.co.uk", "none", "10.0.0.3"));
    s->Record(Block(t_ + Minute * 5, "ads.example.co.uk", "10.0.0.3"));
    s->Record(Ev(t_ + Minute * 4, "localhost", "none", ""));
    s->Record(Ev(t_ + Minute * 6, "ok.test", "allow", "10.0.0.3", 1, 1001, "My allowed domains",
                 "@@||ok.test^"));
    for (int i = 0; i < 3; i++) {
      s->Record(Block(old_ + Minute * (2 * i), "old.test", "10.0.0.9", 1, 9, "Old list"));
    }
    ASSERT_TRUE(s->Close().has_value());
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Path() { return dir_->Path("brisel.db"); }

  // Both kinds of store answer alike.
  static std::vector<std::unique_ptr<Store>> Stores() {
    std::vector<std::unique_ptr<Store>> v;
    v.push_back(testing::MustOpen({.Path = Path(), .ReadOnly = true}));
    v.push_back(testing::MustOpen({.Path = Path()}));
    return v;
  }

  static inline TempDir* dir_;
  static inline Time t_, old_;
};

TEST_F(StoreQueriesTest, Totals) {
  for (auto& s : Stores()) {
    TotalCounts t;
    ASSERT_TRUE(s->Totals(bg, &t).has_value());
    EXPECT_EQ(t.Total, 43u);
    EXPECT_EQ(t.Blocked, 38u);
    EXPECT_EQ(t.Allowed, 1u);
  }
}

TEST_F(StoreQueriesTest, Window) {
  struct Case {
    const char* name;
    Duration window;
    WindowStats want;
  };
  const Case cases[] = {
      {"a day", Hour * 24, {t_, t_ + Minute * 6, 40, 40, 35}},
      {"everything", Duration(), {old_, t_ + Minute * 6, 43, 43, 38}},
      {"negative is everything", -Hour, {old_, t_ + Minute * 6, 43, 43, 38}},
      {"the last minute", Minute, {Time(), Time(), 0, 0, 0}},
  };
  for (auto& s : Stores()) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.name);
      auto w = s->Window(bg, tc.window);
      ASSERT_TRUE(w.has_value()) << w.error().Message();
      EXPECT_EQ(w->Oldest, tc.want.Oldest);
      EXPECT_EQ(w->Newest, tc.want.Newest);
      EXPECT_EQ(w->Rows, tc.want.Rows);
      EXPECT_EQ(w->Queries, tc.want.Queries);
      EXPECT_EQ(w->Blocked, tc.want.Blocked);
    }
  }
}

TEST_F(StoreQueriesTest, TopDomains) {
  using V = std::vector<DomainCount>;
  struct Case {
    const char* name;
    bool blocked;
    Duration window;
    int n;
    V want;
  };
  const Case cases[] = {
      {"blocked, a day", true, Hour * 24, 10,
       V{{"ads.test", 30}, {"a-tie.test", 2}, {"b-tie.test", 2}, {"ads.example.co.uk", 1}}},
      {"blocked, everything", true, Duration(), 10,
       V{{"ads.test", 30}, {"old.test", 3}, {"a-tie.test", 2}, {"b-tie.test", 2},
         {"ads.example.co.uk", 1}}},
      {"blocked, two", true, Hour * 24, 2, V{{"ads.test", 30}, {"a-tie.test", 2}}},
      {"queried, a day", false, Hour * 24, 0,
       V{{"ads.test", 30}, {"a-tie.test", 2}, {"b-tie.test", 2}, {"WWW.Example.co.uk", 1},
         {"ads.example.co.uk", 1}, {"localhost", 1}, {"news.example.co.uk", 1}, {"ok.test", 1},
         {"www.example.co.uk", 1}}},
  };
  for (auto& s : Stores()) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.name);
      auto got = tc.blocked ? s->TopBlockedDomains(bg, tc.window, tc.n)
                            : s->TopQueriedDomains(bg, tc.window, tc.n);
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, tc.want);
    }
  }
}

TEST_F(StoreQueriesTest, TopListsAndClients) {
  for (auto& s : Stores()) {
    auto lists = s->TopLists(bg, Hour * 24, 10);
    ASSERT_TRUE(lists.has_value());
    EXPECT_EQ(*lists, (std::vector<ListCount>{{"Ads", 31, 7}, {"Trackers", 4, 8}}));
    lists = s->TopLists(bg, Duration(), 10);
    ASSERT_TRUE(lists.has_value());
    EXPECT_EQ(*lists,
              (std::vector<ListCount>{{"Ads", 31, 7}, {"Trackers", 4, 8}, {"Old list", 3, 9}}));
    // Repeats count: thirty blocks in one minute are one row and count 30.
    auto clients = s->TopClients(bg, Hour * 24, 10);
    ASSERT_TRUE(clients.has_value());
    EXPECT_EQ(*clients, (std::vector<ClientCount>{
                            {"10.0.0.1", 30}, {"10.0.0.3", 5}, {"10.0.0.2", 4}}));
    clients = s->TopClients(bg, Duration(), 1);
    ASSERT_TRUE(clients.has_value());
    EXPECT_EQ(*clients, (std::vector<ClientCount>{{"10.0.0.1", 30}}));
  }
}

TEST_F(StoreQueriesTest, Sites) {
  for (auto& s : Stores()) {
    auto sites = s->Sites(bg, Hour * 24, 0);
    ASSERT_TRUE(sites.has_value()) << sites.error().Message();
    struct Want {
      std::string site;
      int64_t active, blockedMin, lookups, blocked;
      Time first, last;
    };
    const std::vector<Want> want = {
        {"example.co.uk", 2, 1, 3, 1, t_ + Minute * 3, t_ + Minute * 5},
        {"ads.test", 0, 1, 0, 30, t_, t_},
        {"a-tie.test", 0, 1, 0, 2, t_ + Minute * 2, t_ + Minute * 2},
        {"b-tie.test", 0, 1, 0, 2, t_ + Minute, t_ + Minute},
        {"localhost", 1, 0, 1, 0, t_ + Minute * 4, t_ + Minute * 4},
        {"ok.test", 1, 0, 1, 0, t_ + Minute * 6, t_ + Minute * 6},
    };
    ASSERT_EQ(sites->size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE(want[i].site);
      const SiteUsage& u = (*sites)[i];
      EXPECT_EQ(u.Site, want[i].site);
      EXPECT_EQ(u.ActiveMinutes, want[i].active);
      EXPECT_EQ(u.BlockedMinutes, want[i].blockedMin);
      EXPECT_EQ(u.Lookups, want[i].lookups);
      EXPECT_EQ(u.Blocked, want[i].blocked);
      EXPECT_EQ(u.First, want[i].first);
      EXPECT_EQ(u.Last, want[i].last);
    }
    auto two = s->Sites(bg, Hour * 24, 2);
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].Site, "ads.test");
  }
}

TEST_F(StoreQueriesTest, CancelledContext) {
  auto s = testing::MustOpen({.Path = Path(), .ReadOnly = true});
  Context ctx = Context::WithCancel(bg);
  ctx.Cancel();
  TotalCounts t;
  auto st = s->Totals(ctx, &t);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "reading totals: context canceled");
  auto d = s->TopClients(ctx, Duration(), 10);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Message(), "reading top clients: context canceled");
}

TEST(StoreQueries, EmptyDatabase) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  TotalCounts t{1, 1, 1};
  ASSERT_TRUE(s->Totals(bg, &t).has_value());
  EXPECT_EQ(t.Total + t.Blocked + t.Allowed, 0u);
  auto w = s->Window(bg, Hour);
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->Oldest.IsZero());
  EXPECT_TRUE(w->Newest.IsZero());
  EXPECT_EQ(w->Rows + static_cast<int64_t>(w->Queries + w->Blocked), 0);
  EXPECT_TRUE(s->TopBlockedDomains(bg, Hour, 10)->empty());
  EXPECT_TRUE(s->TopQueriedDomains(bg, Hour, 10)->empty());
  EXPECT_TRUE(s->TopLists(bg, Hour, 10)->empty());
  EXPECT_TRUE(s->TopClients(bg, Hour, 10)->empty());
  EXPECT_TRUE(s->Sites(bg, Hour, 10)->empty());
}

TEST(StoreQueries, RowLimits) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  const Time t = (Time::Now() - Hour).Truncate(Hour);
  for (int i = 0; i < 10'050; i++) {
    s->Record(Block(t, fmt::format("d{:05}.test", i)));
    if (i % 4000 == 0) s->Flush();
  }
  s->Flush();
  ASSERT_EQ(s->Dropped(), 0u);
  struct Case {
    int n;
    size_t want;
  };
  for (const Case& tc : {Case{0, 10}, Case{-5, 10}, Case{3, 3}, Case{50'000, 10'000}}) {
    SCOPED_TRACE(tc.n);
    EXPECT_EQ(s->TopBlockedDomains(bg, Duration(), tc.n)->size(), tc.want);
    EXPECT_EQ(s->TopQueriedDomains(bg, Duration(), tc.n)->size(), tc.want);
  }
  // Equal counts come in name order.
  EXPECT_EQ(s->TopBlockedDomains(bg, Duration(), 2)->at(1).Domain, "d00001.test");
  // Sites keeps all when n is zero or not smaller than the count.
  EXPECT_EQ(s->Sites(bg, Duration(), 0)->size(), 10'050u);
  EXPECT_EQ(s->Sites(bg, Duration(), 20'000)->size(), 10'050u);
}

TEST(StoreQueries, QueryLogOff) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .NoQueryLog = true});
  const Time t = (Time::Now() - Hour).Truncate(Hour) + Minute;
  for (int i = 0; i < 5; i++) s->Record(Block(t + Second * i, "ads.test"));
  s->Record(Ev(t, "ok.test", "none"));
  s->Flush();
  EXPECT_TRUE(s->TopBlockedDomains(bg, Duration(), 10)->empty());
  EXPECT_TRUE(s->TopQueriedDomains(bg, Duration(), 10)->empty());
  EXPECT_TRUE(s->TopClients(bg, Duration(), 10)->empty());
  EXPECT_TRUE(s->Sites(bg, Duration(), 10)->empty());
  EXPECT_EQ(*s->TopLists(bg, Duration(), 10), (std::vector<ListCount>{{"", 5, 7}}));
  auto w = s->Window(bg, Hour * 24);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Queries, 6u);
  EXPECT_EQ(w->Blocked, 5u);
  EXPECT_TRUE(w->Oldest.IsZero());
}

TEST(StoreQueries, SizeBytes) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  auto s = testing::MustOpen({.Path = path});
  s->Record(Ev(Time::Now(), "a.test", "none"));
  s->Flush();
  auto fileSize = [](const std::string& p) -> int64_t {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
  };
  auto files = [&](const std::vector<std::string>& suffixes) {
    int64_t n = 0;
    for (const std::string& f : {path, TalliesPath(path)}) {
      for (const std::string& x : suffixes) n += fileSize(f + x);
    }
    return n;
  };
  // While open, the write-ahead companions count too, and the tallies'
  // file beside the database with its own.
  ASSERT_GT(fileSize(TalliesPath(path)), 0);
  EXPECT_EQ(s->SizeBytes(), files({"", "-wal", "-shm"}));
  EXPECT_GT(fileSize(path + "-wal"), 0);
  ASSERT_TRUE(s->Close().has_value());
  // Closed, the companions are gone and the two files alone count.
  ASSERT_FALSE(FileExists(path + "-wal"));
  EXPECT_EQ(s->SizeBytes(), files({""}));
  EXPECT_GT(s->SizeBytes(), fileSize(path));
}

TEST(StoreQueries, SiteUsageJSON) {
  SiteUsage u;
  u.Site = "example.co.uk";
  u.ActiveMinutes = 2;
  u.BlockedMinutes = 1;
  u.Lookups = 3;
  u.Blocked = 1;
  u.First = Time::Unix(1700000000);
  u.Last = Time::Unix(1700000120);
  Json j = SiteUsagesToJSON({u});
  ASSERT_EQ(j.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"site", "activeMinutes", "blockedMinutes", "lookups",
                                            "blocked", "first", "last"}));
  EXPECT_EQ(j[0]["activeMinutes"], 2);
  EXPECT_EQ(j[0]["first"], u.First.RFC3339());
}

TEST(StoreQueries, RegistrableDomain) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"www.example.co.uk", "example.co.uk"},
      {"a.b.example.com", "example.com"},
      {"Mail.Example.COM.", "example.com"},
      {"user.github.io", "user.github.io"},
      {"localhost", "localhost"},
      {"co.uk", "co.uk"},
      {"", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(RegistrableDomain(tc.in), tc.want);
  }
}

}  // namespace
}  // namespace brisel::store
