// The engine's statistics over a long or reshaped history, as the built
// programs keep and show them: every usage view's website figures after a
// prune the engine's stop cut short, one a killed engine left midway and
// one that finished; the usage screen's website figures after the
// engine prunes its query log, checked against the figures sqlite3 computes
// straight from the rows left (the built brisel-svc records lookups stamped
// earlier than rows written before them, which a clock that ran ahead
// wrote, then starts again under a row cap that deletes the oldest rows by
// the order of writing, and the built brisel shows the trailing week and
// the month); and DNS answered from the engine's first start on a long
// query log without the screens' tallies, which it builds behind the
// answers.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/brisel/engine_fixture.h"
#include "cmd/brisel/running_ui.h"
#include "internal/platform/script.h"
#include "internal/store/site_json.h"
#include "internal/store/store.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {
namespace {

using svc::testing::Background;

class StatisticsE2E : public EngineOnMachine {
 protected:
  // The first column of sqlite3's answer to sql over the database, as a number.
  static int64_t Count(const std::string& db, const std::string& sql) {
    return std::atoll(dnstest::RunCommand({"sqlite3", "-readonly", db, sql}).c_str());
  }

  // Whether the engine has built the tallies beside the database.
  static bool Tallied(const std::string& db) {
    return std::filesystem::exists(store::TalliesPath(db)) &&
           Count(store::TalliesPath(db), "SELECT count(*) FROM meta WHERE key = 'tallies'") == 1;
  }

  // A query log of `rows` lookups over the last week, spread over `names`
  // names, as an engine from before the tallies left it: the schema the
  // engine makes, the rows written by sqlite3 at once. Scattered: one row in
  // a hundred stamped later in the week than its place (a clock that ran
  // ahead), so the row cap also takes rows from ten minutes later than the
  // oldest it leaves.
  static void LongLogWithoutTallies(const std::string& db, int64_t rows, int names = 5000, bool scattered = false) {
    ASSERT_TRUE(store::Store::Open({.Path = db}).value()->Close());
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store::TalliesPath(db) + suffix);
    const int64_t now = Time::Now().UnixSeconds() * 1000;
    int status = 0;
    const std::string out = dnstest::RunCommand(
        {"sqlite3", db,
         fmt::format("DELETE FROM meta WHERE key = 'tallies_mark'; "
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
                     "INSERT INTO queries (ts, domain, qtype, client, action) SELECT {1} - (({0} - {4}) * {2} / {0}), "
                     "'n' || (i * 7919 % {3}) || '.example', 1, '10.0.0.1', "
                     "CASE WHEN i % 4 = 0 THEN 'block' ELSE 'none' END FROM n",
                     rows, now, (Hour * 24 * 7).Nanoseconds() / 1'000'000, names,
                     scattered ? fmt::format("(CASE WHEN i % 100 = 0 THEN i + i * 7919 % ({} - i) ELSE i END)", rows)
                               : std::string("i"))},
        &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_FALSE(Tallied(db));
  }

  // Every site's figures from ms on, computed from the query log alone. Each
  // name here is a registrable domain of its own, so a site is one name.
  std::map<std::string, std::string> Truth(const std::string& db, int64_t ms) {
    const std::string out = dnstest::RunCommand(
        {"sqlite3", "-readonly", db,
         fmt::format("SELECT domain, count(DISTINCT CASE WHEN action <> 'block' THEN ts / 60000 END), "
                     "count(DISTINCT CASE WHEN action = 'block' THEN ts / 60000 END), "
                     "sum(CASE WHEN action <> 'block' THEN 1 + repeats ELSE 0 END), "
                     "sum(CASE WHEN action = 'block' THEN 1 + repeats ELSE 0 END), "
                     "min(ts / 60000) * 60, max(ts / 60000) * 60 FROM queries "
                     "WHERE ts >= {} AND domain <> '' GROUP BY domain",
                     ms)});
    std::vector<store::SiteUsage> sites;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      store::SiteUsage u;
      long long am = 0, bm = 0, a = 0, b = 0, first = 0, last = 0;
      char name[256] = {};
      if (std::sscanf(line.c_str(), "%255[^|]|%lld|%lld|%lld|%lld|%lld|%lld", name, &am, &bm, &a, &b, &first,
                      &last) != 7) {
        ADD_FAILURE() << "sqlite3 said: " << line;
        continue;
      }
      EXPECT_EQ(store::RegistrableDomain(name), name) << "a site of one name";
      sites.push_back({name, am, bm, a, b, Time::Unix(first), Time::Unix(last)});
    }
    return BySite(store::SiteUsagesToJSON(sites));
  }

  // Each usage view of the built interface, its first call after the
  // program started, shows its 25 most active sites as sqlite3 counts
  // them from the query log. out: the program's output file.
  void ExpectViewsEqualTheLog(const std::string& db, const std::string& when, const std::string& out) {
    SCOPED_TRACE(when);
    struct View {
      const char* name;
      const char* method;
      Json args;
    };
    const View views[] = {
        {"the last 24 hours", "Usage", Json{{"hours", 24}}},
        {"the last 7 days", "Usage", Json{{"hours", 168}}},
        {"today", "UsagePeriod", Json{{"kind", "day"}, {"offset", 0}}},
        {"this week", "UsagePeriod", Json{{"kind", "week"}, {"offset", 0}}},
        {"this month", "UsagePeriod", Json{{"kind", "month"}, {"offset", 0}}},
    };
    RunningUI ui({std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel", "-config", settings_, "-db", db},
                 machine_.Root(), Path(out), {"BRISEL_SIM_SESSION=1"});
    ASSERT_TRUE(ui.Started()) << ui.Err();
    for (const View& v : views) {
      SCOPED_TRACE(v.name);
      const Json got = ui.Call(v.method, v.args);
      auto from = Time::ParseRFC3339(got["windowFrom"].get<std::string>());
      ASSERT_TRUE(from) << got;
      const auto shown = BySite(got["sites"]);
      const auto truth = Truth(db, from->UnixNano() / 1'000'000);
      EXPECT_EQ(shown.size(), std::min<size_t>(25, truth.size())) << got["warnings"];
      for (const auto& [site, figures] : shown) {
        auto it = truth.find(site);
        EXPECT_EQ(figures, it == truth.end() ? "no row in the log" : it->second);
      }
    }
    EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  }

  // Where the engine keeps the start of its window of the last 24 hours'
  // sites, as Unix milliseconds; 0 when it keeps none.
  static int64_t DayWindowFrom(const std::string& db) {
    if (!std::filesystem::exists(store::TalliesPath(db))) return 0;
    return Count(store::TalliesPath(db), "SELECT coalesce(max(from_unit), 0) * 600000 FROM window_ranges WHERE win = 2");
  }

  // A view's sites by name, each as its text, without what the view adds
  // of its own.
  static std::map<std::string, std::string> BySite(const Json& sites) {
    std::map<std::string, std::string> out;
    for (Json s : sites) {
      s.erase("attempted");
      out[s["site"].get<std::string>()] = s.dump();
    }
    return out;
  }
};

TEST_F(StatisticsE2E, TheUsageViewsCountOnlyTheRowsThePruneLeft) {
  const std::string db = dir_ + "/brisel.db";
  const Time now = Time::Now();
  {
    // 3,000 decisions stamped from an hour to about 17 hours ahead.
    auto s = store::Store::Open({.Path = db}).value();
    for (int i = 0; i < 3000; i++) {
      decision::Event e;
      e.Time = now + Hour + Second * (20 * i);
      e.Domain = fmt::format("s{}.com", i % 12);
      e.Client = "10.0.0." + std::to_string(i % 3);
      e.QType = 1;
      e.Action = i % 5 == 0 ? decision::ActionBlock : decision::ActionNone;
      if (i % 5 == 0) e.ListID = 1000;
      s->Record(e);
    }
    s->Flush();
    ASSERT_TRUE(s->Close());
  }
  const int64_t written = Count(db, "SELECT count(*) FROM queries");
  {
    // Lookups at the present, after them.
    Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    for (int i = 0; i < 100; i++) Dig(fmt::format("s{}.com", i % 4));
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  }
  const int64_t rows = Count(db, "SELECT count(*) FROM queries");
  ASSERT_GT(rows, written);
  // A cap that deletes the oldest third of the rows by the order of writing,
  // all stamped later than the lookups the cap leaves.
  const int64_t cap = rows - 1000;
  {
    std::vector<std::string> args = EngineArgs(db);
    args.insert(args.end(), {"-max-rows", std::to_string(cap)});
    Background engine(args, machine_.Root(), dir_ + "/engine2.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    ASSERT_TRUE(testsupport::Eventually([&] {
      engine.OrdinaryPriority();
      return Count(db, "SELECT count(*) FROM queries") == cap;
    }))
        << engine.Log();
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  }
  ASSERT_LT(Count(db, "SELECT min(ts) FROM queries"), (now + Minute * 30).UnixNano() / 1'000'000)
      << "the lookups of the present are left";

  ASSERT_TRUE(platform::script::SignInSession(1, "alice"));
  RunningUI ui({std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel", "-config", settings_, "-db", db},
               machine_.Root(), Path("ui.out"), {"BRISEL_SIM_SESSION=1"});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  struct View {
    const char* name;
    const char* method;
    Json args;
  };
  const View views[] = {
      {"the last 7 days", "Usage", Json{{"hours", 168}}},
      {"this month", "UsagePeriod", Json{{"kind", "month"}, {"offset", 0}}},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    const Json got = ui.Call(v.method, v.args);
    auto from = Time::ParseRFC3339(got["windowFrom"].get<std::string>());
    ASSERT_TRUE(from) << got;
    EXPECT_EQ(BySite(got["sites"]), Truth(db, from->UnixNano() / 1'000'000)) << got["warnings"];
  }
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// Every usage view shows what sqlite3 counts from the query log, after a
// prune the engine's stop cut short, after one a killed engine left
// midway, and after one that finished: each piece of a prune deletes its
// rows and recounts the tallies in one transaction.
TEST_F(StatisticsE2E, TheViewsEqualTheLogAfterAPruneCutShortKilledOrFinished) {
  const std::string db = dir_ + "/brisel.db";
  const int64_t rows = 60'000, cap = 18'000;
  LongLogWithoutTallies(db, rows, 500, true);
  const auto left = [&] { return Count(db, "SELECT count(*) FROM queries"); };
  ASSERT_TRUE(platform::script::SignInSession(1, "alice"));
  const auto expectViewsEqualTheLog = [&](const std::string& when) {
    ExpectViewsEqualTheLog(db, when, "ui-" + std::to_string(left()) + ".out");
  };
  std::vector<std::string> args = EngineArgs(db);
  args.insert(args.end(), {"-max-rows", std::to_string(cap)});
  const struct {
    const char* name;
    int signal;
  } kStops[] = {{"a prune the engine's stop cut short", SIGTERM}, {"a prune of an engine killed midway", SIGKILL}};
  for (const auto& stop : kStops) {
    const int64_t before = left();
    {
      Background engine(args, machine_.Root(), dir_ + "/engine-" + std::to_string(stop.signal) + ".log");
      ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
      // A few pieces in: the tallies are built and the prune under way.
      ASSERT_TRUE(testsupport::Eventually(
          [&] {
            engine.OrdinaryPriority();
            return left() <= before - 3'000;
          },
          300))
          << engine.Log();
      const int code = engine.Stop(stop.signal);
      if (stop.signal == SIGTERM) {
        EXPECT_EQ(code, 0) << engine.Log();
      }
      EXPECT_EQ(engine.Log().find("interrupted"), std::string::npos) << engine.Log();
    }
    ASSERT_GT(left(), cap) << stop.name << " finished before the engine stopped";
    expectViewsEqualTheLog(stop.name);
  }
  {
    Background engine(args, machine_.Root(), dir_ + "/engine-finished.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          engine.OrdinaryPriority();
          return left() == cap;
        },
        300))
        << engine.Log();
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  }
  expectViewsEqualTheLog("a prune that finished");
}

// The first start on a long query log without the tallies answers names
// while it builds them behind the answers, and then keeps them; an engine
// stopped meanwhile ends the build with it, and its next start builds them.
TEST_F(StatisticsE2E, TheFirstStartOnALongLogAnswersWhileItBuildsTheTallies) {
  const std::string db = dir_ + "/brisel.db";
  LongLogWithoutTallies(db, 1'000'000);
  {
    Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "allowed.test"), "NOERROR") << engine.Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "blocked.test"), "NXDOMAIN") << engine.Log();
    EXPECT_FALSE(Tallied(db)) << "answered while the tallies were being built";
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
    EXPECT_NE(engine.Log().find("the next start builds them"), std::string::npos) << engine.Log();
  }
  EXPECT_FALSE(Tallied(db));
  Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine2.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "allowed.test"), "NOERROR") << engine.Log();
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        engine.OrdinaryPriority();
        return Tallied(db);
      },
      600))
      << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "blocked.test"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  // What it recorded meanwhile went into the rows.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM queries WHERE domain LIKE '%.test'"), 4) << engine.Log();
}

// The usage views show what sqlite3 counts from the query log from their
// first call, however far from their own the windows the engine keeps
// lie, and the engine moves them to its clock: an engine stopped twenty
// hours ago (its clock set that far back) left them there, and the next
// start moves them on; a running engine whose clock is set back a day
// moves them back.
TEST_F(StatisticsE2E, TheViewsEqualTheLogAfterANightOffAndAClockSetBack) {
  const std::string lib = svc::testing::FakeTimeLibrary();
  if (lib.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/deps installs it";
  const std::string db = dir_ + "/brisel.db";
  LongLogWithoutTallies(db, 40'000, 800);
  ASSERT_TRUE(platform::script::SignInSession(1, "alice"));
  const std::string clock = dir_ + "/faketime.rc";
  const auto setClock = [&](const std::string& offset) { std::ofstream(clock, std::ios::trunc) << offset << "\n"; };
  // The engine under the test's clock.
  const auto engineAt = [&](const std::string& log) {
    std::vector<std::string> args = {"LD_PRELOAD=" + lib, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                                     "FAKETIME_DONT_FAKE_MONOTONIC=1", svc::testing::AsanBehindAPreload(),
                                     svc::testing::SvcBinary()};
    for (const std::string& a : EngineArgs(db)) args.push_back(a);
    return std::make_unique<Background>(args, machine_.Root(), dir_ + "/" + log, "/usr/bin/env");
  };
  const int64_t day = 24 * 3'600'000, slot = 600'000;
  const auto now = [] { return Time::Now().UnixNano() / 1'000'000; };
  // The window of the last 24 hours kept as an engine whose clock is
  // `behind` ms back keeps it, within ten minutes.
  const auto keptFor = [&](int64_t behind) {
    const int64_t from = DayWindowFrom(db), want = now() - behind - day;
    return from > want - slot && from < want + 2 * slot;
  };
  {
    setClock("-20h");
    auto engine = engineAt("engine-behind.log");
    ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          engine->OrdinaryPriority();
          return Tallied(db) && keptFor(20 * 3'600'000);
        },
        300))
        << engine->Log();
    EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
  }
  ExpectViewsEqualTheLog(db, "the windows an engine stopped twenty hours ago left", "ui-behind.out");
  setClock("+0");
  auto engine = engineAt("engine.log");
  ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
  ExpectViewsEqualTheLog(db, "as the next start moves them", "ui-moving.out");
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        engine->OrdinaryPriority();
        return keptFor(0);
      },
      300))
      << engine->Log();
  ExpectViewsEqualTheLog(db, "moved to now", "ui-now.out");
  setClock("-1d");
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        engine->OrdinaryPriority();
        return keptFor(day);
      },
      300))
      << engine->Log();
  ExpectViewsEqualTheLog(db, "moved back a day", "ui-back.out");
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

}  // namespace
}  // namespace brisel::ui
