#include "internal/config/weaken.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/browsertable/browsertable.h"
#include "internal/config/testing_config.h"
#include "internal/extrules/extrules.h"
#include "internal/providers/providers.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::config {
namespace {

using testing::kNow;
using testing::noEdit;
using Edit = std::function<void(Config&)>;
using Reasons = std::vector<std::string>;

// A weakening case: the settings before (Default with `before` applied) and
// after (the settings before with `after` applied), and the reasons wanted.
struct WeakenCase {
  const char* name;
  Edit before;
  Edit after;
  Reasons want;
};

void expectWeakens(const std::vector<WeakenCase>& cases) {
  for (const WeakenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config old_cfg = Default();
    c.before(old_cfg);
    Config new_cfg = old_cfg;
    c.after(new_cfg);
    EXPECT_EQ(Weakens(old_cfg, new_cfg, kNow), c.want);
  }
}

apprules::Rule appRule(const char* exe, std::vector<std::string> methods, const char* label = "") {
  apprules::Rule r;
  r.Exe = exe;
  r.Path = std::string("C:\\Games\\") + exe;
  r.Label = label;
  r.Methods = std::move(methods);
  return r;
}

TEST(Weakens, NothingForEqualOrStricterSettings) {
  expectWeakens({
      {"identical", noEdit, noEdit, {}},
      {"protections turned on",
       noEdit,
       [](Config& c) {
         c.SafeSearch.Enabled = true;
         c.Egress.Enabled = true;
         c.SystemDNS.Apply = true;
         c.Filtering.Groups.push_back("adult");
         c.Filtering.Block = {"x.example"};
         c.Protection.UnblockDelay = Hour * 24;
       },
       {}},
  });
}

TEST(Weakens, FilterGroupsAllowsAndBlocks) {
  expectWeakens({
      {"filtering off and a group removed, in that order",
       [](Config& c) {
         c.Filtering.Groups = {"ads", "adult"};
       },
       [](Config& c) {
         c.Filtering.Enabled = false;
         c.Filtering.Groups = {"ads"};
       },
       {"filtering turned off", "blocklist group \"adult\" removed"}},
      {"allow added twice is reported twice",
       noEdit,
       [](Config& c) {
         c.Filtering.Allow = {"a.example", "b.example", "a.example"};
       },
       {"\"a.example\" added to the allowlist", "\"b.example\" added to the allowlist",
        "\"a.example\" added to the allowlist"}},
      {"allow already there",
       [](Config& c) { c.Filtering.Allow = {"a.example"}; },
       [](Config& c) { c.Filtering.Allow = {"a.example"}; },
       {}},
      {"block removed",
       [](Config& c) {
         c.Filtering.Block = {"a.example", "b.example"};
       },
       [](Config& c) { c.Filtering.Block = {"b.example"}; },
       {"\"a.example\" removed from the blocklist"}},
  });
}

TEST(Weakens, TimedAllows) {
  const Time evening = Time::Local(2026, 3, 2, 18, 30);
  expectWeakens({
      {"new timed allow",
       noEdit,
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening}};
       },
       {"\"video.example\" allowed until 18:30"}},
      {"already expired",
       noEdit,
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", kNow - Minute}};
       },
       {}},
      {"ends right now",
       noEdit,
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", kNow}};
       },
       {}},
      {"site already allowed for good",
       [](Config& c) { c.Filtering.Allow = {"video.example"}; },
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening}};
       },
       {}},
      {"extended",
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening - Hour}};
       },
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening}};
       },
       {"\"video.example\" allowed until 18:30"}},
      {"shortened",
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening}};
       },
       [&](Config& c) {
         c.Filtering.AllowFor = {{"video.example", evening - Hour}};
       },
       {}},
  });
}

TEST(Weakens, Pause) {
  expectWeakens({
      {"paused for an hour and a half",
       noEdit,
       [](Config& c) { c.Filtering.PauseUntil = kNow + Minute * 90; },
       {"filtering paused for 1h30m0s"}},
      {"pause lengthened",
       [](Config& c) { c.Filtering.PauseUntil = kNow + Minute * 10; },
       [](Config& c) { c.Filtering.PauseUntil = kNow + Minute * 20; },
       {"filtering paused for 20m0s"}},
      {"pause shortened",
       [](Config& c) { c.Filtering.PauseUntil = kNow + Minute * 20; },
       [](Config& c) { c.Filtering.PauseUntil = kNow + Minute * 10; },
       {}},
      {"pause already over", noEdit, [](Config& c) { c.Filtering.PauseUntil = kNow - Minute; }, {}},
  });
}

TEST(Weakens, ProgramAndPathBlocks) {
  pathrules::Rule games{"C:\\Games", "everyone", "Games"};
  expectWeakens({
      {"label only",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {"launch"})}; },
       [](Config& c) { c.Apps.Rules[0].Label = "The game"; },
       {}},
      {"methods emptied keeps the network block",
       [](Config& c) {
         c.Apps.Rules = {appRule("game.exe", {"launch", "network"})};
       },
       [](Config& c) { c.Apps.Rules[0].Methods.clear(); },
       {"application block on \"game.exe\" no longer stops it launching"}},
      {"network dropped",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {}, "Game")}; },
       [](Config& c) { c.Apps.Rules[0].Methods = {"launch"}; },
       {"application block on \"Game\" no longer blocks its network access"}},
      {"path case only",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {"launch"})}; },
       [](Config& c) { c.Apps.Rules[0].Path = "c:\\GAMES\\GAME.EXE"; },
       {}},
      {"path moved",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {"launch"})}; },
       [](Config& c) { c.Apps.Rules[0].Path = "D:\\game.exe"; },
       {"the path of the application block on \"game.exe\" changed"}},
      {"matched by normalised executable",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {"launch"})}; },
       [](Config& c) { c.Apps.Rules[0].Exe = "C:\\Games\\GAME.exe"; },
       {}},
      {"removed and blocking off",
       [](Config& c) { c.Apps.Rules = {appRule("game.exe", {"launch"}, "Game")}; },
       [](Config& c) {
         c.Apps.Rules.clear();
         c.Apps.Enabled = false;
       },
       {"application block on \"Game\" removed", "application blocking turned off"}},
      {"blocking off without rules", noEdit, [](Config& c) { c.Apps.Enabled = false; }, {}},
      {"folder block no longer for administrators",
       [&](Config& c) { c.Paths.Rules = {games}; },
       [](Config& c) {
         c.Paths.Rules[0].Audience = "";
         c.Paths.Rules[0].Path = "c:/games/";
       },
       {"the block on \"Games\" no longer applies to administrators"}},
      {"folder block removed and blocking off",
       [&](Config& c) { c.Paths.Rules = {games}; },
       [](Config& c) {
         c.Paths.Rules.clear();
         c.Paths.Enabled = false;
       },
       {"block on \"Games\" removed", "folder and file blocking turned off"}},
  });
}

TEST(Weakens, Extensions) {
  ASSERT_FALSE(extrules::Catalogue().empty());
  const extrules::Extension& known = extrules::Catalogue()[0];
  expectWeakens({
      {"known extension released",
       [&](Config& c) {
         c.Extensions.Rules = {{known.ID, ""}};
       },
       [](Config& c) { c.Extensions.Rules.clear(); },
       {"browser extension \"" + known.Name + "\" released"}},
      {"unknown extension released and enforcement off",
       [](Config& c) {
         c.Extensions.Rules = {{"mystery", ""}};
       },
       [](Config& c) {
         c.Extensions.Rules.clear();
         c.Extensions.Enabled = false;
       },
       {"browser extension \"mystery\" released", "browser extension enforcement turned off"}},
      {"install address replaced in place",
       [&](Config& c) { c.Extensions.Rules = {{known.ID, "https://a.example/x.xpi"}}; },
       [&](Config& c) { c.Extensions.Rules = {{known.ID, "https://b.example/x.xpi"}}; },
       {"browser extension \"" + known.Name + "\" installed from another address"}},
      {"same address written with blanks", [&](Config& c) { c.Extensions.Rules = {{known.ID, "https://a/x"}}; },
       [&](Config& c) { c.Extensions.Rules = {{known.ID, " https://a/x "}}; }, {}},
  });
}

TEST(Weakens, MachineProtections) {
  expectWeakens({
      {"uninstall protection",
       [](Config& c) { c.Protection.LockService = true; },
       [](Config& c) { c.Protection.LockService = false; },
       {"uninstall protection turned off"}},
      {"hosts watch and revert",
       [](Config& c) {
         c.Hosts = {true, true};
       },
       [](Config& c) {
         c.Hosts = {false, false};
       },
       {"the hosts file watch turned off, so an entry routing around Brisel would stop being "
        "reported",
        "hosts file entries are no longer removed"}},
      {"doh guard",
       [](Config& c) { c.Filtering.DoHGuard = true; },
       [](Config& c) { c.Filtering.DoHGuard = false; },
       {"DoH resolver blocking turned off"}},
      {"safe search and YouTube",
       [](Config& c) {
         c.SafeSearch = {true, "strict"};
       },
       [](Config& c) {
         c.SafeSearch = {false, "moderate"};
       },
       {"safe search turned off", "YouTube restriction relaxed from strict to moderate"}},
      {"YouTube raised",
       [](Config& c) { c.SafeSearch.YouTube = "off"; },
       [](Config& c) { c.SafeSearch.YouTube = "strict"; },
       {}},
      {"system DNS off",
       [](Config& c) { c.SystemDNS.Apply = true; },
       [](Config& c) { c.SystemDNS.Apply = false; },
       {"system DNS takeover turned off"}},
  });
}

TEST(Weakens, Egress) {
  auto on = [](Config& c) { c.Egress = {true, false, {}, true, true}; };
  expectWeakens({
      {"lockdown off",
       on,
       [](Config& c) { c.Egress.Enabled = false; },
       {"DNS egress lockdown turned off, so any program can reach any resolver again"}},
      {"every loosening in order",
       on,
       [](Config& c) {
         c.Egress.AllowLAN = true;
         c.Egress.BlockDoT = false;
         c.Egress.BlockKnownDoH = false;
         c.Egress.Allow = {"10.0.0.53"};
       },
       {"DNS to this machine's own network allowed again, which includes the router",
        "DNS-over-TLS allowed again",
        "DNS-over-HTTPS straight to a resolver's address allowed again",
        "\"10.0.0.53\" excepted from the DNS egress lockdown"}},
      {"lockdown that was off",
       noEdit,
       [](Config& c) {
         c.Egress.BlockDoT = false;
         c.Egress.Allow = {"10.0.0.53"};
       },
       {}},
  });
}

TEST(Weakens, Takeover) {
  auto apply = [](std::vector<std::string> adapters) {
    return [adapters](Config& c) {
      c.SystemDNS.Apply = true;
      c.SystemDNS.Adapters = adapters;
    };
  };
  expectWeakens({
      {"narrowed from every adapter",
       apply({}),
       [](Config& c) {
         c.SystemDNS.Adapters = {"Ethernet", "Wi-Fi"};
       },
       {"system DNS takeover narrowed from every adapter to 2 of them"}},
      {"widened to every adapter",
       apply({"Ethernet", "Wi-Fi"}),
       [](Config& c) { c.SystemDNS.Adapters.clear(); },
       {}},
      {"one adapter dropped",
       apply({"Ethernet", "Wi-Fi"}),
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet"}; },
       {"adapter \"Wi-Fi\" no longer has its DNS taken over"}},
      {"resolver moved",
       apply({}),
       [](Config& c) {
         c.Listener.Address = "127.0.0.2";
         c.Listener.Port = 5353;
       },
       {"the resolver moves from 127.0.0.1 to 127.0.0.2 while this machine's adapters still point "
        "at "
        "the loopback address",
        "the resolver moves from port 53 to port 5353, which system DNS cannot point at"}},
      {"resolver moved without takeover", noEdit, [](Config& c) { c.Listener.Port = 5353; }, {}},
  });
}

TEST(Weakens, Upstream) {
  const providers::Provider* family = nullptr;
  for (const providers::Provider& p : providers::All()) {
    if (p.Blocks.Adult && p.Blocks.Malware && !p.Blocks.Ads) {
      family = &p;
      break;
    }
  }
  ASSERT_NE(family, nullptr) << "the provider table has a family row";
  const std::string family_id = family->ID;
  expectWeakens({
      {"filtering provider to a custom upstream",
       [&](Config& c) { c.Upstream.Provider = family_id; },
       [](Config& c) { c.Upstream.Custom = "9.9.9.9"; },
       {"the upstream resolver no longer blocks adult content",
        "the upstream resolver no longer blocks malware",
        "the custom upstream resolver changed from none to \"9.9.9.9\", which Brisel cannot tell "
        "the "
        "filtering of"}},
      {"bootstrap, fallback and timeout",
       [](Config& c) {
         c.Upstream.Bootstrap = {"9.9.9.9"};
         c.Upstream.NoFallback = true;
       },
       [](Config& c) {
         c.Upstream.Bootstrap = {"1.1.1.1"};
         c.Upstream.NoFallback = false;
         c.Upstream.Timeout = Second * 10;
       },
       {"the bootstrap resolver that looks up the custom upstream's name changed, which can "
        "redirect "
        "where it points",
        "the plain-DNS fallback was allowed again, so a failed encrypted upstream drops to "
        "unencrypted DNS",
        "the upstream timeout lengthened from 5s to 10s"}},
      {"custom upstream cleared",
       [](Config& c) { c.Upstream.Custom = "tls://dns.example"; },
       [](Config& c) { c.Upstream.Custom = ""; },
       {"the custom upstream resolver changed from \"tls://dns.example\" to none, which Brisel "
        "cannot "
        "tell the filtering of"}},
  });
}

TEST(Weakens, CustomLists) {
  expectWeakens({
      {"named and unnamed lists removed",
       [](Config& c) {
         c.Filtering.CustomLists = {{"https://lists.example/a.txt", "hosts", "Gaming"},
                                    {"C:\\lists\\b.txt", "domains", ""}};
       },
       [](Config& c) { c.Filtering.CustomLists.clear(); },
       {"blocklist \"Gaming\" removed", "blocklist \"C:\\\\lists\\\\b.txt\" removed"}},
      {"source written in other case",
       [](Config& c) {
         c.Filtering.CustomLists = {{"https://lists.example/a.txt", "hosts", ""}};
       },
       [](Config& c) { c.Filtering.CustomLists[0].Source = "HTTPS://LISTS.EXAMPLE/A.TXT"; },
       {}},
  });
}

TEST(Weakens, RecordingAndWatches) {
  expectWeakens({
      {"every recording switch, in order",
       [](Config& c) {
         c.Statistics.Private = true;
         c.Usage.Apps = true;
         c.Usage.Sites = true;
       },
       [](Config& c) {
         c.Statistics.Enabled = false;
         c.Statistics.QueryLog = false;
         c.Statistics.Private = false;
         c.Usage.Apps = false;
         c.Usage.Sites = false;
       },
       {"statistics turned off, so nothing records what was blocked",
        "the query log turned off, so bypass attempts stop being recorded",
        "the query log opened to every user on this machine",
        "application usage tracking turned off, so time spent stops being recorded",
        "website usage tracking turned off, so per-site activity stops being shown"}},
      {"slower watches",
       [](Config& c) {
         c.Extensions.Rules = {{"mystery", ""}};
         c.SystemDNS.Apply = true;
       },
       [](Config& c) {
         c.Extensions.WatchInterval = Minute;
         c.SystemDNS.WatchInterval = Second * 30;
       },
       {"browser extension policy is re-checked every 1m0s instead of every 30s",
        "a DNS change goes unnoticed for 30s instead of 5s"}},
      {"slower watches with nothing watched",
       noEdit,
       [](Config& c) {
         c.Extensions.WatchInterval = Minute;
         c.SystemDNS.WatchInterval = Second * 30;
       },
       {}},
  });
}

TEST(Weakens, BrowserProtections) {
  expectWeakens({
      {"every switch, in order",
       [](Config& c) {
         c.Browsers.LockDoH = c.Browsers.BlockIncognito = c.Browsers.LockProxy = true;
         c.Browsers.BlockProxyExtensions = c.Browsers.ProtectWebRTC = true;
         c.Browsers.BlockNotifications = c.Browsers.SafeBrowsing = true;
         c.PageFilter.Enabled = true;
         c.WebFilter.Enabled = c.WebFilter.BlockQUIC = true;
       },
       [](Config& c) {
         c.Browsers = Browsers{};
         c.PageFilter.Enabled = false;
         c.WebFilter.Enabled = false;
       },
       {"browser DoH policy lockdown turned off, so browsers can resolve over their own encrypted "
        "connections again",
        "private browsing allowed again, so browsing stops being recorded",
        "browsers may set their own proxy again, and a standard account may change the Windows "
        "proxy, "
        "either of which sends both the connection and the name lookup somewhere Brisel cannot see",
        "VPN and proxy browser extensions allowed again",
        "websites may ask to show notifications again, which is how fake virus warnings reach the "
        "desktop",
        "the browsers' protection against dangerous sites and downloads can be switched off or "
        "clicked "
        "past again",
        "the page filter extension removed, so blocked advertisements leave their empty space "
        "behind "
        "again",
        "the web content filter turned off, so advertisements a site serves from its own address "
        "are "
        "no longer removed",
        "QUIC allowed again, so browsers can carry traffic over HTTP/3 where the web filter cannot "
        "see "
        "it"}},
      {"QUIC switch while the web filter is off",
       [](Config& c) { c.WebFilter.BlockQUIC = true; },
       [](Config& c) { c.WebFilter.BlockQUIC = false; },
       {}},
      {"notification site allowed while blocking",
       [](Config& c) { c.Browsers.BlockNotifications = true; },
       [](Config& c) { c.Browsers.NotificationSites = {"mail.example"}; },
       {"notifications allowed from mail.example"}},
      {"notification site while not blocking",
       noEdit,
       [](Config& c) { c.Browsers.NotificationSites = {"mail.example"}; },
       {}},
  });
}

TEST(Weakens, BrowserLock) {
  std::string exe;
  std::string name;
  for (const browsertable::Browser& b : browsertable::Table()) {
    if (!b.Supported && !b.Exes.empty()) {
      exe = b.Exes[0];
      name = b.Name;
      break;
    }
  }
  ASSERT_FALSE(exe.empty()) << "the browser table has a browser Brisel cannot filter";
  auto on = [](Config& c) { c.Lock.Enabled = true; };
  expectWeakens({
      {"lock off",
       on,
       [](Config& c) { c.Lock.Enabled = false; },
       {"the browser lock turned off, so any browser Brisel cannot filter may be installed and "
        "used"}},
      {"exceptions and a slower sweep",
       on,
       [&](Config& c) {
         c.Lock.Allow = {exe, "mystery.exe"};
         c.Lock.SweepInterval = Second * 10;
       },
       {name + " excepted from the browser lock, and Brisel cannot filter it",
        "mystery.exe excepted from the browser lock, and Brisel cannot filter it",
        "a browser Brisel cannot filter goes unnoticed for 10s instead of 5s"}},
      {"sweep set to its default", on, [](Config& c) { c.Lock.SweepInterval = Second * 5; }, {}},
      {"lock that was off", noEdit, [](Config& c) { c.Lock.Allow = {"mystery.exe"}; }, {}},
  });
}

TEST(Weakens, RemoteAccess) {
  const remoteaccess::Tool& tool = remoteaccess::Tools().at(0);
  auto on = [](Config& c) { c.RemoteAccess.Block = true; };
  expectWeakens({
      {"block off",
       on,
       [](Config& c) { c.RemoteAccess.Block = false; },
       {"remote-access programs allowed again, which a \u201ctech support\u201d scam needs "
        "installed"}},
      {"tools allowed",
       on,
       [&](Config& c) {
         c.RemoteAccess.Allow = {tool.ID, "homebrew"};
       },
       {tool.Name + " allowed to run and connect", "homebrew allowed to run and connect"}},
      {"block that was off", noEdit, [](Config& c) { c.RemoteAccess.Allow = {"homebrew"}; }, {}},
  });
}

TEST(Weakens, Phishing) {
  auto on = [](Config& c) {
    c.FakeSite.BlockLookalikes = c.FakeSite.WarnLogins = c.FakeSite.StopScamPages = true;
    c.FakeSite.WarnNewSites = true;
    c.FakeSite.Sites = {"bank.example", "mail.example"};
  };
  expectWeakens({
      {"every switch, in order",
       on,
       [](Config& c) {
         c.FakeSite = FakeSite{};
         c.FakeSite.AllowPastedCommands = c.FakeSite.AllowRebinding = true;
       },
       {"addresses imitating real sites no longer blocked",
        "no warning before signing in on a fake page", "fake virus warning pages no longer stopped",
        "commands a website puts on the clipboard to be pasted and run are no longer stopped",
        "web pages can reach the router and other devices on this network through the browser (DNS "
        "rebinding)",
        "no warning on websites that are only days old"}},
      {"30 days narrowed to 7",
       on,
       [](Config& c) { c.FakeSite.NewSiteDays = 7; },
       {"the new-website warning only for sites under 7 days old"}},
      {"30 days widened to 90", on, [](Config& c) { c.FakeSite.NewSiteDays = 90; }, {}},
      {"a site no longer protected",
       on,
       [](Config& c) { c.FakeSite.Sites = {"mail.example"}; },
       {"bank.example no longer protected from imitations"}},
      {"sites dropped with the protections that used them",
       on,
       [](Config& c) {
         c.FakeSite.BlockLookalikes = c.FakeSite.WarnLogins = false;
         c.FakeSite.Sites.clear();
       },
       {"addresses imitating real sites no longer blocked",
        "no warning before signing in on a fake page"}},
  });
}

TEST(Weakens, SettingsGuards) {
  expectWeakens({
      {"password removed",
       [](Config& c) { c.Protection.PasswordHash = "$argon2id$a"; },
       [](Config& c) { c.Protection.PasswordHash = ""; },
       {"settings password removed"}},
      {"password changed",
       [](Config& c) { c.Protection.PasswordHash = "$argon2id$a"; },
       [](Config& c) { c.Protection.PasswordHash = "$argon2id$b"; },
       {}},
      {"partner removed",
       [](Config& c) {
         c.Protection.Partner = {" Sam ", "0123456789abcdef", Time()};
       },
       [](Config& c) { c.Protection.Partner = Partner{}; },
       {"the accountability partner Sam removed, so changes that take protection away no longer "
        "need a "
        "code from their phone"}},
      {"hard moment ended early",
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour; },
       [](Config& c) { c.Protection.HardMomentUntil = Time(); },
       {"the hard moment ended early"}},
      {"hard moment's end moved into the past",
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour; },
       [](Config& c) { c.Protection.HardMomentUntil = kNow - Hour; },
       {"the hard moment ended early"}},
      // An end more than 48 hours ahead does not count, so pushing the end
      // out that far switched a running moment off without a word.
      {"hard moment's end moved more than 48 hours ahead",
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour; },
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour * 48 + Second; },
       {"the hard moment turned off by moving its end more than 48 hours ahead"}},
      {"hard moment extended to exactly 48 hours ahead",
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour; },
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour * 48; },
       {}},
      {"far end set while no hard moment runs",
       noEdit,
       [](Config& c) { c.Protection.HardMomentUntil = kNow + Hour * 60; },
       {}},
      {"unblock delay shortened",
       [](Config& c) { c.Protection.UnblockDelay = Hour * 24; },
       [](Config& c) { c.Protection.UnblockDelay = Hour; },
       {"unblock delay shortened from 24h0m0s to 1h0m0s"}},
      {"pause limits loosened",
       [](Config& c) {
         c.Protection.Pauses = {3, 30};
       },
       [](Config& c) {
         c.Protection.Pauses = {5, 60};
       },
       {"pauses a day raised from 3 to 5", "the longest pause raised from 30 minutes to 1 hour"}},
  });
}

ScheduleEntry weekdays(const char* group, const char* start, const char* end) {
  ScheduleEntry e;
  e.Group = group;
  e.Mode = "block_during";
  e.Windows = {ScheduleWindow{{"mon", "tue", "wed", "thu", "fri"}, start, end}};
  return e;
}

TEST(Weakens, Schedules) {
  expectWeakens({
      {"40 hours a week down to 37.5",
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "17:00")}; },
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "16:30")}; },
       {"schedule for \"social\" now blocks 2h30m0s less per week"}},
      {"more hours",
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "16:30")}; },
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "17:00")}; },
       {}},
      {"removed from every schedule and the groups",
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "17:00")}; },
       [](Config& c) { c.Schedules = NullableList<ScheduleEntry>::Empty(); },
       {"blocklist group \"social\" removed",
        "schedule for \"social\" now blocks 40h0m0s less per week"}},
      {"a schedule that cannot be read gives nothing",
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "17:00")}; },
       [](Config& c) { c.Schedules = {weekdays("social", "09:00", "25:00")}; },
       {}},
  });
}

TEST(Weakens, ReasonsFollowTheFixedOrder) {
  Config old_cfg = Default();
  old_cfg.Filtering.Groups = {"ads", "adult"};
  old_cfg.Protection.PasswordHash = "$argon2id$a";
  old_cfg.Protection.LockService = true;
  old_cfg.FakeSite.BlockLookalikes = true;
  old_cfg.SafeSearch.Enabled = true;
  old_cfg.Statistics.Enabled = true;
  old_cfg.Schedules = {weekdays("social", "09:00", "17:00")};
  Config new_cfg = old_cfg;
  new_cfg.Filtering.Groups = {"ads"};
  new_cfg.Protection.PasswordHash = "";
  new_cfg.Protection.LockService = false;
  new_cfg.FakeSite.BlockLookalikes = false;
  new_cfg.SafeSearch.Enabled = false;
  new_cfg.Statistics.Enabled = false;
  new_cfg.Schedules = {weekdays("social", "09:00", "16:00")};
  new_cfg.Filtering.Allow = {"a.example"};
  const Reasons want = {
      "blocklist group \"adult\" removed",
      "\"a.example\" added to the allowlist",
      "uninstall protection turned off",
      "safe search turned off",
      "statistics turned off, so nothing records what was blocked",
      "addresses imitating real sites no longer blocked",
      "settings password removed",
      "schedule for \"social\" now blocks 5h0m0s less per week",
  };
  EXPECT_EQ(Weakens(old_cfg, new_cfg, kNow), want);
}

TEST(Weakens, Tightens) {
  struct TCase {
    const char* name;
    Edit edit;
    bool want;
  };
  const TCase cases[] = {
      {"turning safe search on", [](Config& c) { c.SafeSearch.Enabled = true; }, true},
      {"adding an allow", [](Config& c) { c.Filtering.Allow = {"a.example"}; }, false},
      {"nothing", noEdit, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config old_cfg = Default();
    old_cfg.SafeSearch.Enabled = false;
    Config new_cfg = old_cfg;
    c.edit(new_cfg);
    EXPECT_EQ(Tightens(old_cfg, new_cfg, kNow), c.want);
  }
}

TEST(Weakens, Helpers) {
  EXPECT_EQ(orNone(""), "none");
  EXPECT_EQ(orNone(" \t"), "none");
  EXPECT_EQ(orNone("tls://x"), "\"tls://x\"");
  Protection p;
  EXPECT_FALSE(HasPassword(p));
  p.PasswordHash = "$argon2id$a";
  EXPECT_TRUE(HasPassword(p));
  Upstream u;
  u.Provider = "no-such-provider";
  EXPECT_FALSE(upstreamBlocks(u).Any());
}

}  // namespace
}  // namespace brisel::config
