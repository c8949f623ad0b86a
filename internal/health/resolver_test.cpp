// The "Name resolution" findings: the engine's service states, the adapters
// as the simulated machine has them, a live test lookup to the real engine
// in the foreground on a high port (then stopped), the forwarding words
// with the fallback record, filtering, and the lists cache's freshness (one
// the engine's -refresh wrote from a local list, and fixture records).
#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/config/schedules.h"
#include "internal/dnstest/unbound.h"
#include "internal/health/checks.h"
#include "internal/lists/cache_state.h"
#include "internal/netcfg/testmachine.h"
#include "internal/providers/providers.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/fixture.h"

namespace brisel::health {
namespace {

using svc::testing::Background;
using svc::testing::RunSvc;

// The fields a case table compares.
struct Want {
  std::string_view state;
  std::string detail, fix, go;
};
void ExpectItem(const HealthItem& got, const Want& w, const std::string& name) {
  EXPECT_EQ(got.State, w.state) << name;
  EXPECT_EQ(got.Detail, w.detail) << name;
  EXPECT_EQ(got.Fix, w.fix) << name;
  EXPECT_EQ(got.Go, w.go) << name;
}

TEST(EngineFinding, FromTheServiceState) {
  auto svc = [](std::string state, bool installed, uint32_t pid = 0) {
    uiapi::ServiceInfo s;
    s.State = std::move(state);
    s.Installed = installed;
    s.Pid = pid;
    return s;
  };
  const std::string start = "Start it from the dashboard, or run: brisel-svc -service start";
  struct Case {
    const char* name;
    uiapi::ServiceInfo s;
    Want want;
  } cases[] = {
      {"missing", svc("not installed", false),
       {kGap, "not installed as a Windows service, so nothing runs at startup",
        "Run elevated: brisel-svc -service install && brisel-svc -service start", ""}},
      {"manager not asked", svc("unknown", false),
       {kGap, "not installed as a Windows service, so nothing runs at startup",
        "Run elevated: brisel-svc -service install && brisel-svc -service start", ""}},
      {"starting", svc("starting", true),
       {kUnknown, "installed and still starting; it loads several million domains before it answers",
        "Give it a few seconds \u2014 this checks itself again.", ""}},
      {"running", svc("running", true, 4242), {kEnforced, "running as a Windows service (process 4242)", "", ""}},
      {"paused", svc("paused", true), {kGap, "installed but paused, so nothing is being filtered", start, "dashboard"}},
      {"stopped", svc("stopped", true), {kGap, "installed but stopped, so nothing is being filtered", start, "dashboard"}},
  };
  for (const Case& c : cases) ExpectItem(engineItem(c.s), c.want, c.name);
}

class TakeoverAdapters : public uiapi::ApiTest {
 protected:
  // "Office LAN" with these DNS servers.
  void Lan(std::vector<std::string> v4, std::vector<std::string> v6) {
    auto lan = netcfg::testing::AdapterByGUID(netcfg::testing::kStaticGUID);
    lan.static_v4 = std::move(v4);
    lan.static_v6 = std::move(v6);
    ASSERT_TRUE(platform::script::PutAdapter(lan));
  }
};

TEST_F(TakeoverAdapters, ThisMachinesResolver) {
  ASSERT_TRUE(netcfg::testing::SetUpMachine());
  // Ethernet asks DHCP's 10.1.2.1 unless it is given servers: point it at
  // loopback so the LAN adapter alone decides each case.
  auto eth = netcfg::testing::AdapterByGUID(netcfg::testing::kDhcpGUID);
  eth.static_v4 = {"127.0.0.1"};
  eth.static_v6 = {"::1"};
  ASSERT_TRUE(platform::script::PutAdapter(eth));
  config::Config on = config::Default();
  on.SystemDNS.Apply = true;
  const std::string retake = "Restart the engine so it takes the adapters back.";
  struct Case {
    const char* name;
    std::vector<std::string> v4, v6;
    bool apply;
    Want want;
  } cases[] = {
      {"takeover switched off", {"127.0.0.1"}, {"::1"}, false,
       {kGap, "Brisel is not this machine's resolver, so nothing reaching the network is filtered by it",
        "Turn on \u201cMake Brisel this machine's resolver\u201d under Settings, in Name resolution, then restart the "
        "engine.",
        "settings:resolver"}},
      {"both families", {"127.0.0.1"}, {"::1"}, true,
       {kEnforced, "every adapter that is up points at Brisel, on both IPv4 and IPv6", "", ""}},
      {"no IPv6 servers at all", {"127.0.0.1", "192.168.1.1"}, {}, true,
       {kEnforced, "every adapter that is up points at Brisel, on both IPv4 and IPv6", "", ""}},
      {"IPv6 not covered", {"127.0.0.1"}, {"2001:db8::53"}, true,
       {kGap, "IPv4 points at Brisel but IPv6 does not, and Windows prefers IPv6 wherever it has connectivity", retake,
        ""}},
      {"handed back", {"192.0.2.53"}, {"2001:db8::53"}, true,
       {kGap,
        "the adapters do not point at Brisel, so nothing is being filtered \u2014 the failsafe hands DNS back when the "
        "resolver stops answering",
        retake, ""}},
  };
  for (const Case& c : cases) {
    Lan(c.v4, c.v6);
    config::Config s = on;
    s.SystemDNS.Apply = c.apply;
    ExpectItem(takeoverItem(s), c.want, c.name);
  }
  ASSERT_TRUE(platform::script::FailWith("GetAdaptersAddresses", 8));
  HealthItem unread = takeoverItem(on);
  EXPECT_EQ(unread.State, kUnknown);
  EXPECT_TRUE(unread.Detail.starts_with("the network adapters could not be read: ")) << unread.Detail;
}

// The real engine (-apply-dns) answers on a high port that the simulated DNS
// client is scripted to ask and takes the adapters over; stopped, it hands
// them back and leaves the "did not answer" gap.
class Lookup : public uiapi::ApiTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "taking over adapters needs an elevated (root) test run";
    ASSERT_TRUE(netcfg::testing::SetUpMachine());
    port_ = dnstest::FreePort();
    ASSERT_TRUE(platform::script::SetDnsClientPort(port_));
    const std::string up = "127.0.0.1:" + std::to_string(upstream_.Port());
    auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                         "-bootstrap", up, "-no-fallback", "-timeout", "300ms", "-groups", "", "-apply-dns"},
                        machine_.Root());
    ASSERT_EQ(saved.Code, 0) << saved.Err << saved.Out;
  }
  netcfg::testing::TinyDNS upstream_{0};
  testsupport::TempDir dir_;
  uint16_t port_ = 0;
};

TEST_F(Lookup, AnswersThenNotAfterTheEngineStops) {
  const config::Config c = Stored();
  {
    Background engine({"-config", settings_, "-cache-dir", dir_.Dir() + "/cache"}, machine_.Root(),
                      dir_.Dir() + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    ExpectItem(answerItem(Context::Background(), c, false), {kEnforced, "127.0.0.1 answered a test lookup", "", ""},
               "running");
    // The engine took the adapters over.
    EXPECT_TRUE(testsupport::Eventually([&] { return takeoverItem(c).State == kEnforced; })) << engine.Log();
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  }
  // Stopping handed DNS back.
  EXPECT_TRUE(takeoverItem(c).Detail.starts_with("the adapters do not point at Brisel")) << takeoverItem(c).Detail;
  HealthItem gone = answerItem(Context::Background(), c, false);
  EXPECT_EQ(gone.State, kGap);
  EXPECT_TRUE(gone.Detail.starts_with("127.0.0.1 did not answer a test lookup: probing 127.0.0.1:")) << gone.Detail;
  EXPECT_EQ(gone.Fix, "Restart the engine. If the port is taken, brisel-svc -show-dns says what has it.");
  ExpectItem(answerItem(Context::Background(), c, true),
             {kUnknown, "127.0.0.1 is not answering yet; the engine is still starting",
              "Give it a few seconds \u2014 this checks itself again.", ""},
             "starting");
  config::Config named = c;
  named.Listener.Address = "localhost";
  ExpectItem(answerItem(Context::Background(), named, false),
             {kUnknown, "listener.address \"localhost\" is not an address", "", ""}, "a name, not an address");
}

TEST(Encryption, FallbackRecordAndUpstream) {
  const Time now = Time::UTC(2026, 12, 15, 9, 0);
  const providers::Provider cf = providers::ByID("cloudflare").value();
  const std::string alt = cf.AlternateProvider().value().Name;
  auto up = [](std::string provider, std::string transport, std::string custom = {}) {
    config::Config c = config::Default();
    c.Upstream.Provider = std::move(provider);
    c.Upstream.Transport = std::move(transport);
    c.Upstream.Custom = std::move(custom);
    return c;
  };
  config::Config noFallback = up("cloudflare", "dot");
  noFallback.Upstream.NoFallback = true;
  config::Config locked = up("cloudflare", "doh");
  locked.Egress.Enabled = true;
  config::DNSFallback both{now - Minute * 2, "Quad9", now - Minute * 14};
  config::DNSFallback alternate{now - Minute * 2, "Quad9", {}};
  config::DNSFallback old{now - Minute * 16, "Quad9", now - Minute * 16};
  const std::string go = "settings:advanced";
  struct Case {
    const char* name;
    config::DNSFallback f;
    config::Config c;
    Want want;
  } cases[] = {
      {"plain to a provider is off", {}, up("cloudflare", "plain"),
       {kOff, "lookups go to " + cf.Name + " as plain DNS, which this network can read and change",
        "Choose DNS over HTTPS under Settings, in Advanced.", go}},
      {"plain 14 min ago wins over an alternate 2 min ago", both, up("cloudflare", "doh"),
       {kGap,
        "lookups went out as plain DNS 14 minutes ago: this network is blocking encrypted DNS, so it can read them and "
        "answer for any site",
        "Use a network you trust, or a VPN, for anything that matters. Brisel goes back to encrypted DNS by itself as "
        "soon as it can.",
        go}},
      {"alternate 2 min ago", alternate, up("cloudflare", "doh"),
       {kEnforced, cf.Name + " could not be reached 2 minutes ago, so lookups went to Quad9 instead, still encrypted",
        "", go}},
      {"no fallback", {}, noFallback,
       {kEnforced,
        "lookups go to " + cf.Name + " over DNS over TLS, with no fallback: if it cannot be reached, nothing resolves "
        "until the failsafe hands DNS back to this network",
        "", go}},
      {"an empty transport is DNS over HTTPS, 16-minute-old fallbacks forgotten", old, up("cloudflare", ""),
       {kEnforced,
        "lookups go to " + cf.Name + " over DNS over HTTPS; if it cannot be reached, to " + alt +
            ", still encrypted, and only then as plain DNS",
        "", go}},
      {"egress lockdown drops the alternate", {}, locked,
       {kEnforced, "lookups go to " + cf.Name + " over DNS over HTTPS", "", go}},
      // A custom address decides the transport, whatever upstream.transport says.
      {"a custom plain upstream", {}, up("cloudflare", "plain", "192.0.2.1:53"),
       {kOff, "lookups go to 192.0.2.1:53 as plain DNS, which this network can read and change",
        "Choose DNS over HTTPS under Settings, in Advanced.", go}},
      {"a custom plain upstream with the transport left at DNS over HTTPS", {}, up("cloudflare", "doh", "127.0.0.1:5300"),
       {kOff, "lookups go to 127.0.0.1:5300 as plain DNS, which this network can read and change",
        "Choose DNS over HTTPS under Settings, in Advanced.", go}},
      {"a custom udp:// upstream", {}, up("cloudflare", "", "udp://192.0.2.1"),
       {kOff, "lookups go to udp://192.0.2.1 as plain DNS, which this network can read and change",
        "Choose DNS over HTTPS under Settings, in Advanced.", go}},
      {"a custom DNS-over-TLS upstream with the transport left at plain", {}, up("cloudflare", "plain", "tls://dns.example"),
       {kEnforced, "lookups go to tls://dns.example over DNS over TLS", "", go}},
      {"an unknown provider by its id", {}, up("nobody", "dot"),
       {kEnforced, "lookups go to nobody over DNS over TLS", "", go}},
  };
  for (const Case& c : cases) ExpectItem(encryptionItem(c.f, now, c.c), c.want, c.name);
}

TEST(FilteringFinding, OffPausedOn) {
  const Time now = Time::UTC(2026, 12, 15, 9, 0);
  config::Config on = config::Default();
  on.Filtering.Groups = {"ads", "tracking", "security"};
  config::Config off = on;
  off.Filtering.Enabled = false;
  config::Config paused = on;
  paused.Filtering.PauseUntil = now + Minute * 15 - Second;
  config::Config over = on;
  over.Filtering.PauseUntil = now - Second;
  struct Case {
    const char* name;
    config::Config c;
    Want want;
  } cases[] = {
      {"off", off,
       {kOff, "switched off, so Brisel resolves everything it is asked", "Turn filtering on under Websites.",
        "websites:lists"}},
      {"paused", paused, {kGap, "paused, with 14m59s left", "Resume it from the dashboard.", "dashboard"}},
      {"a pause that ended", over, {kEnforced, "on, with 3 blocklist group(s) enabled", "", ""}},
  };
  for (const Case& c : cases) ExpectItem(filteringItem(c.c, now), c.want, c.name);
}

// A lists cache of the lists the settings use, each fetched `age` ago; the
// security lists last changed `unchanged` ago (never when zero).
class Cache : public testsupport::TempDirTest {
 protected:
  void Write(const config::Config& c, Duration age, Duration unchanged, Time now) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const std::string& id : config::ListsInUse(c)) {
      Json meta{{"fetched_at", (now - age).RFC3339()}, {"url", "https://lists.example/" + id}, {"count", 1},
                {"normalizer", 1}, {"sum", ""}};
      auto src = lists::SourceByID(id);
      if (src && src->GroupID == "security" && unchanged > Duration()) meta["changed_at"] = (now - unchanged).RFC3339();
      ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + id + ".meta.json", meta.dump()));
    }
  }
  int SecurityLists(const config::Config& c) {
    int n = 0;
    for (const std::string& id : config::ListsInUse(c)) {
      auto src = lists::SourceByID(id);
      n += src && src->GroupID == "security";
    }
    return n;
  }
};

TEST_F(Cache, Blocklists) {
  const Time now = Time::Now();
  config::Config c = config::Default();
  const size_t n = config::ListsInUse(c).size();
  ASSERT_GE(SecurityLists(c), 2);
  config::Config twelve = c;
  twelve.Filtering.RefreshInterval = Hour * 12;
  config::Config never = c;
  never.Filtering.RefreshInterval = -Hour;
  const std::string later = "The engine re-checks every 8h0m0s, so the list providers are probably unreachable "
                            "\u2014 the service log says which.";
  struct Case {
    const char* name;
    config::Config c;
    Duration age, unchanged;
    Want want;
  } cases[] = {
      {"refresh of 12 h: 41 h old is current", twelve, Hour * 41, {},
       {kEnforced, fmt::format("{} list(s) cached and current; re-checked every 12h0m0s", n), "", ""}},
      {"refresh of 12 h: 43 h old is past the 42 h limit", twelve, Hour * 43, {},
       {kGap,
        fmt::format("{} of {} list(s) are later than the refresh cycle should ever leave them; oldest fetched 43 hours "
                    "ago",
                    n, n),
        "The engine re-checks every 12h0m0s, so the list providers are probably unreachable \u2014 the service log "
        "says which.",
        ""}},
      {"a year old with refresh off", never, Hour * 24 * 365, {},
       {kOff, fmt::format("{} list(s) cached, oldest fetched 365 days ago; automatic refresh is off", n),
        "Turn it back on under Settings, in Advanced, under Blocklist updates.", "settings:advanced"}},
      {"security lists unchanged for 8 days", c, Hour, Hour * 24 * 8,
       {kGap,
        "none of the malware and scam lists has had anything new in over 7 days; the most recent changed 8 days ago",
        "They are downloaded on time, so it is their publishers that have stopped. A newer version of Brisel may use "
        "other lists; check for an update.",
        ""}},
  };
  for (const Case& k : cases) {
    Write(k.c, k.age, k.unchanged, now);
    ExpectItem(listsItem(dir_, k.c, now), k.want, k.name);
  }
  // Stale lists whose security content also stopped: still the stale gap,
  // with the clause about the unchanged lists appended.
  Write(c, Hour * 40, Hour * 24 * 8, now);
  HealthItem both = listsItem(dir_, c, now);
  EXPECT_EQ(both.State, kGap);
  EXPECT_EQ(both.Fix, later);
  EXPECT_NE(both.Detail.find(fmt::format("oldest fetched 40 hours ago; {0} of the {0} malware and scam lists have had "
                                         "nothing new in over 7 days (",
                                         SecurityLists(c))),
            std::string::npos)
      << both.Detail;
  std::filesystem::remove_all(dir_);
  ExpectItem(listsItem(dir_, c, now),
             {kGap, "no downloaded lists are cached yet", "Start the engine, or run: brisel-svc -refresh -measure", ""},
             "empty");
  HealthItem lost = listsItem(Fail(Errorf("no home")), c, now);
  EXPECT_EQ(lost.Detail, "the list cache could not be located: no home");
}

// The lists cache as the engine's own refresh writes it, from a local list.
class EngineCache : public uiapi::ApiTest {};

TEST_F(EngineCache, RefreshedListsAreCurrent) {
  testsupport::TempDir dir;
  const std::string list = dir.Dir() + "/mine.txt";
  ASSERT_TRUE(WriteFileAtomic(list, "blocked.example\nalso-blocked.example\n"));
  config::Config c = config::Default();
  c.Filtering.Groups = config::NullableList<std::string>::Empty();
  c.Filtering.CustomLists = {config::CustomList{list, "domains", "Mine"}};
  Store(c);
  const std::string cache = dir.Dir() + "/cache";
  EXPECT_EQ(listsItem(cache, c, Time::Now()).Detail, "no downloaded lists are cached yet");
  auto r = RunSvc({"-config", settings_, "-cache-dir", cache, "-refresh", "-measure"}, machine_.Root());
  ASSERT_EQ(r.Code, 0) << r.Err << r.Out;
  ExpectItem(listsItem(cache, c, Time::Now()),
             {kEnforced, "1 list(s) cached and current; re-checked every 8h0m0s", "", ""}, "refreshed");
}

// A list the engine could not download: while the engine runs, the finding
// gives the download's own error and what helps, not "start the engine".
TEST_F(EngineCache, AListThatCouldNotBeDownloadedSaysWhy) {
  testsupport::TempDir dir;
  config::Config c = config::Default();
  c.Filtering.Groups = config::NullableList<std::string>::Empty();
  const std::string url = fmt::format("http://127.0.0.1:{}/list.txt", testsupport::ReservedPort());
  c.Filtering.CustomLists = {config::CustomList{url, "domains", "Mine"}};
  Store(c);
  const std::string cache = dir.Dir() + "/cache";
  const std::string stopped = "Start the engine, or run: brisel-svc -refresh -measure";
  ExpectItem(listsItem(cache, c, Time::Now()), {kGap, "no downloaded lists are cached yet", stopped, ""}, "engine stopped");
  ExpectItem(listsItem(cache, c, Time::Now(), true),
             {kGap, "no downloaded lists are cached yet; the engine is still downloading them",
              "Give it a minute. If this stays, the service log says what holds them up.", ""},
             "engine running, nothing tried yet");

  RunSvc({"-config", settings_, "-cache-dir", cache, "-refresh", "-measure"}, machine_.Root());
  const HealthItem failed = listsItem(cache, c, Time::Now(), true);
  EXPECT_EQ(failed.State, kGap);
  EXPECT_TRUE(failed.Detail.starts_with("no downloaded lists are cached yet: the last download failed (fetching "))
      << failed.Detail;
  EXPECT_EQ(failed.Fix,
            "Check that this PC is online, for example by opening a website. The engine tries again by itself, and "
            "at once when it restarts.");
  EXPECT_EQ(listsItem(cache, c, Time::Now()).Fix, stopped) << "a stopped engine still has to be started";
}

}  // namespace
}  // namespace brisel::health
