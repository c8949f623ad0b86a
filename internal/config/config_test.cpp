#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/lists/lists.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

// The record read from a JSON text over the defaults, as the loader does.
Result<Config> decode(std::string_view text) {
  Config c = Default();
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  if (auto st = FromJSON(*j, &c); !st) return Fail(st.error());
  return c;
}

std::string encode(const Config& c) {
  auto text = Encode(c);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

Time at(int64_t unix_sec, int64_t nsec = 0) { return Time::Unix(unix_sec, nsec); }

TEST(Default, WrittenFileShowsDefaultsInOrder) {
  const std::string want = R"({
  "version": 1,
  "upstream": {
    "provider": "cloudflare",
    "transport": "doh",
    "timeout": "5s"
  },
  "listener": {
    "address": "127.0.0.1",
    "port": 53,
    "cache_size_bytes": 4194304
  },
  "filtering": {
    "enabled": true,
    "groups": [
      "ads",
      "tracking",
      "security"
    ],
    "block": [],
    "allow": [],
    "block_mode": "nxdomain",
    "doh_guard": true,
    "pause_until": "0001-01-01T00:00:00Z"
  },
  "safe_search": {
    "enabled": false,
    "youtube": "off"
  },
  "schedules": [],
  "statistics": {
    "enabled": true,
    "query_log": true,
    "retention": "168h0m0s",
    "max_rows": 1000000
  },
  "usage": {
    "apps": false,
    "sites": true,
    "idle_after": "3m0s"
  },
  "system_dns": {
    "apply": false,
    "watch_interval": "5s",
    "health_interval": "15s"
  },
  "browsers": {
    "lock_doh": false
  },
  "hosts": {
    "watch": true
  },
  "notifications": {
    "enabled": true
  },
  "egress": {
    "enabled": false,
    "block_dot": true,
    "block_known_doh": true
  },
  "apps": {
    "enabled": true
  },
  "paths": {
    "enabled": true
  },
  "limits": {
    "enabled": true
  },
  "extensions": {
    "enabled": true
  },
  "browser_lock": {
    "enabled": false
  },
  "page_filter": {
    "enabled": true
  },
  "web_filter": {
    "enabled": false,
    "block_quic": true,
    "strip_tracking_params": true
  },
  "protection": {
    "unblock_delay": "0s"
  }
}
)";
  EXPECT_EQ(encode(Default()), want);
}

TEST(Default, GroupsComeFromTheCatalogue) {
  std::vector<std::string> want;
  for (const lists::Group& g : lists::Groups()) {
    if (g.DefaultOn) want.push_back(g.ID);
  }
  EXPECT_EQ(std::vector<std::string>(Default().Filtering.Groups), want);
  EXPECT_EQ(want, (std::vector<std::string>{"ads", "tracking", "security"}));
}

TEST(Default, EveryKeyWrittenReadsBackEqual) {
  // A record with every optional key set survives a write and a read.
  Config c = Default();
  c.Upstream.Custom = "https://dns.example/dns-query";
  c.Upstream.Bootstrap = {"9.9.9.9"};
  c.Upstream.NoFallback = true;
  c.Filtering.AllowFor = {{"video.example", Time::Unix(1900000000, 500)}};
  c.Filtering.CustomLists = {{"https://lists.example/a.txt", "hosts", "A"}};
  c.Filtering.RefreshInterval = Hour * -1;
  c.Filtering.PauseUntil = Time::Unix(1900000000);
  c.Statistics.Private = true;
  c.Usage.Keep = Hour * 200;
  c.SystemDNS.Adapters = {"Ethernet"};
  c.Browsers = {true, true, true, true, true, true, {"a.example"}, true};
  c.Hosts.Revert = true;
  c.Notify.Groups = {"custom"};
  c.Egress.AllowLAN = true;
  c.Egress.Allow = {"10.0.0.0/8"};
  c.Apps.Rules = {{"C:\\Games\\game.exe", "game.exe", "Game", {"launch"}}};
  c.Apps.ConfirmRecoveryTools = true;
  c.Paths.Rules = {{"C:\\Games", "everyone", "Games"}};
  c.Extensions.Rules = {{"pureshade", "https://x.example/p.xpi"}};
  c.Extensions.WatchInterval = Minute;
  c.Lock = {true, {"game.exe"}, Second * 9};
  c.WebFilter = {true, true, "127.0.0.1:8443", false, false, true, {"bank.example"}};
  c.Protection.PasswordHash = "$argon2id$v=19$m=65536,t=1,p=4$c2FsdA$aGFzaA";
  c.Protection.LockService = true;
  c.Protection.UnblockDelay = Hour;
  c.Protection.Partner = {"Sam", "0123456789abcdef", Time::Unix(1800000000)};
  c.Protection.HardMomentUntil = Time::Unix(1800003600);
  c.Protection.Pauses = {2, 30};
  c.RemoteAccess.Block = true;
  c.RemoteAccess.Allow = {"teamviewer"};
  c.FakeSite = {true, true, true, true, 10, {"mybank.example"}, true, true};
  c.SetupAt = Time::Unix(1800000000);

  auto back = decode(encode(c));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(encode(*back), encode(c));
  EXPECT_EQ(*back, c);
}

TEST(DurationJSON, ReadAndWrite) {
  struct Case {
    std::string name;
    std::string json;     // the value of upstream.timeout
    std::string want;     // written back, or empty when reading fails
    std::string err;      // the start of the error
  };
  const Case cases[] = {
      {"text with hours and minutes", R"("1h30m")", "1h30m0s", ""},
      {"nanosecond integer", "1500000000", "1.5s", ""},
      {"same value in minutes", R"("90m")", "1h30m0s", ""},
      {"same value in seconds", R"("5400s")", "1h30m0s", ""},
      {"bare zero", R"("0")", "0s", ""},
      {"below a second", R"("250ms")", "250ms", ""},
      {"micro sign", "1500", "1.5µs", ""},
      {"null keeps the default", "null", "5s", ""},
      {"no unit", R"("90")", "", R"(parsing duration "90": )"},
      {"empty text", R"("")", "", R"(parsing duration "": )"},
      {"unknown unit", R"("5d")", "", R"(parsing duration "5d": )"},
      {"fraction number", "1.5",
       "", R"(duration must be a string like "5s" or a nanosecond count: )"},
      {"boolean", "true", "", R"(duration must be a string like "5s" or a nanosecond count: )"},
      {"object", "{}", "", R"(duration must be a string like "5s" or a nanosecond count: )"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(R"({"upstream": {"timeout": )" + tc.json + "}}");
    if (!tc.err.empty()) {
      ASSERT_FALSE(c.has_value());
      EXPECT_TRUE(HasPrefix(c.error().Message(), tc.err)) << c.error().Message();
      continue;
    }
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    EXPECT_EQ(ToJSON(*c)["upstream"]["timeout"], tc.want);
  }
}

TEST(DurationJSON, OptionalDurationsLeftOutWhenZero) {
  Config c = Default();
  Json j = ToJSON(c);
  EXPECT_FALSE(j["filtering"].contains("refresh_interval"));
  EXPECT_FALSE(j["usage"].contains("keep"));
  EXPECT_FALSE(j["extensions"].contains("watch_interval"));
  EXPECT_FALSE(j["browser_lock"].contains("sweep_interval"));
  EXPECT_EQ(j["protection"]["unblock_delay"], "0s");
  c.Filtering.RefreshInterval = Duration(-1);
  EXPECT_EQ(ToJSON(c)["filtering"]["refresh_interval"], "-1ns");
}

TEST(Decode, FieldErrorsNameTheKey) {
  struct Case {
    std::string name;
    std::string json;
    std::string err;  // empty: decodes
  };
  const Case cases[] = {
      {"port above 16 bits", R"({"listener": {"port": 65536}})",
       "listener.port: want an integer from 0 to 65535, got 65536"},
      {"negative port", R"({"listener": {"port": -1}})",
       "listener.port: want an integer from 0 to 65535, got -1"},
      {"largest port", R"({"listener": {"port": 65535}})", ""},
      {"text for a bool", R"({"filtering": {"enabled": "yes"}})",
       "filtering.enabled: want true or false, got a string"},
      {"number for a list", R"({"filtering": {"groups": 3}})",
       "filtering.groups: want a list, got 3"},
      {"number in a list of texts", R"({"filtering": {"block": ["a", 1]}})",
       "filtering.block[1]: want a string, got 1"},
      {"fraction for an integer", R"({"statistics": {"max_rows": 1.5}})",
       "statistics.max_rows: want a whole number, got 1.5"},
      {"section of the wrong kind", R"({"upstream": []})", "upstream: want an object, got a list"},
      {"bad time", R"({"filtering": {"pause_until": "tomorrow"}})", "parsing time"},
      {"whole document not an object", "[]", "settings: want an object, got a list"},
      {"unknown keys ignored", R"({"colour": "blue", "filtering": {"shade": 1}})", ""},
      {"null section keeps defaults", R"({"upstream": null})", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(tc.json);
    if (tc.err.empty()) {
      EXPECT_TRUE(c.has_value()) << c.error().Message();
      continue;
    }
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(HasPrefix(c.error().Message(), tc.err)) << c.error().Message();
  }
}

TEST(Decode, AbsentAndEmptyListsStayApart) {
  struct Case {
    std::string name;
    std::string json;
    std::string groups;     // filtering.groups as written back
    std::string schedules;  // schedules as written back
  };
  const Case cases[] = {
      {"defaults", "{}", R"(["ads","tracking","security"])", "[]"},
      {"null lists", R"({"filtering": {"groups": null}, "schedules": null})", "null", "null"},
      {"empty lists", R"({"filtering": {"groups": []}, "schedules": []})", "[]", "[]"},
      {"a list replaces the default whole", R"({"filtering": {"groups": ["adult"]}})",
       R"(["adult"])", "[]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(tc.json);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    Json j = ToJSON(*c);
    EXPECT_EQ(CompactJSON(j["filtering"]["groups"]), tc.groups);
    EXPECT_EQ(CompactJSON(j["schedules"]), tc.schedules);
  }
}

TEST(Decode, ZeroSectionsLeftOut) {
  struct Case {
    std::string name;
    std::string json;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"phishing with only false values", R"({"phishing": {"block_lookalikes": false}})", {},
       {"phishing", "remote_access", "focus", "setup_at", "plans"}},
      {"phishing with one switch", R"({"phishing": {"warn_logins": true}})", {"phishing"}, {}},
      {"remote access allowing one tool", R"({"remote_access": {"allow": ["anydesk"]}})",
       {"remote_access"}, {}},
      {"setup time", R"({"setup_at": "2026-12-01T10:00:00Z"})", {"setup_at"}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(tc.json);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    Json j = ToJSON(*c);
    for (const auto& k : tc.present) EXPECT_TRUE(j.contains(k)) << k;
    for (const auto& k : tc.absent) EXPECT_FALSE(j.contains(k)) << k;
  }
}

TEST(Decode, PartnerAndPausesLeftOutWhenEmpty) {
  Config c = Default();
  c.Protection.Partner = {"", "", Time()};
  c.Protection.Pauses = {0, 0};
  EXPECT_FALSE(ToJSON(c)["protection"].contains("partner"));
  EXPECT_FALSE(ToJSON(c)["protection"].contains("pauses"));
  c.Protection.Partner.Name = "Sam";
  c.Protection.Pauses.PerDay = 2;
  Json p = ToJSON(c)["protection"];
  EXPECT_EQ(CompactJSON(p["partner"]), R"({"name":"Sam","key":""})");
  EXPECT_EQ(CompactJSON(p["pauses"]), R"({"per_day":2})");
}

TEST(Filtering, RefreshEvery) {
  struct Case {
    std::string name;
    std::string json;
    Duration every;
    bool on;
  };
  const Case cases[] = {
      {"negative is never", R"({"filtering": {"refresh_interval": "-1ns"}})", Duration(), false},
      {"missing key is every 8 hours", "{}", Hour * 8, true},
      {"zero is every 8 hours", R"({"filtering": {"refresh_interval": "0s"}})", Hour * 8, true},
      {"positive as given", R"({"filtering": {"refresh_interval": "2h"}})", Hour * 2, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(tc.json);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    auto [every, on] = c->Filtering.RefreshEvery();
    EXPECT_EQ(every, tc.every);
    EXPECT_EQ(on, tc.on);
  }
}

TEST(Filtering, AllowNow) {
  const Time now = at(1800000000);
  struct Case {
    std::string name;
    std::vector<std::string> allow;
    std::vector<TimedAllow> allow_for;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"permanent duplicates stay, timed ones once, run-out ones dropped",
       {"a.example", "a.example"},
       {{"a.example", now + Hour},
        {"b.example", now + Hour},
        {"b.example", now + Minute},
        {"c.example", now - Second}},
       {"a.example", "a.example", "b.example"}},
      {"an allowance ending now has run out", {}, {{"d.example", now}}, {}},
      {"both empty", {}, {}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Filtering f = Default().Filtering;
    f.Allow = tc.allow;
    f.AllowFor = tc.allow_for;
    EXPECT_EQ(f.AllowNow(now), tc.want);
  }
}

TEST(Filtering, PauseRemaining) {
  const Time now = at(1800000000);
  struct Case {
    std::string name;
    Time until;
    Duration want;
    bool paused;
  };
  const Case cases[] = {
      {"89.5 s left rounds up", now + Millisecond * 89500, Second * 90, true},
      {"89.4 s left rounds down", now + Millisecond * 89400, Second * 89, true},
      {"at the end", now, Duration(), false},
      {"after the end", now - Second, Duration(), false},
      {"no pause", Time(), Duration(), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Filtering f;
    f.PauseUntil = tc.until;
    EXPECT_EQ(f.PauseRemaining(now), tc.want);
    EXPECT_EQ(f.Paused(now), tc.paused);
  }
  Filtering f;
  f.PauseUntil = now + Millisecond * 89500;
  EXPECT_EQ(f.PauseRemaining(now).String(), "1m30s");
}

TEST(Egress, Prefixes) {
  struct Case {
    std::string name;
    std::vector<std::string> allow;
    std::vector<std::string> want;
    std::string err;
  };
  const Case cases[] = {
      {"ranges, addresses, blanks and zones",
       {"  10.1.2.3/8 ", "", "192.168.1.5", "fe80::1%3"},
       {"10.0.0.0/8", "192.168.1.5/32", "fe80::1/128"},
       ""},
      {"duplicates kept in order", {"::1", "10.0.0.53", "::1"}, {"::1/128", "10.0.0.53/32", "::1/128"}, ""},
      {"IPv6 range masked", {"2001:db8:ffff::1/32"}, {"2001:db8::/32"}, ""},
      {"a word fails, quoting it", {"10.0.0.1", " router "}, {},
       R"(egress.allow entry "router" is neither an address nor a range like 10.0.0.0/8)"},
      {"prefix too long", {"10.0.0.0/33"}, {},
       R"(egress.allow entry "10.0.0.0/33" is neither an address nor a range like 10.0.0.0/8)"},
      {"a signed prefix is no prefix", {"10.0.0.0/-0"}, {},
       R"(egress.allow entry "10.0.0.0/-0" is neither an address nor a range like 10.0.0.0/8)"},
      {"nothing", {}, {}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Egress e;
    e.Allow = tc.allow;
    auto got = e.Prefixes();
    if (!testsupport::ExpectOkOrError(got, tc.err)) continue;
    std::vector<std::string> texts;
    for (const IPPrefix& p : *got) texts.push_back(p.String());
    EXPECT_EQ(texts, tc.want);
  }
}

TEST(Config, SourcesOfCustomLists) {
  Config c = Default();
  c.Filtering.CustomLists = {
      {"https://lists.example/ads.txt", "hosts", "My ads"},
      {"HTTPS://lists.example/upper.txt", "domains", ""},
      {"C:\\lists\\local.txt", "adguard", ""},
  };
  auto got = c.Sources();
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    std::string id;
    int64_t list_id;
    std::string name, url, local, format;
  };
  const Want want[] = {
      {"custom-2000", 2000, "My ads", "https://lists.example/ads.txt", "", "hosts"},
      {"custom-2001", 2001, "HTTPS://lists.example/upper.txt", "",
       "HTTPS://lists.example/upper.txt", "domains"},
      {"custom-2002", 2002, "C:\\lists\\local.txt", "", "C:\\lists\\local.txt", "adguard"},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(got[i].ID, want[i].id);
    EXPECT_EQ(got[i].ListID, want[i].list_id);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].GroupID, "custom");
    EXPECT_EQ(got[i].URL, want[i].url);
    EXPECT_EQ(got[i].LocalPath, want[i].local);
    EXPECT_EQ(got[i].Format, want[i].format);
    EXPECT_EQ(got[i].ArchivePath, "");
    EXPECT_EQ(got[i].License.Name, "User supplied");
    EXPECT_TRUE(got[i].License.Commercial);
    EXPECT_FALSE(got[i].License.Attribution);
    EXPECT_FALSE(got[i].License.MayEmbed);
    EXPECT_EQ(got[i].License.Read, "2026-09-10");
  }
}

TEST(Config, RemoteAccessDomains) {
  const auto& tools = remoteaccess::Tools();
  ASSERT_GE(tools.size(), 2u);
  std::vector<std::string> all, without_first;
  for (size_t i = 0; i < tools.size(); ++i) {
    all.insert(all.end(), tools[i].Domains.begin(), tools[i].Domains.end());
    if (i > 0) without_first.insert(without_first.end(), tools[i].Domains.begin(), tools[i].Domains.end());
  }
  struct Case {
    std::string name;
    bool block;
    std::vector<std::string> allow;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"off, whatever allow holds", false, {tools[1].ID}, {}},
      {"on blocks every tool", true, {}, all},
      {"allowed tool left out", true, {tools[0].ID}, without_first},
      {"allow compares exactly", true, {ToUpper(tools[0].ID)}, all},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RemoteAccess r;
    r.Block = tc.block;
    r.Allow = tc.allow;
    EXPECT_EQ(r.Domains(), tc.want);
  }
}

TEST(Config, ResolvedIntervals) {
  struct Case {
    std::string name;
    std::string json;
    Duration new_site_age, keep, ext_every, lock_every;
  };
  const Case cases[] = {
      {"defaults", "{}", Duration(), Hour * 8784, Second * 30, Second * 5},
      {"new sites off ignores days", R"({"phishing": {"new_site_days": 90}})", Duration(),
       Hour * 8784, Second * 30, Second * 5},
      {"new sites on with 0 days", R"({"phishing": {"warn_new_sites": true}})", Hour * 720,
       Hour * 8784, Second * 30, Second * 5},
      {"given values",
       R"({"phishing": {"warn_new_sites": true, "new_site_days": 2}, "usage": {"keep": "200h"},
           "extensions": {"watch_interval": "1m"}, "browser_lock": {"sweep_interval": "2s"}})",
       Hour * 48, Hour * 200, Minute, Second * 2},
      {"negative intervals resolve to defaults",
       R"({"usage": {"keep": "-1s"}, "extensions": {"watch_interval": "-1s"},
           "browser_lock": {"sweep_interval": "-1s"}})",
       Duration(), Hour * 8784, Second * 30, Second * 5},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = decode(tc.json);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    EXPECT_EQ(c->FakeSite.NewSiteAge(), tc.new_site_age);
    EXPECT_EQ(c->Usage.KeepFor(), tc.keep);
    EXPECT_EQ(c->Extensions.Every(), tc.ext_every);
    EXPECT_EQ(c->Lock.Every(), tc.lock_every);
  }
}

TEST(Config, WebFilterSame) {
  struct Case {
    std::string name;
    std::vector<std::string> a, b;
    bool want;
  };
  const Case cases[] = {
      {"order matters", {"a.example", "b.example"}, {"b.example", "a.example"}, false},
      {"absent equals empty", {}, {}, true},
      {"equal lists", {"a.example"}, {"a.example"}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    WebFilter a = Default().WebFilter, b = Default().WebFilter;
    a.NoiseExcept = tc.a;
    b.NoiseExcept = tc.b;
    EXPECT_EQ(a.Same(b), tc.want);
  }
  auto absent = decode(R"({"web_filter": {}})");
  auto empty = decode(R"({"web_filter": {"fingerprint_noise_except": []}})");
  ASSERT_TRUE(absent && empty);
  EXPECT_TRUE(absent->WebFilter.Same(empty->WebFilter));
  WebFilter other = Default().WebFilter;
  other.Addr = "127.0.0.1:1";
  EXPECT_FALSE(Default().WebFilter.Same(other));
}

TEST(Config, BrowserPolicy) {
  struct Case {
    std::string name;
    bool web_filter, block_quic;
    bool want_quic;
  };
  const Case cases[] = {
      {"web filter off", false, true, false},
      {"web filter on", true, true, true},
      {"block_quic off", true, false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = Default();
    c.Browsers = {true, false, true, false, true, false, {"chat.example"}, true};
    c.WebFilter.Enabled = tc.web_filter;
    c.WebFilter.BlockQUIC = tc.block_quic;
    dohtable::Options o = c.BrowserPolicy();
    EXPECT_EQ(o.QUIC, tc.want_quic);
    EXPECT_TRUE(o.DoH);
    EXPECT_FALSE(o.Incognito);
    EXPECT_TRUE(o.Proxy);
    EXPECT_FALSE(o.ProxyExtensions);
    EXPECT_TRUE(o.WebRTC);
    EXPECT_FALSE(o.Notifications);
    EXPECT_EQ(o.NotificationSites, std::vector<std::string>{"chat.example"});
    EXPECT_TRUE(o.SafeBrowsing);
    EXPECT_FALSE(c.Browsers.Policy().QUIC);
  }
}

TEST(Config, ExtensionsWants) {
  BrowserExtensions e;
  e.Rules = {{"pureshade", ""}};
  EXPECT_TRUE(e.Wants("pureshade"));
  EXPECT_FALSE(e.Wants("PureShade"));
  EXPECT_FALSE(e.Wants("quellet"));
}

TEST(Config, PhishingMatchers) {
  FakeSite p;
  p.Sites = {"mybank.example"};
  EXPECT_EQ(p.Lookalikes(), nullptr);
  EXPECT_EQ(p.Logins(), nullptr);
  p.BlockLookalikes = true;
  EXPECT_NE(p.Lookalikes(), nullptr);
  EXPECT_EQ(p.Logins(), nullptr);
  p.WarnLogins = true;
  EXPECT_NE(p.Logins(), nullptr);
}

TEST(Config, BlockModeAlias) {
  EXPECT_EQ(BlockModeAlias("redirect"), "nxdomain");
  EXPECT_EQ(BlockModeAlias("Redirect"), "nxdomain");
  EXPECT_EQ(BlockModeAlias("nxdomain"), "");
  EXPECT_EQ(BlockModeAlias(" redirect"), "");
}

}  // namespace
}  // namespace brisel::config
