// Another account's reader that holds the statistics files' read locks
// costs no lookup: the built brisel-svc in the foreground on a simulated
// machine keeps what it cannot write while the locks are held (taken
// while it runs, or held across its restart) and writes it once they go,
// and the interface's dashboard and the engine's -stats then count every
// lookup; what the file counts as not recorded, they say, with its start.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/engine_fixture.h"
#include "internal/base/file.h"
#include "internal/layout/layout.h"
#include "internal/testsupport/eventually.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {
namespace {

using svc::testing::Background;
using svc::testing::RunSvc;

// A reader of another account, in a process of its own, while the engine
// has the files open: the read locks a reader holds on the journals'
// indexes (their write bytes and the byte that tells other users are
// there) and on the database's pending byte, held until the process ends;
// with them the engine's stop leaves the files and their journals in
// place, as a reader's open connection does. The child takes the locks
// itself, without SQLite (a forked child shares its parent's record of
// SQLite's locks). Its id, or -1.
pid_t HoldReadLocks(const std::string& db) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const std::string tallies = db + std::string(layout::kStatsTalliesSuffix);
    const struct {
      std::string file;
      off_t start, len;
    } locks[] = {{db + "-shm", 120, 9}, {tallies + "-shm", 120, 9}, {db, 0x40000000, 1}};
    for (const auto& l : locks) {
      const int fd = ::open(l.file.c_str(), O_RDONLY);
      struct flock fl {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = l.start;
      fl.l_len = l.len;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(4);
    }
    (void)!::write(p[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(p[1]);
  char x = 0;
  const bool taken = ::read(p[0], &x, 1) == 1;
  ::close(p[0]);
  if (!taken) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void EndHold(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

int64_t PersonRows(const std::string& db) {
  sqlite3* c = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT count(*) FROM queries WHERE domain LIKE '%.person.test'", -1, &q, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      n = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(c);
  return n;
}

// The value of -stats' row named name, spaces trimmed.
std::string Row(const std::string& stats, const std::string& name) {
  const size_t at = stats.find("  " + name + " ");
  if (at == std::string::npos) return "(no row " + name + ")";
  const size_t end = stats.find('\n', at);
  std::string v = stats.substr(at + name.size() + 2, end - at - name.size() - 2);
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

class KeepingE2E : public EngineOnMachine {
 protected:
  // The person's lookups from..to-1, one name each.
  void Browse(int from, int to) {
    for (int i = from; i < to; i++) Dig("p" + std::to_string(i) + ".person.test");
  }
  std::string Stats(const std::string& db) {
    auto r = RunSvc({"-stats", "-config", settings_, "-db", db}, machine_.Root());
    EXPECT_EQ(r.Code, 0) << r.Err;
    return r.Out;
  }
};

TEST_F(KeepingE2E, AnotherAccountsReadLocksCostNoLookup) {
  for (const bool acrossRestart : {false, true}) {
    SCOPED_TRACE(acrossRestart ? "held across the engine's restart" : "taken while the engine runs");
    const std::string db = dir_ + (acrossRestart ? "/across.db" : "/running.db");
    const std::string log = db + ".log";
    pid_t hold = -1;
    {
      Background first(EngineArgs(db), machine_.Root(), db + ".first.log");
      ASSERT_TRUE(first.WaitForLog("msg=ready")) << first.Log();
      Browse(0, 5);
      ASSERT_TRUE(testsupport::Eventually([&] { return PersonRows(db) == 5; })) << first.Log();
      if (acrossRestart) {
        hold = HoldReadLocks(db);
        ASSERT_GT(hold, 0);
        EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
      } else {
        EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
      }
    }
    Background engine(EngineArgs(db), machine_.Root(), log);
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    if (!acrossRestart) {
      // Let the engine's start write what it writes, then hold.
      Browse(5, 6);
      ASSERT_TRUE(testsupport::Eventually([&] { return PersonRows(db) == 6; })) << engine.Log();
      hold = HoldReadLocks(db);
      ASSERT_GT(hold, 0);
    }
    Browse(acrossRestart ? 5 : 6, 40);
    ASSERT_TRUE(engine.WaitForLog("the statistics database is locked by another program")) << engine.Log();
    Browse(40, 60);
    EXPECT_EQ(engine.Log().find("statistics are off"), std::string::npos) << engine.Log();
    EndHold(hold);
    // Back by themselves: every lookup in the log, the dashboard and -stats.
    auto api = uiapi::API::New({.SettingsPath = settings_, .DatabasePath = db, .EnginePath = ""}).value();
    uiapi::Dashboard d;
    EXPECT_TRUE(testsupport::Eventually([&] { return PersonRows(db) == 60; }, 60))
        << PersonRows(db) << "\n" << engine.Log();
    d = uiapi::GetDashboard(api);
    EXPECT_GE(d.Window.Total, 60u);
    EXPECT_EQ(d.NotRecorded.Count, 0u);
    for (const std::string& w : d.Warnings) EXPECT_EQ(w.find("not recorded"), std::string::npos) << w;
    EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
    EXPECT_EQ(Row(Stats(db), "not recorded"), "0");
  }
}

// What the file counts as not recorded (the writer adds what it could not
// keep), the dashboard and -stats say, with the time of the first.
TEST_F(KeepingE2E, TheLookupsNotRecordedAreShown) {
  const std::string db = dir_ + "/brisel.db";
  {
    Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    Browse(0, 3);
    ASSERT_TRUE(testsupport::Eventually([&] { return PersonRows(db) == 3; })) << engine.Log();
    EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  }
  const Time first = Time::Now().Truncate(Minute) - Hour * 3;
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql = "INSERT INTO meta VALUES ('not_recorded', '2417'), ('not_recorded_since', '" +
                          std::to_string(first.UnixSeconds() * 1000) + "')";
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);

  auto api = uiapi::API::New({.SettingsPath = settings_, .DatabasePath = db, .EnginePath = ""}).value();
  const uiapi::Dashboard d = uiapi::GetDashboard(api);
  EXPECT_EQ(d.NotRecorded.Count, 2417u);
  EXPECT_EQ(d.NotRecorded.Since, first);
  const CivilTime lc = first.LocalCivil();
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", lc.year, lc.month, lc.day, lc.hour, lc.minute);
  EXPECT_NE(std::find(d.Warnings.begin(), d.Warnings.end(),
                      std::string("2417 lookups were not recorded since ") + when +
                          ", so the statistics leave them out"),
            d.Warnings.end())
      << (d.Warnings.empty() ? "" : d.Warnings[0]);
  EXPECT_EQ(Row(Stats(db), "not recorded"), "2417 since " + first.RFC3339Seconds());

  // The engine adds to the count and keeps its start.
  Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine2.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  Browse(3, 5);
  ASSERT_TRUE(testsupport::Eventually([&] { return PersonRows(db) == 5; })) << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  EXPECT_EQ(Row(Stats(db), "not recorded"), "2417 since " + first.RFC3339Seconds());
}

}  // namespace
}  // namespace brisel::ui
