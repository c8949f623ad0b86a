// The whole DNS filter on loopback: a settings file read by the settings
// package, a list file loaded through the list loader into the filter
// engine, the query handler on the engine's resolver, a real unbound as the
// upstream, the statistics database as the recorder, and dig as the client
// over UDP and TCP.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/schedules.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/filter/engine.h"
#include "internal/handler/handler.h"
#include "internal/filter/loader.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/resolver/resolver.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel {
namespace {

// What dig printed: the status, and the answer and authority lines as
// "name TYPE data" (TTL and class left out).
struct Dug {
  std::string status;
  std::vector<std::string> answer, authority;
  std::string raw;
};

Dug Dig(uint16_t port, const std::string& name, const std::string& type, bool tcp) {
  std::vector<std::string> argv = {"dig",      "@127.0.0.1", "-p",       std::to_string(port),
                                   name,       type,         "+tries=1", "+time=5",
                                   "+noall",   "+comments",  "+answer",  "+authority"};
  if (tcp) argv.push_back("+tcp");
  int st = 0;
  Dug d;
  d.raw = dnstest::RunCommand(argv, &st);
  for (const std::string& line : Split(d.raw, "\n")) {
    if (auto at = line.find("status: "); at != std::string::npos) {
      d.status = line.substr(at + 8, line.find(',', at) - at - 8);
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    auto f = Fields(line);
    if (f.size() < 5) continue;
    std::string rr = f[0] + " " + f[3];
    for (size_t i = 4; i < f.size(); i++) rr += " " + f[i];
    (f[3] == "SOA" ? d.authority : d.answer).push_back(rr);
  }
  return d;
}

class FilterE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("BRISEL_SIM_ROOT", (dir_ + "/machine").c_str(), 1), 0);

    // The upstream: a real unbound with the answers of the outside world.
    dnstest::UnboundOptions uo;
    uo.local_data = {
        "ok.example.com. 300 IN A 192.0.2.10",
        "blocked.example.org. 300 IN A 192.0.2.11",
        "forcesafesearch.google.com. 300 IN A 216.239.38.120",
        "rebind.example.net. 300 IN A 192.168.7.7",
    };
    auto u = dnstest::Unbound::Start(uo);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    upstream_ = std::move(*u);

    // A list file in domains format, and, when the shared data is beside
    // the repository, the real 238k-name blocklist as a second list.
    list_ = dir_ + "/e2e-list.txt";
    ASSERT_TRUE(WriteFileAtomic(list_, "# test list\nblocked.example.org\nads.example.net\n"));
    bigList_ = std::string(BRISEL_SOURCE_DIR) + "/../shared/data/blocked-domains.txt";
    if (!FileExists(bigList_)) bigList_.clear();

    // The settings file, written and read back by the settings package.
    config::Config c = config::Default();
    c.Filtering.Groups = config::NullableList<std::string>::Empty();
    c.Filtering.CustomLists = {{list_, "domains", "E2E list"}};
    if (!bigList_.empty()) c.Filtering.CustomLists.push_back({bigList_, "domains", "Big list"});
    c.Filtering.BlockMode = "nxdomain";
    c.SafeSearch.Enabled = true;
    c.SafeSearch.YouTube = "off";
    c.Statistics.Enabled = true;
    c.Statistics.QueryLog = true;
    settings_ = dir_ + "/settings.json";
    auto saved = config::Save(settings_, c);
    ASSERT_TRUE(saved.has_value()) << saved.error().Message();
    ASSERT_TRUE(config::Load(settings_, &cfg_).has_value());

    // The filter: the settings' lists through the loader into the engine.
    auto fetcher = download::NewFetcher(dir_ + "/cache");
    ASSERT_TRUE(fetcher.has_value()) << fetcher.error().Message();
    filter::Loader loader(*fetcher);
    auto loaded = loader.Load(Context::Background(), cfg_.Filtering.Groups,
                              cfg_.Sources(), false, false, {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    ASSERT_TRUE(loaded->Failures.empty()) << loaded->Failures[0].Err.Message();
    auto engine = std::make_shared<filter::Engine>();
    ASSERT_TRUE(engine->Load(loaded->Bundles).has_value());
    engine->LoadUser(cfg_.Filtering.Block, cfg_.Filtering.AllowNow(Time::Now()));

    // The statistics database.
    dbPath_ = dir_ + "/brisel.db";
    auto st = store::Store::Open({.Path = dbPath_});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    store_ = std::shared_ptr<store::Store>(std::move(*st));

    // The handler with the settings' policy.
    handler::HandlerConfig hc;
    hc.Engine = engine;
    hc.Recorder = store_;
    auto policy = std::make_shared<handler::Policy>();
    policy->Mode = cfg_.Filtering.BlockMode;
    auto ss = config::SafeSearchTable(cfg_);
    ASSERT_TRUE(ss.has_value());
    policy->SafeSearch = *ss;
    auto sched = config::ScheduleTable(cfg_);
    ASSERT_TRUE(sched.has_value());
    policy->Schedule = std::make_shared<const schedule::Table>(std::move(*sched));
    policy->AllowRebinding = cfg_.FakeSite.AllowRebinding;
    hc.Policy = std::move(policy);
    handler_ = handler::NewHandler(std::move(hc));

    // The engine's resolver on a high loopback port, forwarding to unbound.
    resolver::Config rc;
    rc.Provider.ID = "custom";
    rc.Provider.Name = "Custom";
    rc.Upstream = upstream_->PlainAddr();
    rc.Bootstrap = {upstream_->PlainAddr()};
    rc.Listen = "127.0.0.1";
    rc.Timeout = Second * 3;
    rc.NoFallback = true;
    rc.Handler = handler_->ProxyHandler();
    // A port found free may be taken by a test running beside this one
    // before the resolver binds it: try another.
    Status started = Fail(Errorf("no port tried"));
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
      rc.Port = dnstest::FreePort();
      auto r = resolver::New(rc);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      resolver_ = std::move(*r);
      started = resolver_->Start(Context::Background());
    }
    ASSERT_TRUE(started) << started.error().Message();
    port_ = rc.Port;
  }

  void TearDown() override {
    if (resolver_) (void)resolver_->Stop(Context::WithTimeout(Context::Background(), Second * 5));
    if (store_) (void)store_->Close();
    upstream_.reset();
    unsetenv("BRISEL_SIM_ROOT");
  }

  std::string list_, bigList_, settings_, dbPath_;
  config::Config cfg_;
  std::unique_ptr<dnstest::Unbound> upstream_;
  std::shared_ptr<store::Store> store_;
  std::unique_ptr<handler::Handler> handler_;
  std::unique_ptr<resolver::Resolver> resolver_;
  uint16_t port_ = 0;
};

using V = std::vector<std::string>;
const std::string kSOA = "SOA localhost. brisel.invalid. 1 10 10 10 10";

TEST_F(FilterE2E, DigOverUDPAndTCP) {
  struct Case {
    std::string name;
    std::string mode;  // set before the query; empty keeps the current one
    std::string qname, qtype;
    Dug want;
  };
  const std::vector<Case> cases = {
      {"allowed name forwarded", "", "ok.example.com", "A",
       {"NOERROR", {"ok.example.com. A 192.0.2.10"}, {}, ""}},
      {"blocked, nxdomain", "nxdomain", "blocked.example.org", "A",
       {"NXDOMAIN", {}, {"blocked.example.org. " + kSOA}, ""}},
      {"blocked subdomain, nxdomain", "nxdomain", "www.ads.example.net", "AAAA",
       {"NXDOMAIN", {}, {"www.ads.example.net. " + kSOA}, ""}},
      {"blocked, zeroip A", "zeroip", "blocked.example.org", "A",
       {"NOERROR", {"blocked.example.org. A 0.0.0.0"}, {}, ""}},
      {"blocked, zeroip AAAA", "zeroip", "blocked.example.org", "AAAA",
       {"NOERROR", {"blocked.example.org. AAAA ::"}, {}, ""}},
      {"blocked, nodata", "nodata", "blocked.example.org", "A",
       {"NOERROR", {}, {"blocked.example.org. " + kSOA}, ""}},
      {"blocked, refused", "refused", "blocked.example.org", "A", {"REFUSED", {}, {}, ""}},
      {"the canary in refused mode is NXDOMAIN", "refused", "use-application-dns.net", "A",
       {"NXDOMAIN", {}, {"use-application-dns.net. " + kSOA}, ""}},
      {"the canary in zeroip mode is NXDOMAIN", "zeroip", "use-application-dns.net", "A",
       {"NXDOMAIN", {}, {"use-application-dns.net. " + kSOA}, ""}},
      {"safe search rewrite", "nxdomain", "www.google.de", "A",
       {"NOERROR", {"www.google.de. A 216.239.38.120"}, {}, ""}},
      {"rebinding answer blocked", "nxdomain", "rebind.example.net", "A",
       {"NXDOMAIN", {}, {"rebind.example.net. " + kSOA}, ""}},
  };
  int queries = 0;
  for (bool tcp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (tcp ? " (tcp)" : " (udp)"));
      if (!c.mode.empty()) handler_->Update([&](handler::Policy& pol) { pol.Mode = c.mode; });
      Dug got = Dig(port_, c.qname, c.qtype, tcp);
      queries++;
      EXPECT_EQ(got.status, c.want.status) << got.raw;
      EXPECT_EQ(got.answer, c.want.answer) << got.raw;
      EXPECT_EQ(got.authority, c.want.authority) << got.raw;
    }
  }
  if (!bigList_.empty()) {
    // A name from the real blocklist (its first line).
    std::ifstream in(bigList_);
    std::string first;
    std::getline(in, first);
    handler_->Update([&](handler::Policy& pol) { pol.Mode = "nxdomain"; });
    Dug got = Dig(port_, first, "A", false);
    queries++;
    EXPECT_EQ(got.status, "NXDOMAIN") << got.raw;
  }

  // Every decision reached the statistics database.
  store_->Flush();
  auto ro = store::Store::Open({.Path = dbPath_, .ReadOnly = true});
  ASSERT_TRUE(ro.has_value()) << ro.error().Message();
  store::TotalCounts totals;
  ASSERT_TRUE((*ro)->Totals(Context::Background(), &totals).has_value());
  EXPECT_EQ(totals.Total, static_cast<uint64_t>(queries));
  auto lists = (*ro)->TopLists(Context::Background(), Hour, 10);
  ASSERT_TRUE(lists.has_value());
  auto count = [&](const std::string& name) -> int64_t {
    for (const auto& l : *lists) {
      if (l.List == name) return l.Count;
    }
    return 0;
  };
  EXPECT_EQ(count("E2E list"), 12);  // 6 blocked queries a transport
  EXPECT_EQ(count("DNS rebinding protection"), 2);
  EXPECT_EQ(count("Browser DoH resolvers"), 4);
  if (!bigList_.empty()) {
    EXPECT_EQ(count("Big list"), 1);
  }

  auto raw = store::sqlite::Conn::Open(store::sqlite::FileURI(dbPath_, "mode=ro"),
                                       {.read_only = true});
  ASSERT_TRUE(raw.has_value());
  struct Row {
    std::string sql;
    int64_t want;
  };
  const Row rows[] = {
      {"SELECT count(*) FROM queries WHERE domain = 'ok.example.com' AND action = 'none' "
       "AND client = '127.0.0.1'",
       2},
      {"SELECT count(*) FROM queries WHERE domain = 'www.google.de' AND action = 'none'", 2},
      // Repeated blocks from one client within a minute fold into one row.
      {"SELECT sum(1 + repeats) FROM queries WHERE domain = 'rebind.example.net' AND "
       "list_id = 312 "
       "AND rule = 'a public name answering with 192.168.7.7, an address on this network'",
       2},
      {"SELECT sum(1 + repeats) FROM queries WHERE domain = 'use-application-dns.net' AND "
       "list_id = 300",
       4},
      {"SELECT sum(1 + repeats) FROM queries WHERE domain = 'blocked.example.org' AND "
       "action = 'block' AND list = 'E2E list' AND rule = '||blocked.example.org^'",
       10},
      {"SELECT sum(1 + repeats) FROM queries WHERE qtype = 28 AND domain = 'www.ads.example.net'",
       2},
      {"SELECT count(*) FROM queries WHERE domain = 'use-application-dns.net'", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sql);
    auto q = (*raw)->Prepare(r.sql);
    ASSERT_TRUE(q.has_value()) << q.error().Message();
    auto step = (*q)->Step();
    ASSERT_TRUE(step.has_value() && *step);
    EXPECT_EQ((*q)->Int(0), r.want);
  }
}

}  // namespace
}  // namespace brisel
