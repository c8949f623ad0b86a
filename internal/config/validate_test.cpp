#include <gtest/gtest.h>

#include <functional>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/validate.h"
#include "internal/providers/providers.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

struct ValidateCase {
  std::string name;
  std::function<void(Config&)> edit;
  std::string want;  // the whole message; empty: valid
  bool prefix_only = false;  // want is only the start of the message
};

void expectValidation(const std::vector<ValidateCase>& cases) {
  for (const ValidateCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = Default();
    tc.edit(c);
    Status st = c.Validate();
    if (tc.want.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    if (tc.prefix_only) {
      EXPECT_TRUE(HasPrefix(st.error().Message(), tc.want)) << st.error().Message();
    } else {
      EXPECT_EQ(st.error().Message(), tc.want);
    }
  }
}

// A provider that offers DNS-over-HTTPS and plain DNS but not DNS-over-TLS.
const providers::Provider* dohAndPlainOnly() {
  for (const auto& p : providers::All()) {
    if (!p.DoH.empty() && p.DoT.empty() && !p.Plain.empty()) return &p;
  }
  return nullptr;
}

TEST(Validate, DefaultPasses) { EXPECT_TRUE(Default().Validate().has_value()); }

TEST(Validate, VersionComesFirst) {
  expectValidation({
      {"version 2, with other faults too",
       [](Config& c) {
         c.Version = 2;
         c.Listener.Port = 0;
       },
       "settings version is 2, want 1"},
      {"version 0", [](Config& c) { c.Version = 0; }, "settings version is 0, want 1"},
  });
}

TEST(Validate, Upstream) {
  expectValidation({
      {"encrypted custom without bootstrap",
       [](Config& c) { c.Upstream.Custom = "https://dns.example/dns-query"; },
       "upstream.custom \"https://dns.example/dns-query\" is an encrypted address, so "
       "upstream.bootstrap must list at least one plain-DNS address to resolve its hostname"},
      {"tls custom without bootstrap", [](Config& c) { c.Upstream.Custom = "tls://dns.example"; },
       "upstream.custom \"tls://dns.example\" is an encrypted address, so upstream.bootstrap "
       "must list at least one plain-DNS address to resolve its hostname"},
      {"custom with bootstrap skips provider and transport",
       [](Config& c) {
         c.Upstream.Custom = "quic://dns.example";
         c.Upstream.Bootstrap = {"9.9.9.9"};
         c.Upstream.Provider = "nobody";
         c.Upstream.Transport = "carrier-pigeon";
       },
       ""},
      {"custom scheme in capitals needs no bootstrap",
       [](Config& c) { c.Upstream.Custom = "HTTPS://dns.example/dns-query"; }, ""},
      {"plain custom address", [](Config& c) { c.Upstream.Custom = "192.0.2.53:53"; }, ""},
      {"unknown provider", [](Config& c) { c.Upstream.Provider = "nobody"; },
       "upstream.provider: unknown provider \"nobody\""},
      {"unknown transport", [](Config& c) { c.Upstream.Transport = "doq"; },
       "upstream.transport: unknown transport \"doq\": want doh, dot or plain"},
      {"transport in capitals", [](Config& c) { c.Upstream.Transport = "DoH"; }, ""},
      {"zero timeout", [](Config& c) { c.Upstream.Timeout = Duration(); },
       "upstream.timeout must be positive, got 0s"},
      {"negative timeout", [](Config& c) { c.Upstream.Timeout = -Second; },
       "upstream.timeout must be positive, got -1s"},
  });
}

TEST(Validate, TransportTheProviderLacks) {
  const providers::Provider* p = dohAndPlainOnly();
  if (!p) GTEST_SKIP() << "the provider table has no row with DoH and plain DNS only";
  const std::string id = p->ID;
  expectValidation({
      {"DoT in any case",
       [id](Config& c) {
         c.Upstream.Provider = id;
         c.Upstream.Transport = "DoT";
       },
       "upstream.transport is \"dot\" but " + p->Name + " does not offer it; it supports doh, plain"},
  });
}

TEST(Validate, TransportList) {
  struct TC {
    std::string name;
    providers::Provider p;
    std::string want;
  };
  providers::Provider all, none, plain;
  all.DoH = "https://x/dns-query";
  all.DoT = "tls://x";
  all.Plain = {"192.0.2.1"};
  plain.Plain = {"192.0.2.1"};
  const TC cases[] = {{"all three", all, "doh, dot, plain"}, {"none", none, "none"},
                      {"plain only", plain, "plain"}};
  for (const TC& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(transportList(tc.p), tc.want);
  }
}

TEST(Validate, ListenerAndFiltering) {
  expectValidation({
      {"no address", [](Config& c) { c.Listener.Address = ""; }, "listener.address must be set"},
      {"no port", [](Config& c) { c.Listener.Port = 0; }, "listener.port must be set"},
      {"block mode alias is not repaired here",
       [](Config& c) { c.Filtering.BlockMode = "redirect"; },
       "filtering.block_mode: unknown block mode \"redirect\": want nxdomain, zeroip, nodata or "
       "refused"},
      {"block mode in capitals", [](Config& c) { c.Filtering.BlockMode = "NXDOMAIN"; }, ""},
      {"block mode with a blank", [](Config& c) { c.Filtering.BlockMode = " zeroip"; },
       "filtering.block_mode: unknown block mode \" zeroip\": want nxdomain, zeroip, nodata or "
       "refused"},
      {"custom is no filtering group", [](Config& c) { c.Filtering.Groups = {"custom"}; },
       "filtering.groups: unknown group \"custom\""},
      {"group compared exactly", [](Config& c) { c.Filtering.Groups = {"Ads"}; },
       "filtering.groups: unknown group \"Ads\""},
      {"custom is a notification group", [](Config& c) { c.Notify.Groups = {"custom"}; }, ""},
      {"unknown notification group", [](Config& c) { c.Notify.Groups = {"custom", "nope"}; },
       "notifications.groups: unknown group \"nope\""},
      {"custom list without source",
       [](Config& c) { c.Filtering.CustomLists = {{"", "hosts", ""}, {"", "bad", ""}}; },
       "filtering.custom_lists[0].source must be set"},
      {"custom list format compared exactly",
       [](Config& c) {
         c.Filtering.CustomLists = {{"https://a.example/l", "hosts", ""},
                                    {"https://b.example/l", "Hosts", ""}};
       },
       "filtering.custom_lists[1].format is \"Hosts\", want hosts, domains or adguard"},
  });
}

TEST(Validate, StatisticsAndUsage) {
  expectValidation({
      {"zero retention while disabled",
       [](Config& c) {
         c.Statistics.Enabled = false;
         c.Statistics.Retention = Duration();
         c.Statistics.MaxRows = 0;
       },
       ""},
      {"zero retention", [](Config& c) { c.Statistics.Retention = Duration(); },
       "statistics.retention must be positive"},
      {"zero rows", [](Config& c) { c.Statistics.MaxRows = 0; },
       "statistics.max_rows must be positive"},
      {"keep a week", [](Config& c) { c.Usage.Keep = Hour * 168; }, ""},
      {"keep five years", [](Config& c) { c.Usage.Keep = Hour * 43920; }, ""},
      {"keep under a week", [](Config& c) { c.Usage.Keep = Hour * 168 - Second; },
       "usage.keep is 167h59m59s; keep the record between a week and five years"},
      {"keep over five years", [](Config& c) { c.Usage.Keep = Hour * 43920 + Second; },
       "usage.keep is 43920h0m1s; keep the record between a week and five years"},
      {"negative keep", [](Config& c) { c.Usage.Keep = -Hour; },
       "usage.keep is -1h0m0s; keep the record between a week and five years"},
      {"short idle while apps are off", [](Config& c) { c.Usage.IdleAfter = Second; }, ""},
      {"short idle while apps are on",
       [](Config& c) {
         c.Usage.Apps = true;
         c.Usage.IdleAfter = Second;
       },
       "usage.idle_after must be at least 30s, got 1s"},
  });
}

TEST(Validate, TimedAllows) {
  const Time later = Time::Unix(1900000000);
  expectValidation({
      {"bare domain", [&](Config& c) { c.Filtering.AllowFor = {{"video.example", later}}; }, ""},
      {"www prefix",
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", later}, {"www.video.example", later}};
       },
       "filtering.allow_for[1].site: want a bare domain such as youtube.com, got "
       "\"www.video.example\""},
      {"empty site", [&](Config& c) { c.Filtering.AllowFor = {{"", later}}; },
       "filtering.allow_for[0].site: want a bare domain such as youtube.com, got \"\""},
      {"no end", [&](Config& c) { c.Filtering.AllowFor = {{"video.example", Time()}}; },
       "filtering.allow_for[0].until: want the moment it runs out"},
      {"a label no DNS carries", [&](Config& c) { c.Filtering.AllowFor = {{std::string(64, 'a') + ".com", later}}; },
       "filtering.allow_for[0].site: want a bare domain such as youtube.com, got \"" + std::string(64, 'a') + ".com\""},
      {"a time limit's site no DNS carries",
       [&](Config& c) {
         TimeLimit r;
         r.Site = std::string(300, 'a') + ".com";
         r.Weekdays = r.Weekend = 60;
         c.Limits.Rules = {r};
       },
       "limits.rules[0].site: want a bare domain such as youtube.com, got \"" + std::string(300, 'a') + ".com\""},
  });
}

TEST(Validate, BrowserSections) {
  expectValidation({
      {"unknown extension", [](Config& c) { c.Extensions.Rules = {{"nope", ""}}; },
       "extensions.rules[0]: unknown extension \"nope\"", true},
      {"exception is a path",
       [](Config& c) { c.Lock.Allow = {"game.exe", "C:\\Games\\game.exe"}; },
       "browser_lock.allow[1]: \"C:\\\\Games\\\\game.exe\" is a path; an exception is a bare "
       "executable name, because a launch block matches a name wherever it lives"},
      {"exception in capitals with blanks", [](Config& c) { c.Lock.Allow = {"  Game.EXE "}; }, ""},
      {"exception without .exe", [](Config& c) { c.Lock.Allow = {"game"}; },
       "browser_lock.allow[0]: \"game\" does not look like an executable name"},
      {"blank exception", [](Config& c) { c.Lock.Allow = {"   "}; },
       "browser_lock.allow[0]: an exception needs an executable name"},
      {"sweep under a second while off", [](Config& c) { c.Lock.SweepInterval = Millisecond * 500; },
       ""},
      {"sweep under a second while on",
       [](Config& c) {
         c.Lock.Enabled = true;
         c.Lock.SweepInterval = Millisecond * 500;
       },
       "browser_lock.sweep_interval must be at least 1s, got 500ms"},
      {"zero sweep while on", [](Config& c) { c.Lock.Enabled = true; }, ""},
  });
}

TEST(Validate, RemoteAccessAndPhishing) {
  expectValidation({
      {"unknown remote tool", [](Config& c) { c.RemoteAccess.Allow = {"nope"}; },
       "remote_access.allow[0]: \"nope\" is not a program Brisel knows; see internal/remoteaccess"},
      {"51 sites counted before any is tidied",
       [](Config& c) {
         c.FakeSite.Sites = {};
         for (int i = 0; i < 51; ++i) c.FakeSite.Sites.push_back("http://10.0.0.1/");
       },
       "phishing.sites: 51 sites, at most 50"},
      {"an address is no site", [](Config& c) { c.FakeSite.Sites = {"mybank.example", "10.0.0.1"}; },
       "phishing.sites[1]: ", true},
      {"new site days -1", [](Config& c) { c.FakeSite.NewSiteDays = -1; },
       "phishing.new_site_days: -1, want 1 to 3650, or 0 for 30"},
      {"new site days 3650", [](Config& c) { c.FakeSite.NewSiteDays = 3650; }, ""},
      {"new site days 3651", [](Config& c) { c.FakeSite.NewSiteDays = 3651; },
       "phishing.new_site_days: 3651, want 1 to 3650, or 0 for 30"},
      {"site error before a bad plan",
       [](Config& c) {
         c.FakeSite.Sites = {"10.0.0.1"};
         Plan p;
         p.ID = "";  // no id: an unsound plan
         c.Plans = {p};
       },
       "phishing.sites[0]: ", true},
  });
}

TEST(Validate, NetworkAndProtection) {
  expectValidation({
      {"egress without system DNS",
       [](Config& c) { c.Egress.Enabled = true; },
       "egress.enabled needs system_dns.apply: blocking DNS to everything but Brisel while this "
       "machine still resolves through its router would leave it unable to resolve anything"},
      {"egress with system DNS",
       [](Config& c) {
         c.Egress.Enabled = true;
         c.SystemDNS.Apply = true;
       },
       ""},
      {"bad egress entry", [](Config& c) { c.Egress.Allow = {"router"}; },
       "egress.allow entry \"router\" is neither an address nor a range like 10.0.0.0/8"},
      {"system DNS on another port",
       [](Config& c) {
         c.SystemDNS.Apply = true;
         c.Listener.Port = 5353;
       },
       "system_dns.apply needs listener.port 53, got 5353: system DNS has no port field, so the "
       "machine would resolve through whatever else is listening on 53"},
      {"pauses a day out of range", [](Config& c) { c.Protection.Pauses.PerDay = 25; },
       "pauses a day must be between 0 (no limit) and 24, not 25"},
      {"longest pause out of range", [](Config& c) { c.Protection.Pauses.MaxMinutes = 1441; },
       "the longest pause must be between 0 (no limit) and 1440 minutes, not 1441"},
      {"partner key too short",
       [](Config& c) { c.Protection.Partner = {"", "abc", Time()}; },
       "protection.partner.key: want 16 hex characters"},
      {"sound partner", [](Config& c) { c.Protection.Partner = {" Sam ", "0123456789ABCDEF", Time()}; },
       ""},
      {"negative unblock delay", [](Config& c) { c.Protection.UnblockDelay = -Hour * 99999; },
       "protection.unblock_delay must not be negative, got -99999h0m0s"},
      {"no unblock delay", [](Config& c) { c.Protection.UnblockDelay = Duration(); }, ""},
  });
}

// The web filter's port is the one number of its address: past 65535 it
// once wrapped round or ended the engine at every start.
TEST(Validate, WebFilterAddressNeedsAPort) {
  struct Case {
    std::string addr;
    bool ok;
  };
  const Case cases[] = {
      {"", true},                            // the default address
      {"127.0.0.1:7854", true},
      {"127.0.0.1:1", true},
      {"127.0.0.1:65535", true},
      {"[::1]:7854", true},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:99999", false},
      {"127.0.0.1:4294988299", false},
      {"127.0.0.1:99999999999", false},
      {"127.0.0.1:99999999999999999999999999", false},
      {"127.0.0.1:-1", false},
      {"127.0.0.1:+7854", false},
      {"127.0.0.1:0x1eae", false},
      {"127.0.0.1:7.854e3", false},
      {"127.0.0.1: 7854", false},
      {"127.0.0.1:", false},
      {"127.0.0.1", false},
      {"::1", false},
      {"[::1]", false},
      {"[::1]7854", false},
  };
  std::vector<ValidateCase> table;
  for (const Case& c : cases) {
    table.push_back({Quote(c.addr), [addr = c.addr](Config& cfg) { cfg.WebFilter.Addr = addr; },
                     c.ok ? "" : "web_filter.addr must end in a port from 1 to 65535, got " + Quote(c.addr)});
  }
  expectValidation(table);
}

// The checks that other modules own run in their place in the sequence and
// come back unchanged.
TEST(Validate, DelegatedChecksInOrder) {
  expectValidation({
      {"limits before timed allows",
       [](Config& c) {
         c.Limits.Rules = {{"game.exe", "video.example", "", "", 10, 10}};
         c.Filtering.AllowFor = {{"", Time()}};
       },
       "limits.rules[0]: a limit is for a program or a website, not both"},
      {"focus groups named by the catalogue",
       [](Config& c) { c.Focus.Groups = {"nope"}; }, "focus.groups: ", true},
      {"safe-search mode while enabled",
       [](Config& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "loud";
       },
       "safe_search.youtube is \"loud\", want off, moderate or strict"},
      {"safe-search mode while disabled", [](Config& c) { c.SafeSearch.YouTube = "loud"; }, ""},
      {"legacy schedule of an unknown group",
       [](Config& c) {
         ScheduleEntry e;
         e.Group = "nope";
         e.Mode = "block_during";
         e.Windows = {{{}, "09:00", "17:00"}};
         c.Schedules = {e};
       },
       "schedules[0].group: unknown group \"nope\""},
      {"egress entry before plans",
       [](Config& c) {
         c.Egress.Allow = {"router"};
         Plan p;
         c.Plans = {p};
       },
       "egress.allow entry \"router\" is neither an address nor a range like 10.0.0.0/8"},
      {"pause limits before plans",
       [](Config& c) {
         c.Protection.Pauses.PerDay = -1;
         Plan p;
         c.Plans = {p};
       },
       "pauses a day must be between 0 (no limit) and 24, not -1"},
      {"plans before the partner",
       [](Config& c) {
         Plan p;
         c.Plans = {p};
         c.Protection.Partner = {"", "abc", Time()};
       },
       "plans[0].", true},
  });
}

TEST(Validate, BrowserException) {
  struct TC {
    std::string name, in, want;
  };
  const TC cases[] = {
      {"forward slash", "games/game.exe",
       "\"games/game.exe\" is a path; an exception is a bare executable name, because a launch "
       "block matches a name wherever it lives"},
      {"wildcard", "*.exe",
       "\"*.exe\" is a path; an exception is a bare executable name, because a launch block "
       "matches a name wherever it lives"},
      {"plain name", "firefox.exe", ""},
      {"quoted as stored", " Game ", "\" Game \" does not look like an executable name"},
  };
  for (const TC& tc : cases) {
    SCOPED_TRACE(tc.name);
    Status st = checkBrowserException(tc.in);
    testsupport::ExpectOkOrError(st, tc.want);
  }
}

}  // namespace
}  // namespace brisel::config
