#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/store/read.h"
#include "internal/store/store.h"
#include "internal/store/test_util.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

using testing::Block;
using testing::Ev;
using testing::TempDir;
using testing::bg;

// Writes events through the store's own writer and opens the file again
// read-only, as the interface does.
std::unique_ptr<Store> Written(const std::string& path, const std::vector<decision::Event>& events) {
  auto w = testing::MustOpen({.Path = path});
  for (const auto& e : events) w->Record(e);
  EXPECT_TRUE(w->Close().has_value());
  return testing::MustOpen({.Path = path, .ReadOnly = true});
}

int64_t HourOf(Time t) { return UnixMillis(t) / kHourMillis; }

TEST(StoreActivity, ClampLimit) {
  const struct {
    int in, want;
  } cases[] = {{-5, 10}, {0, 10}, {1, 1}, {200, 200}, {10'000, 10'000}, {10'001, 10'000}};
  for (const auto& tc : cases) EXPECT_EQ(clampLimit(tc.in), tc.want) << tc.in;
}

TEST(StoreActivity, HourlyGivesEveryHourOfTheWindow) {
  TempDir dir;
  const Time now = Time::Now();
  std::vector<decision::Event> ev;
  for (int i = 0; i < 5; i++) {
    ev.push_back(i < 2 ? Block(now - Hour * 3, fmt::format("b{}.test", i)) : Ev(now - Hour * 3, "ok.test", "none"));
  }
  ev.push_back(Ev(now - Hour * 30, "old.test", "none"));
  ev.push_back(Ev(now + Hour * 2, "later.test", "none"));  // a clock set back since
  auto s = Written(dir.Path("brisel.db"), ev);
  for (Duration window : {Hour * 24, Duration()}) {
    SCOPED_TRACE(window.String());
    auto b = s->Hourly(bg, window);
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    // The hour holding the cut-off, 23 whole hours and the current one.
    ASSERT_EQ(b->size(), 25u);
    EXPECT_EQ(HourOf(b->front().Hour), HourOf(now - Hour * 24));
    EXPECT_EQ(HourOf(b->back().Hour), HourOf(Time::Now()));
    uint64_t total = 0, blocked = 0;
    for (size_t i = 0; i < b->size(); i++) {
      const Bucket& k = (*b)[i];
      if (i > 0) {
        EXPECT_EQ(HourOf(k.Hour), HourOf((*b)[i - 1].Hour) + 1);
      }
      if (HourOf(k.Hour) == HourOf(now - Hour * 3)) {
        EXPECT_EQ(k.Total, 5u);
        EXPECT_EQ(k.Blocked, 2u);
      }
      total += k.Total;
      blocked += k.Blocked;
    }
    EXPECT_EQ(total, 5u) << "neither the old row nor the one ahead of the clock";
    EXPECT_EQ(blocked, 2u);
  }
}

TEST(StoreActivity, HourlyOfAnEmptyDatabaseIsARunOfZeros) {
  TempDir dir;
  auto s = Written(dir.Path("brisel.db"), {});
  auto b = s->Hourly(bg, Hour * 3);
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  ASSERT_EQ(b->size(), 4u);
  for (const Bucket& k : *b) EXPECT_EQ(k.Total + k.Blocked, 0u);
}

TEST(StoreActivity, PriorCountsTheWindowBefore) {
  TempDir dir;
  const Time now = Time::Now();
  std::vector<decision::Event> ev = {Block(now - Hour * 30, "a.test"), Ev(now - Hour * 31, "b.test", "none"),
                                    Ev(now - Hour * 32, "c.test", "allow"), Block(now - Hour * 3, "d.test"),
                                    Ev(now - Hour * 100, "e.test", "none")};
  auto s = Written(dir.Path("brisel.db"), ev);
  const struct {
    const char* name;
    Duration window;
    uint64_t total, blocked;
  } cases[] = {
      {"a day before the last day", Hour * 24, 3, 1},
      {"nothing before the last four hours' window", Hour * 4, 0, 0},
      {"no window", Duration(), 0, 0},
      {"negative window", -Hour, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = s->Prior(bg, tc.window);
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    EXPECT_EQ(p->Queries, tc.total);
    EXPECT_EQ(p->Rows, static_cast<int64_t>(tc.total));
    EXPECT_EQ(p->Blocked, tc.blocked);
    EXPECT_TRUE(p->Oldest.IsZero() && p->Newest.IsZero());
  }
}

TEST(StoreActivity, RecentIsNewestFirstWithFoldedRepeats) {
  TempDir dir;
  const Time t = (Time::Now() - Hour).Truncate(Second);
  std::vector<decision::Event> ev;
  for (int i = 0; i < 3; i++) ev.push_back(Block(t + Second * i, "ads.test", "10.0.0.1", 1, 7, "Ads"));
  for (int i = 0; i < 12; i++) ev.push_back(Ev(t + Second * (10 + i), fmt::format("n{}.test", i), "none", "10.0.0.2", 28));
  auto s = Written(dir.Path("brisel.db"), ev);

  auto all = s->Recent(bg, 100);
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  ASSERT_EQ(all->size(), 13u);
  EXPECT_EQ(all->front().Domain, "n11.test");
  EXPECT_EQ(all->front().QType, 28);
  EXPECT_EQ(all->front().Time, t + Second * 21);
  const Entry& ads = all->back();
  EXPECT_EQ(ads.Domain, "ads.test");
  EXPECT_EQ(ads.Client, "10.0.0.1");
  EXPECT_EQ(ads.Action, "block");
  EXPECT_EQ(ads.List, "Ads");
  EXPECT_EQ(ads.Rule, "||x^");
  EXPECT_EQ(ads.Elapsed, Microsecond * 1500);
  EXPECT_EQ(ads.Repeats, 2);
  EXPECT_EQ(ads.Time, t);

  auto def = s->Recent(bg, 0);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->size(), 10u);
  EXPECT_EQ(def->front().Domain, "n11.test");
}

TEST(StoreActivity, RecentOfAnEmptyLogIsEmpty) {
  TempDir dir;
  auto s = Written(dir.Path("brisel.db"), {});
  auto r = s->Recent(bg, 50);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->empty());
}

TEST(StoreActivity, BlockedSinceIsStrictlyAfterAndOldestFirst) {
  TempDir dir;
  const Time t = (Time::Now() - Hour).Truncate(Second);
  std::vector<decision::Event> ev = {
      Block(t, "first.test", "10.0.0.1", 1, 310, "Remote access tools"),
      Ev(t + Second, "allowed.test", "none"),
      Block(t + Second * 2, "second.test", "10.0.0.1", 1, 1000, ""),
      Block(t + Second * 3, "third.test"),
  };
  auto s = Written(dir.Path("brisel.db"), ev);
  const struct {
    const char* name;
    Time since;
    int n;
    std::vector<std::string> want;
  } cases[] = {
      {"the zero time gives the oldest", Time(), 2, {"first.test", "second.test"}},
      {"a row at the time itself is left out", t, 200, {"second.test", "third.test"}},
      {"a millisecond before it is in", t - Millisecond, 200, {"first.test", "second.test", "third.test"}},
      {"after every row", t + Second * 3, 200, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = s->BlockedSince(bg, tc.since, tc.n);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    std::vector<std::string> got;
    for (const Entry& e : *r) got.push_back(e.Domain);
    EXPECT_EQ(got, tc.want);
  }
  auto r = s->BlockedSince(bg, Time(), 1);
  ASSERT_TRUE(r.has_value() && r->size() == 1);
  EXPECT_EQ(r->front().ListID, 310);
  EXPECT_EQ(r->front().List, "Remote access tools");
}

TEST(StoreActivity, OlderEngineWithoutRepeatsReadsZero) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  const Time t = (Time::Now() - Hour).Truncate(Second);
  testing::MakeOldDatabase(path, 1, t);
  auto s = testing::MustOpen({.Path = path, .ReadOnly = true});
  auto recent = s->Recent(bg, 100);
  ASSERT_TRUE(recent.has_value()) << recent.error().Message();
  ASSERT_EQ(recent->size(), 6u);
  for (const Entry& e : *recent) EXPECT_EQ(e.Repeats, 0);
  auto blocked = s->BlockedSince(bg, Time(), 100);
  ASSERT_TRUE(blocked.has_value()) << blocked.error().Message();
  ASSERT_EQ(blocked->size(), 4u);
  EXPECT_EQ(blocked->front().ListID, 7);
  EXPECT_EQ(blocked->front().Repeats, 0);
}

TEST(StoreActivity, ErrorsNameTheRead) {
  TempDir dir;
  const std::string path = dir.Path("bare.db");
  // A database that holds none of the store's tables.
  ASSERT_TRUE(testing::Raw(path)->Exec("CREATE TABLE other (x INTEGER)").has_value());
  auto s = testing::MustOpen({.Path = path, .ReadOnly = true});
  const struct {
    const char* name;
    Error err;
    const char* prefix;
  } cases[] = {
      {"prior", s->Prior(bg, Hour).error(), "reading the previous window: "},
      {"hourly", s->Hourly(bg, Hour).error(), "reading hourly stats: "},
      {"recent", s->Recent(bg, 5).error(), "reading recent queries: "},
      {"blocked", s->BlockedSince(bg, Time(), 5).error(), "reading blocked queries: "},
  };
  for (const auto& tc : cases) EXPECT_TRUE(HasPrefix(tc.err.Message(), tc.prefix)) << tc.name << ": " << tc.err.Message();
}

TEST(SiteUsage, Attempted) {
  const struct {
    int64_t lookups, blocked;
    bool want;
  } cases[] = {{3, 5, true}, {5, 5, false}, {5, 3, false}, {0, 1, true}, {0, 0, false}};
  for (const auto& tc : cases) {
    SiteUsage u;
    u.Lookups = tc.lookups;
    u.Blocked = tc.blocked;
    EXPECT_EQ(u.Attempted(), tc.want) << tc.lookups << "/" << tc.blocked;
  }
}

}  // namespace
}  // namespace brisel::store
