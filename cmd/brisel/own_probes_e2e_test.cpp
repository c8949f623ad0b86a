// The engine's own probes are not the person's browsing: the built
// brisel-svc, holding this simulated machine's DNS, sends its self-test and
// a health probe every 200 ms through its own listener and handler, with
// example.com (the probes' domain) blocked or allowed by exception, and the
// built brisel beside it announces blocks. Neither the query log that the
// activity, usage and notices read, nor the engine's statistics report,
// nor the notice panel shows a probe; the person's own lookups, one of them
// of a name shaped like a probe's, are recorded and announced as ever.
#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/engine_fixture.h"
#include "cmd/brisel/running_ui.h"
#include "internal/base/text.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/notice_window.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;
using svc::testing::Background;
using svc::testing::RunSvc;
using testsupport::Eventually;

// A name a probe could have asked, which the person asks here.
constexpr char kPersonsProbeShapedName[] = "bz-health-0123456789abcdef.example.com";
// A name the interface's test lookup could have asked, which the person asks.
constexpr char kPersonsTestLookupName[] = "bz-probe-0123456789abcdef.example.com";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class OwnProbesE2E : public EngineOnMachine {
 protected:
  void SetUp() override {
    EngineOnMachine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!platform::IsElevated()) GTEST_SKIP() << "taking over adapters needs an elevated (root) test run";
    ASSERT_TRUE(netcfg::testing::SetUpMachine());
    // This machine's DNS client asks the engine's high port.
    ASSERT_TRUE(script::SetDnsClientPort(port_));
  }

  // Settings that make the engine this machine's resolver, probing its
  // health every 200 ms, with example.com under rule ("-block" or
  // "-allow").
  void Save(const std::string& rule) {
    const std::string up = "127.0.0.1:" + std::to_string(upstream_.Port());
    auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                         "-bootstrap", up, "-no-fallback", "-groups", "", rule, "example.com", "-apply-dns",
                         "-dns-watch-interval", "200ms", "-dns-health-interval", "200ms"},
                        machine_.Root());
    ASSERT_EQ(saved.Code, 0) << saved.Err << saved.Out;
  }

  // The probes the handler decided so far, as its debug lines name them.
  static size_t Probes(const Background& engine) {
    return count(engine.Log(), "host=bz-health-") - count(engine.Log(), std::string("host=") + kPersonsProbeShapedName + ".");
  }

  // The interface's test lookups the handler decided so far, as its debug
  // lines name them, the person's own aside.
  static size_t TestLookups(const Background& engine) {
    return count(engine.Log(), "host=bz-probe-") - count(engine.Log(), std::string("host=") + kPersonsTestLookupName + ".");
  }

  // The query log's rows of example.com and below, as "domain|action" in
  // the order written.
  static std::vector<std::string> ExampleRows(const std::string& db) {
    const std::string out = dnstest::RunCommand(
        {"sqlite3", "-readonly", db,
         "SELECT domain, action FROM queries WHERE lower(domain) = 'example.com' OR lower(domain) LIKE "
         "'%.example.com' ORDER BY id"});
    std::vector<std::string> rows;
    for (const std::string& line : Split(out, "\n")) {
      if (!line.empty()) rows.push_back(line);
    }
    return rows;
  }
};

TEST_F(OwnProbesE2E, TheEnginesProbesAreNeitherRecordedNorAnnounced) {
  struct Case {
    const char* name;
    const char* rule;
    const char* action;
    // The notice the person's lookups raise; empty: none.
    const char* notice;
  };
  const Case cases[] = {
      {"example.com blocked", "-block", "block", "example.com is blocked\n"},
      {"example.com allowed by exception", "-allow", "allow", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(c.rule);
    const std::string db = Path(std::string(c.rule + 1) + ".db");
    // A self-test refused by a block still lets a console start serve on.
    Background engine({"-config", settings_, "-db", db, "-cache-dir", dir_ + "/cache", "-verbose", "-selftest-warn"},
                      machine_.Root(), Path(std::string(c.rule + 1) + "-engine.log"));
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
    EXPECT_GE(count(engine.Log(), "host=example.com."), 1u) << "the self-test went through the handler\n"
                                                           << engine.Log();
    const size_t noticesBefore = script::NoticesShown().size();
    Background ui({"-background", "-verbose", "-config", settings_, "-db", db}, machine_.Root(),
                  Path(std::string(c.rule + 1) + "-ui.log"), std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel");
    ASSERT_TRUE(ui.WaitForLog("ui started")) << ui.Log();
    // Health probes go on while the interface looks for blocks.
    const size_t probes = Probes(engine);
    ASSERT_TRUE(Eventually([&] { return Probes(engine) >= probes + 3; })) << engine.Log();

    Dig("example.com");
    Dig(kPersonsProbeShapedName);
    ASSERT_TRUE(Eventually([&] { return count(engine.Log(), std::string("host=") + kPersonsProbeShapedName + ".") >= 1; }))
        << engine.Log();
    // Two polls after the person's lookups are written, every notice due
    // is shown. (The writer steps aside for other work, so on a busy
    // machine the rows come a while after the answers.)
    ASSERT_TRUE(Eventually([&] {
      engine.OrdinaryPriority();
      return ExampleRows(db).size() >= 2;
    }, 60)) << engine.Log();
    const size_t polls = count(ui.Log(), "looked for blocks");
    ASSERT_TRUE(Eventually([&] { return count(ui.Log(), "looked for blocks") >= polls + 2; })) << ui.Log();
    ASSERT_TRUE(Eventually([&] { return Probes(engine) >= probes + 6; })) << engine.Log();
    std::vector<std::string> shown = script::NoticesShown();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(noticesBefore));
    if (*c.notice) {
      ASSERT_EQ(shown.size(), 1u) << JoinStrings(shown, "\n--\n");
      EXPECT_TRUE(shown[0].starts_with(c.notice)) << shown[0];
    } else {
      EXPECT_TRUE(shown.empty()) << JoinStrings(shown, "\n--\n");
    }
    EXPECT_EQ(ui.Stop(SIGTERM), 0) << ui.Log();
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();

    // What the activity list, the usage views and the notices read: the
    // person's two lookups and nothing of the probes.
    EXPECT_EQ(ExampleRows(db), (std::vector<std::string>{std::string("example.com|") + c.action,
                                                         std::string(kPersonsProbeShapedName) + "|" + c.action}));
    // The engine's report of the statistics, whose counts the dashboard
    // shows too: the same two lookups once each, among the queried and,
    // when blocked, among the blocked.
    auto stats = RunSvc({"-stats", "-db", db}, machine_.Root());
    ASSERT_EQ(stats.Code, 0) << stats.Err << stats.Out;
    std::vector<std::string> named;
    for (const std::string& line : Split(stats.Out, "\n")) {
      if (line.find("example.com") != std::string::npos) named.push_back(JoinStrings(Fields(line), " "));
    }
    const std::vector<std::string> lookups = {"example.com 1", std::string(kPersonsProbeShapedName) + " 1"};
    std::vector<std::string> want = lookups;
    if (std::string(c.action) == "block") want.insert(want.end(), lookups.begin(), lookups.end());
    std::sort(named.begin(), named.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(named, want) << stats.Out;
  }
}

// Regression: every health report of the interface (opening Enforcement,
// after a pause or resume, the support report) sends a test lookup of a
// bz-probe- name to the engine, which recorded it as the person's: a row in
// the query log, the activity list and the statistics, and with
// example.com blocked the notice "bz-probe-....example.com is blocked".
// The engine's own probes and self-test run beside it. None of Brisel's own
// lookups is recorded or announced; the person's lookup of a name shaped
// like the interface's is, as ever.
TEST_F(OwnProbesE2E, TheInterfacesTestLookupIsNeitherRecordedNorAnnounced) {
  Save("-block");
  const std::string db = Path("interface.db");
  Background engine({"-config", settings_, "-db", db, "-cache-dir", dir_ + "/cache", "-verbose", "-selftest-warn"},
                    machine_.Root(), Path("interface-engine.log"));
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_TRUE(engine.WaitForLog("system DNS now points at Brisel")) << engine.Log();
  const size_t noticesBefore = script::NoticesShown().size();
  RunningUI ui({std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel", "-verbose", "-config", settings_, "-db", db},
               machine_.Root(), Path("interface-ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  ASSERT_TRUE(Eventually([&] { return ui.Err().find("ui started") != std::string::npos; })) << ui.Err();

  // Each report's test lookup reaches the engine and is answered.
  for (int i = 0; i < 3; i++) {
    const Json report = ui.Call("Health");
    std::string answers;
    for (const Json& item : report.value("items", Json::array())) {
      if (item.value("name", "") == "The resolver answers") answers = item.value("state", "");
    }
    EXPECT_EQ(answers, "enforced") << report.dump(2);
  }
  ASSERT_TRUE(Eventually([&] { return TestLookups(engine) >= 3; })) << engine.Log();
  const size_t probes = Probes(engine);
  ASSERT_TRUE(Eventually([&] { return Probes(engine) >= probes + 2; })) << engine.Log();

  Dig(kPersonsTestLookupName);
  ASSERT_TRUE(Eventually([&] {
    engine.OrdinaryPriority();
    return ExampleRows(db).size() >= 1;
  }, 60)) << engine.Log();
  // Two polls after the person's lookup is written, every notice due is
  // shown.
  const size_t polls = count(ui.Err(), "looked for blocks");
  ASSERT_TRUE(Eventually([&] { return count(ui.Err(), "looked for blocks") >= polls + 2; })) << ui.Err();
  (void)ui.Call("Health");
  ASSERT_TRUE(Eventually([&] { return TestLookups(engine) >= 4; })) << engine.Log();
  const size_t after = count(ui.Err(), "looked for blocks");
  ASSERT_TRUE(Eventually([&] { return count(ui.Err(), "looked for blocks") >= after + 2; })) << ui.Err();
  std::vector<std::string> shown = script::NoticesShown();
  shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(noticesBefore));
  ASSERT_EQ(shown.size(), 1u) << JoinStrings(shown, "\n--\n");
  EXPECT_TRUE(shown[0].starts_with(std::string(kPersonsTestLookupName) + " is blocked\n")) << shown[0];
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();

  // The query log that the activity list, the usage views and the notices
  // read, and the statistics the dashboard shows: the person's lookup
  // alone, once among the queried and once among the blocked.
  EXPECT_EQ(ExampleRows(db), (std::vector<std::string>{std::string(kPersonsTestLookupName) + "|block"}));
  auto stats = RunSvc({"-stats", "-db", db}, machine_.Root());
  ASSERT_EQ(stats.Code, 0) << stats.Err << stats.Out;
  std::vector<std::string> named;
  for (const std::string& line : Split(stats.Out, "\n")) {
    if (line.find("example.com") != std::string::npos) named.push_back(JoinStrings(Fields(line), " "));
  }
  const std::string once = std::string(kPersonsTestLookupName) + " 1";
  EXPECT_EQ(named, (std::vector<std::string>{once, once})) << stats.Out;
}

}  // namespace
}  // namespace brisel::ui
