// The support report keeps no site names and no secrets: marker names
// planted in every place a name can enter (blocked and allowed sites, a site
// allowed for a while, a plan's site, a daily limit's site, a private list's
// address with its password and tokens, the statistics and the usage record)
// reach the real engine's log and databases, secrets and a site's name sit
// in the window's log in the forms programs print them, and not one of them
// reaches the report built from them.
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/plans.h"
#include "internal/dnstest/unbound.h"
#include "internal/health/support.h"
#include "internal/limits/limits.h"
#include "internal/netcfg/testmachine.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/fixture.h"
#include "internal/usage/store.h"

namespace brisel::health {
namespace {

// Every marker holds this, so one search finds any of them.
constexpr char kMark[] = "zqxmark";

// The password in a private list's address.
constexpr char kListPassword[] = "ListPass99";

std::string marker(std::string_view place) { return fmt::format("{}-{}.example", place, kMark); }

// The report's lines that hold a marker.
std::string linesWithMarks(const std::string& text) {
  std::string out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    if (text.substr(at, nl - at).find(kMark) != std::string::npos) out += text.substr(at, nl - at + 1);
  }
  return out;
}

TEST(Scrub, EveryFieldInTheLoggersTableIsRemoved) {
  for (std::string_view key : log::kNameFields) {
    const std::string line = log::FormatLine(log::Level::Info, "m", {{std::string(key), "bank.example"}});
    EXPECT_EQ(scrubLogLine(line).find("bank.example"), std::string::npos) << line;
  }
  const std::string list = log::FormatLine(log::Level::Info, "websites allowed for a while",
                                           {{"sites", std::vector<std::string>{"a.example", "b.example"}}});
  EXPECT_TRUE(scrubLogLine(list).ends_with(" sites=(removed)")) << scrubLogLine(list);
}

class SupportNames : public uiapi::ApiTest {
 protected:
  // Settings for an engine on its own port and upstream, with a marker in
  // every list that takes a site.
  config::Config planted(uint16_t port, const std::string& upstream) {
    config::Config c;
    EXPECT_TRUE(svc::testing::SaveEngineSettings(machine_.Root(), settings_, port, upstream, &c));
    c.Filtering.Block = {marker("rule")};
    c.Filtering.Allow = {marker("allow")};
    c.Filtering.AllowFor = {config::TimedAllow{marker("timed"), Time::Now() + Hour}};
    config::Plan p;
    p.ID = "evening";
    p.Name = "Evening";
    p.On = true;
    p.When = "always";
    p.Sites = {marker("plan")};
    c.Plans = {p};
    config::TimeLimit l;
    l.Site = marker("limit");
    l.Weekdays = l.Weekend = 1;
    c.Limits.Enabled = true;
    c.Limits.Rules = {l};
    // A private list whose address carries a password and tokens; it
    // cannot be fetched, so the engine's log names it.
    c.Filtering.CustomLists = {{"https://ana:" + std::string(kListPassword) + "@" + marker("list") +
                                    "/private.txt?token=LISTTOKEN42&api_key=K77",
                                "domains", ""}};
    return c;
  }
  // A daily limit used up today, and a visit in the usage record.
  void plantRecords(const std::string& ui_dir) {
    limits::Ledger today;
    today.Roll(Time::Now());
    today.Used["site:" + marker("limit")] = 5 * 60 * 1000;
    ASSERT_TRUE(limits::Write(DirName(settings_), today));
    auto db = usage::Store::Open(JoinPath(ui_dir, "usage.db"), false);
    ASSERT_TRUE(db) << db.error().Message();
    const Time hour = Time::Unix(Time::Now().UnixSeconds() / 3600 * 3600);
    ASSERT_TRUE((*db)->Add(Context::Background(), {{{hour, std::string(usage::kSite), marker("usage")}, {60000, 1}}}));
    ASSERT_TRUE((*db)->Close());
  }
};

TEST_F(SupportNames, NoPlantedNameReachesTheReport) {
  testsupport::TempDir dir;
  netcfg::testing::TinyDNS upstream(0);
  const uint16_t port = dnstest::FreePort();
  Store(planted(port, "127.0.0.1:" + std::to_string(upstream.Port())));
  plantRecords(dir.Dir());
  const std::vector<std::string> looked = {marker("rule"),  marker("allow"), marker("timed"),
                                           marker("plan"),  marker("limit"), marker("stats")};
  {
    svc::testing::Background engine({"-config", settings_, "-db", Api().DatabasePath(), "-cache-dir",
                                     dir.Dir() + "/cache", "-verbose"},
                                    machine_.Root(), dir.Dir() + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    for (const std::string& name : looked) dnstest::DigStatus(port, name);
    // The names did reach the engine's log: the lookups it judged, and the
    // site allowed for a while under its list key.
    EXPECT_TRUE(testsupport::Eventually([&] { return engine.Log().find("host=" + marker("plan")) != std::string::npos; }))
        << engine.Log();
    EXPECT_NE(engine.Log().find("sites=" + marker("timed")), std::string::npos) << engine.Log();
    // The list's failed fetch is logged with its address, which names the
    // site, but never with the password or tokens that address carries.
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return engine.Log().find(marker("list") + "/private.txt") != std::string::npos; }))
        << "the list's failed fetch was not logged with its address:\n" << engine.Log();
    for (const char* secret : {kListPassword, "LISTTOKEN42", "K77"}) {
      EXPECT_EQ(engine.Log().find(secret), std::string::npos) << secret << " in the engine's log";
    }
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
    // Where the service keeps its log.
    ASSERT_TRUE(WriteFileAtomic(JoinPath(DirName(settings_), "brisel.log"), engine.Log()));
  }
  // The window's log, with a site's name and secrets in values of every
  // kind of key.
  const std::vector<log::Field> carried = {
      {"err", "SSL: no alternative certificate subject name matches target host name '" + marker("cert") + "'"},
      {"detail", "Password: " + std::string(kMark) + "1 pwd=" + kMark + "2 api_key=" + kMark + "3 otp=" + kMark + "4"},
      {"header", "Authorization: Bearer " + std::string(kMark) + "5"},
      {"cookie", "Cookie: sid=" + std::string(kMark) + "6"},
      {"body", R"({"password":")" + std::string(kMark) + R"(7"})"},
  };
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir.Dir(), "brisel-ui.log"),
                              log::FormatLine(log::Level::Info, "notified", {{"domain", marker("window")}}) + "\n" +
                                  log::FormatLine(log::Level::Warn, "held", carried) + "\n" +
                                  log::FormatLine(log::Level::Info, "web filter listening", {{"exceptions", 24}}) + "\n"));

  const std::string text =
      supportReport(Api(), Context::Background(), {.Version = "1", .UserDataDir = dir.Dir()}, Time::Now());
  EXPECT_NE(text.find("\r\nService log ("), std::string::npos);
  EXPECT_NE(text.find("\r\nWindow log ("), std::string::npos);
  EXPECT_EQ(linesWithMarks(text), "") << "the report holds a planted name or secret";
  for (const char* secret : {kListPassword, "LISTTOKEN42", "K77"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("https://(removed)"), std::string::npos) << text;
  EXPECT_NE(text.find(" exceptions=24"), std::string::npos) << "a count stays";
}

}  // namespace
}  // namespace brisel::health
