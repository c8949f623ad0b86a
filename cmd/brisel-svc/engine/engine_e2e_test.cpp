// The engine end to end: the built brisel-svc runs in the foreground as a
// child process on a high loopback port, with a simulated machine of its
// own, forwarding to a real unbound and blocking from a local list; dig
// asks it, and a raw TCP client that half-closes after its queries; the
// settings file is edited under it; SIGTERM stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/dnsproxy/own_queries.h"
#include "internal/dnstest/packets.h"
#include "internal/dnstest/unbound.h"
#include "internal/netcfg/manager.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/webproxy/cname.h"

namespace brisel::svc {
namespace {

using testing::Background;
using dnstest::DigStatus;
using testing::RunSvc;

std::string Dig(uint16_t port, const std::string& name, const std::string& what,
                const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"dig", "@127.0.0.1", "-p", std::to_string(port), name, "+tries=1", "+time=2", what};
  args.insert(args.end(), more.begin(), more.end());
  return dnstest::RunCommand(args);
}

class EngineE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start({{"allowed.test. 300 IN A 192.0.2.10", "blocked.test. 300 IN A 192.0.2.11",
                                       "later.test. 300 IN A 192.0.2.12", "example.com. 300 IN A 192.0.2.1"},
                                      {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
    std::ofstream(dir_ + "/list.txt") << "0.0.0.0 blocked.test\n";
  }
  // The settings file, written by the engine's own command: this port,
  // the unbound upstream and the local list.
  void saveSettings() {
    const std::string up = "127.0.0.1:" + std::to_string(unbound_->Port());
    auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                         "-bootstrap", up, "-list-file", dir_ + "/list.txt", "-groups", ""},
                        dir_);
    ASSERT_EQ(saved.Code, 0) << saved.Err;
  }
  std::vector<std::string> runFlags() const {
    return {"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"};
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

TEST_F(EngineE2E, ServesFiltersFollowsEditsAndStops) {
  ASSERT_NO_FATAL_FAILURE(saveSettings());

  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  EXPECT_NE(engine.Log().find("msg=\"self-test passed\""), std::string::npos);

  // A name on the list is blocked in the configured mode; another is
  // forwarded to the upstream.
  EXPECT_EQ(DigStatus(port_, "blocked.test"), "NXDOMAIN");
  EXPECT_EQ(TrimSpace(Dig(port_, "allowed.test", "+short")), "192.0.2.10");
  EXPECT_EQ(TrimSpace(Dig(port_, "later.test", "+short")), "192.0.2.12");

  // -query asks the running engine.
  auto q = RunSvc({"-query", "blocked.test", "-port", std::to_string(port_)}, dir_);
  ASSERT_EQ(q.Code, 0) << q.Err;
  EXPECT_TRUE(HasPrefix(q.Out, "server     127.0.0.1:" + std::to_string(port_) + "\ndomain     blocked.test.\n"
                                "status     NXDOMAIN\nanswers    0\nrtt        "))
      << q.Out;
  EXPECT_NE(q.Out.find("\ncache for  "), std::string::npos);
  EXPECT_TRUE(HasSuffix(q.Out, "\nverdict    BLOCKED\n")) << q.Out;
  q = RunSvc({"-query", "allowed.test", "-port", std::to_string(port_)}, dir_);
  EXPECT_NE(q.Out.find("\naddress    192.0.2.10\ncache for  "), std::string::npos) << q.Out;
  EXPECT_TRUE(HasSuffix(q.Out, "\nverdict    resolved (not blocked)\n")) << q.Out;

  // An edit of the settings file (a site added to the block list) takes
  // effect without a restart.
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Filtering.Block = std::vector<std::string>{"later.test"};
  ASSERT_TRUE(config::Save(settings_, c));
  std::string status;
  testsupport::Eventually([&] { return (status = DigStatus(port_, "later.test")) == "NXDOMAIN"; });
  EXPECT_EQ(status, "NXDOMAIN") << engine.Log();
  // The new rules answer before the reload is logged.
  EXPECT_TRUE(engine.WaitForLog("msg=\"my own rules reloaded\"")) << engine.Log();

  // An invalid edit keeps the previous settings and says why.
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ \"listener\": "));
  ASSERT_TRUE(engine.WaitForLog("msg=\"settings file is invalid; keeping the previous settings\"")) << engine.Log();
  EXPECT_EQ(DigStatus(port_, "later.test"), "NXDOMAIN");
  EXPECT_EQ(TrimSpace(Dig(port_, "allowed.test", "+short")), "192.0.2.10");

  // SIGTERM stops it cleanly.
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  std::string log = engine.Log();
  EXPECT_NE(log.find("msg=\"shutdown signal received\""), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"engine stopped\""), std::string::npos) << log;
  EXPECT_EQ(log.find("level=ERROR msg=fatal"), std::string::npos) << log;

  // The statistics of the run.
  ASSERT_TRUE(config::Save(settings_, c));
  auto stats = RunSvc({"-stats", "-config", settings_, "-db", dir_ + "/brisel.db"}, dir_);
  ASSERT_EQ(stats.Code, 0) << stats.Err;
  EXPECT_TRUE(HasPrefix(stats.Out, "database ")) << stats.Out;
  EXPECT_NE(stats.Out.find(" " + dir_ + "/brisel.db\nsize "), std::string::npos) << stats.Out;
  EXPECT_NE(stats.Out.find("\nALL TIME\n  queries "), std::string::npos) << stats.Out;
  EXPECT_NE(stats.Out.find("\nWINDOW (last 24h0m0s)\n"), std::string::npos) << stats.Out;
  EXPECT_NE(stats.Out.find("\nTOP BLOCKED DOMAINS\n"), std::string::npos) << stats.Out;
  EXPECT_NE(stats.Out.find("blocked.test"), std::string::npos) << stats.Out;
}

// Fault mended: a TCP client that shut its write side once its query was
// sent (socat -t, a half-close) got no answer: the end of its stream closed
// the connection with the query still being served. Every query read in
// full is answered, for a name the engine has not cached yet, one it has
// (asked again, as that answer raced the close), a blocked one and two
// sent together, and the connection closes after the last answer.
TEST_F(EngineE2E, AHalfClosedTCPClientGetsItsAnswers) {
  ASSERT_NO_FATAL_FAILURE(saveSettings());
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();

  struct Case {
    std::string name;
    std::vector<std::string> names;  // sent one after another, then the write side shut
    int times;
  };
  const Case cases[] = {
      {"a name not cached yet", {"later.test"}, 1},
      {"a cached name", {"later.test"}, 5},
      {"a blocked name", {"blocked.test"}, 3},
      {"two names not cached yet, sent together", {"example.com", "allowed.test"}, 1},
  };
  uint16_t id = 0x4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.times; i++) {
      dnstest::RawTCP conn("127.0.0.1", port_);
      ASSERT_TRUE(conn.Ok());
      std::vector<uint16_t> ids;
      for (const std::string& n : c.names) {
        ids.push_back(++id);
        ASSERT_TRUE(conn.Send(dnstest::RawQuery(Split(n, "."), 1, ids.back())));
      }
      ASSERT_TRUE(conn.ShutWrite());
      std::vector<uint16_t> answered;
      for (size_t k = 0; k < c.names.size(); k++) {
        auto answer = conn.Read(std::chrono::seconds(5));
        ASSERT_TRUE(answer) << "no answer " << k + 1 << " of " << c.names.size() << ", try " << i + 1;
        ASSERT_GE(answer->size(), dnsproxy::kHeaderSize);
        answered.push_back(dnsproxy::Get16(answer->data()));
        const int rcode = (*answer)[3] & 0x0F;
        EXPECT_EQ(rcode, c.names[0] == "blocked.test" ? 3 : 0);
      }
      std::sort(answered.begin(), answered.end());
      EXPECT_EQ(answered, ids);
      EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(5)));
    }
  }
}

// Fault mended: a TCP client that half-closed inside a trailing partial
// message (part of a length, part of a body, or a length too short for a
// message) lost the answers to the whole queries before it: the end of the
// stream closed the connection with them still being served. Every whole
// query read is answered, the part dropped, and the connection closes after
// the last answer; for one client at a time and for many at once. The
// names are new to the engine each time, so every answer waits on the
// upstream.
TEST_F(EngineE2E, AHalfCloseInsideAPartialMessageKeepsTheAnswersBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(saveSettings());
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();

  uint16_t id = 0x5000;
  // A client: whole queries for new names, then the trailing bytes, then
  // its write side shut; the ids it waits for answers to. After a length
  // too short for a message the engine reads no more, and may have answered
  // and closed before the client shuts its side.
  auto start = [&](dnstest::RawTCP& conn, int whole, const std::vector<uint8_t>& trailing, bool malformed = false) {
    std::vector<uint16_t> ids;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < whole; k++) {
      ids.push_back(++id);
      const auto q = dnstest::RawQuery({"n" + std::to_string(id), "half", "test"}, 1, ids.back());
      bytes.push_back(static_cast<uint8_t>(q.size() >> 8));
      bytes.push_back(static_cast<uint8_t>(q.size()));
      bytes.insert(bytes.end(), q.begin(), q.end());
    }
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    EXPECT_TRUE(conn.SendRaw(bytes));
    const bool shut = conn.ShutWrite();
    if (!malformed) {
      EXPECT_TRUE(shut);
    }
    return ids;
  };
  auto answered = [](dnstest::RawTCP& conn, size_t want) {
    std::vector<uint16_t> got;
    for (size_t k = 0; k < want; k++) {
      auto answer = conn.Read(std::chrono::seconds(10));
      if (!answer || answer->size() < dnsproxy::kHeaderSize) break;
      got.push_back(dnsproxy::Get16(answer->data()));
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  // The first bytes of a query that is never finished.
  const auto unfinished = dnstest::RawQuery({"never", "half", "test"}, 1, 0x7777);
  std::vector<uint8_t> partial = {0, static_cast<uint8_t>(unfinished.size())};
  partial.insert(partial.end(), unfinished.begin(), unfinished.end());
  auto first = [&](size_t n) { return std::vector<uint8_t>(partial.begin(), partial.begin() + n); };
  struct Case {
    std::string name;
    std::vector<uint8_t> trailing;
    bool malformed = false;
  };
  const std::vector<Case> cases = {
      {"nothing more", {}},
      {"half a length", first(1)},
      {"a length and a byte", first(3)},
      {"part of a header", first(9)},
      {"a header and more", first(20)},
      {"a length of zero", {0, 0}, true},
      {"a length shorter than a header", {0, 5, 1, 2, 3, 4, 5}, true},
  };
  for (const Case& c : cases) {
    for (int whole : {1, 5}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(whole) + " whole");
      dnstest::RawTCP conn("127.0.0.1", port_);
      ASSERT_TRUE(conn.Ok());
      const std::vector<uint16_t> ids = start(conn, whole, c.trailing, c.malformed);
      EXPECT_EQ(answered(conn, ids.size()), ids);
      EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(10)));
    }
  }

  // Many such clients at once, each with three whole queries.
  std::vector<std::unique_ptr<dnstest::RawTCP>> clients;
  std::vector<std::vector<uint16_t>> ids;
  for (int i = 0; i < 200; i++) {
    clients.push_back(std::make_unique<dnstest::RawTCP>("127.0.0.1", port_));
    ASSERT_TRUE(clients.back()->Ok());
    ids.push_back(start(*clients.back(), 3, first(9)));
  }
  int short_of = 0;
  for (size_t i = 0; i < clients.size(); i++) short_of += answered(*clients[i], 3) == ids[i] ? 0 : 1;
  EXPECT_EQ(short_of, 0) << "clients short of an answer";
}

// Regression: Brisel's own lookups that reach the engine from a socket the
// engine does not hold (the interface's test lookup of its health report,
// the web filter's canonical-name look-ups) were recorded as the person's
// browsing. Every road that asks the built engine, as one table: Brisel's
// own leave no row in the query log (which the activity list, the
// statistics, the usage views and the notices read); a person's lookup of
// the same names is recorded as ever. The web filter's canonical-name
// mark is its process's own: another program copying it (here the test,
// asking as the web filter asks, or dig with the option) is a person
// hiding lookups, a tunnel through canonical names or a blocked site
// tried, and is recorded.
TEST_F(EngineE2E, BriselsOwnLookupsAreNotThePersons) {
  ASSERT_NO_FATAL_FAILURE(saveSettings());
  const std::string db = dir_ + "/brisel.db";
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  const std::string server = "127.0.0.1:" + std::to_string(port_);
  const std::string test_lookup = "bz-probe-0123456789abcdef.example.com";
  struct Case {
    std::string name;
    std::function<void()> ask;
    std::string row;  // the query-log row it leaves, "domain|type"; empty for none
  };
  const std::vector<Case> cases = {
      {"the interface's test lookup",
       [&] { EXPECT_TRUE(netcfg::probeOwnResolver(Context::WithTimeout(Context::Background(), Second * 5),
                                                  "127.0.0.1", port_)); },
       ""},
      {"another program asking as the web filter asks",
       [&] { EXPECT_TRUE(webproxy::LookupCNAME(Context::WithTimeout(Context::Background(), Second * 5),
                                               "allowed.test", {server})); },
       "allowed.test|5"},
      {"another program's Akamai check as the web filter's",
       [&] { EXPECT_FALSE(webproxy::CNAMEIntoAkamai(Context::WithTimeout(Context::Background(), Second * 5),
                                                    "later.test", {server})); },
       "later.test|5"},
      {"a person's canonical-name lookup of a blocked site, the mark copied",
       [&] { (void)Dig(port_, "blocked.test", "CNAME", {"+ednsopt=" + std::to_string(dnsproxy::kOwnQueryOption)}); },
       "blocked.test|5"},
      {"a person's canonical-name lookup, the mark copied with data",
       [&] { (void)Dig(port_, "allowed.test", "CNAME",
                       {"+ednsopt=" + std::to_string(dnsproxy::kOwnQueryOption) + ":0011223344556677"}); },
       "allowed.test|5"},
      {"a person's address lookup of a blocked site, the mark copied",
       [&] { (void)Dig(port_, "blocked.test", "A", {"+ednsopt=" + std::to_string(dnsproxy::kOwnQueryOption)}); },
       "blocked.test|1"},
      {"the test lookup's name, the mark copied: no site has it",
       [&] { (void)Dig(port_, test_lookup, "A", {"+ednsopt=" + std::to_string(dnsproxy::kOwnQueryOption)}); },
       ""},
      {"a person's lookup of the test lookup's name", [&] { (void)Dig(port_, test_lookup, "A"); },
       test_lookup + "|1"},
      {"a person's lookup of the test lookup's name over TCP", [&] { (void)Dig(port_, test_lookup, "A", {"+tcp"}); },
       test_lookup + "|1"},
      {"a person's canonical-name lookup over TCP, the mark copied",
       [&] {
         (void)Dig(port_, "later.test", "CNAME", {"+tcp", "+ednsopt=" + std::to_string(dnsproxy::kOwnQueryOption)});
       },
       "later.test|5"},
      {"a person's canonical-name lookup", [&] { (void)Dig(port_, "allowed.test", "CNAME"); }, "allowed.test|5"},
      {"a person's address lookup", [&] { (void)Dig(port_, "later.test", "A"); }, "later.test|1"},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.ask();
    if (!c.row.empty()) want.push_back(c.row);
  }
  auto rows = [&] {
    const std::string out =
        dnstest::RunCommand({"sqlite3", "-readonly", db, "SELECT domain || '|' || qtype FROM queries ORDER BY id"});
    std::vector<std::string> got;
    for (const std::string& line : Split(out, "\n")) {
      if (!line.empty()) got.push_back(line);
    }
    return got;
  };
  // The person's last lookup is written last.
  ASSERT_TRUE(testsupport::Eventually([&] {
    const auto got = rows();
    return std::find(got.begin(), got.end(), want.back()) != got.end();
  }, 60)) << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  EXPECT_EQ(rows(), want);
}

TEST_F(EngineE2E, SigintAndABusyPort) {
  std::string up = "127.0.0.1:" + std::to_string(unbound_->Port());
  // The port is held by unbound itself: the start fails at once from a
  // console and names the holder. On a loaded machine the process list can
  // miss the holder for a moment (the start then names its id alone), so
  // the start is tried until it names unbound; it never names anything
  // but a real process.
  const std::string held = "cannot bind udp 127.0.0.1:" + std::to_string(unbound_->Port()) + ": held by ";
  testing::RunResult busy;
  testsupport::Eventually(
      [&] {
        busy = RunSvc({"-config", settings_, "-port", std::to_string(unbound_->Port()), "-upstream", up,
                       "-bootstrap", up, "-groups", "", "-db", dir_ + "/b.db", "-cache-dir", dir_ + "/cache"},
                      dir_);
        EXPECT_EQ(busy.Code, 1) << busy.Err;
        EXPECT_EQ(busy.Err.find("INFO:"), std::string::npos) << busy.Err;
        return busy.Err.find(held + "unbound (pid ") != std::string::npos;
      },
      5);
  EXPECT_NE(busy.Err.find(held + "unbound (pid "), std::string::npos) << busy.Err;
  EXPECT_NE(busy.Err.find("hint: another local DNS proxy is running"), std::string::npos) << busy.Err;

  // Flags alone, no settings file: the engine runs with the overrides, and
  // Ctrl+C stops it with exit code 0.
  std::vector<std::string> args = runFlags();
  for (const std::string& a : std::vector<std::string>{"-port", std::to_string(port_), "-upstream", up, "-bootstrap",
                                                        up, "-groups", "", "-block", "flagged.test", "-block-mode",
                                                        "zeroip"}) {
    args.push_back(a);
  }
  Background engine(args, dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  auto q = RunSvc({"-query", "flagged.test", "-port", std::to_string(port_)}, dir_);
  EXPECT_NE(q.Out.find("\naddress    0.0.0.0\n"), std::string::npos) << q.Out;
  EXPECT_TRUE(HasSuffix(q.Out, "\nverdict    BLOCKED (null address)\n")) << q.Out;
  EXPECT_FALSE(FileExists(settings_)) << "a console run writes no settings file";
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  EXPECT_NE(engine.Log().find("msg=\"shutdown signal received\""), std::string::npos);
}

// From a console a failed self-test ends the start: the person at the
// console learns at once that the upstream does not answer properly.
TEST_F(EngineE2E, ConsoleStartFailsWhenTheSelfTestFails) {
  auto quiet = dnstest::Unbound::Start({{"other.test. 300 IN A 192.0.2.30"}, {}});
  ASSERT_TRUE(quiet) << quiet.error().Message();
  const std::string up = (*quiet)->PlainAddr();
  std::vector<std::string> args = runFlags();
  for (const std::string& a :
       std::vector<std::string>{"-port", std::to_string(port_), "-upstream", up, "-bootstrap", up, "-groups", ""}) {
    args.push_back(a);
  }
  auto run = RunSvc(args, dir_);
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_NE(run.Err.find("self-test failed: query for example.com returned NXDOMAIN"), std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find("msg=ready"), std::string::npos) << run.Err;
}

// Fault mended: a newcomer's first run behind a resolver that answers
// NXDOMAIN to everything ended at the self-test and served nothing. With
// -selftest-warn (as ./scripts/run starts it) the failure is one plain line
// and blocked names are answered.
TEST_F(EngineE2E, SelfTestWarnKeepsServing) {
  auto quiet = dnstest::Unbound::Start({{"other.test. 300 IN A 192.0.2.30"}, {}});
  ASSERT_TRUE(quiet) << quiet.error().Message();
  const std::string up = (*quiet)->PlainAddr();
  std::vector<std::string> args = runFlags();
  for (const std::string& a : std::vector<std::string>{"-selftest-warn", "-port", std::to_string(port_), "-upstream",
                                                        up, "-bootstrap", up, "-groups", "", "-block",
                                                        "flagged.test", "-block-mode", "zeroip"}) {
    args.push_back(a);
  }
  Background engine(args, dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  EXPECT_NE(engine.Log().find("\nbrisel-svc: self-test failed: query for example.com returned NXDOMAIN; blocked "
                              "names are still answered, other look-ups fail until an upstream answers; point Brisel "
                              "at one it can reach with -upstream ADDRESS, e.g. -upstream 192.168.1.1:53\n"),
            std::string::npos)
      << engine.Log();
  auto q = RunSvc({"-query", "flagged.test", "-port", std::to_string(port_)}, dir_);
  EXPECT_TRUE(HasSuffix(q.Out, "\nverdict    BLOCKED (null address)\n")) << q.Out;
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
