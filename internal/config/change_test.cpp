#include "internal/config/change.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/config/testing_config.h"
#include "internal/config/weaken.h"

namespace brisel::config {
namespace {

using testing::noEdit;
using Edit = std::function<void(Config&)>;

// A comparison case: the settings before (Default with `before` applied)
// and after (the settings before with `after` applied).
struct Case {
  const char* name;
  Edit before;
  Edit after;
  bool want;
};

using Comparison = bool (*)(const Config&, const Config&);

// Runs the cases through the comparison both ways round: every comparison
// is symmetric.
void runCases(Comparison compare, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config old_cfg = Default();
    c.before(old_cfg);
    Config new_cfg = old_cfg;
    c.after(new_cfg);
    EXPECT_EQ(compare(old_cfg, new_cfg), c.want);
    EXPECT_EQ(compare(new_cfg, old_cfg), c.want) << "swapped";
  }
}

TEST(ChangeClassification, EqualSettingsChangeNothing) {
  const Config c = Default();
  const Comparison all[] = {FilteringChanged,    UserRulesChanged,     FakeSiteChanged,
                            RemoteAccessChanged, ContentFilterChanged, ProtectionChanged,
                            AppsChanged,         PathsChanged,         EgressChanged,
                            LockChanged,         ExtensionsChanged};
  for (Comparison f : all) EXPECT_FALSE(f(c, c));
  EXPECT_TRUE(RestartRequired(c, c).empty());
  EXPECT_TRUE(HotApplicable(c, c));
}

TEST(ChangeClassification, RestartRequiredKeysInOrder) {
  struct RCase {
    const char* name;
    Edit edit;
    std::vector<std::string> want;
  };
  const RCase cases[] = {
      {"port and filtering switch",
       [](Config& c) {
         c.Listener.Port = 5353;
         c.Filtering.Enabled = false;
       },
       {"listener.port", "filtering.enabled"}},
      {"private statistics apply hot", [](Config& c) { c.Statistics.Private = true; }, {}},
      {"system DNS intervals apply hot",
       [](Config& c) {
         c.SystemDNS.WatchInterval = Second * 9;
         c.SystemDNS.HealthInterval = Second * 30;
       },
       {}},
      {"bootstrap added", [](Config& c) { c.Upstream.Bootstrap = {"9.9.9.9"}; }, {"upstream"}},
      {"custom upstream and timeout list upstream once",
       [](Config& c) {
         c.Upstream.Custom = "1.1.1.1";
         c.Upstream.Timeout = Second * 6;
       },
       {"upstream"}},
      {"every key",
       [](Config& c) {
         c.Listener.Address = "127.0.0.2";
         c.Listener.Port = 5353;
         c.Listener.CacheSizeBytes = 0;
         c.Upstream.NoFallback = true;
         c.Statistics.Enabled = false;
         c.Statistics.QueryLog = false;
         c.Statistics.Retention = Hour;
         c.Statistics.MaxRows = 5;
         c.SystemDNS.Apply = true;
         c.SystemDNS.Adapters = {"Ethernet"};
         c.Filtering.Enabled = false;
       },
       {"listener.address", "listener.port", "listener.cache_size_bytes", "upstream",
        "statistics.enabled", "statistics.query_log", "statistics.retention", "statistics.max_rows",
        "system_dns.apply", "system_dns.adapters", "filtering.enabled"}},
  };
  for (const RCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config old_cfg = Default();
    Config new_cfg = old_cfg;
    c.edit(new_cfg);
    EXPECT_EQ(RestartRequired(old_cfg, new_cfg), c.want);
    EXPECT_EQ(RestartRequired(new_cfg, old_cfg), c.want) << "swapped";
    EXPECT_EQ(HotApplicable(old_cfg, new_cfg), c.want.empty());
  }
}

TEST(ChangeClassification, BootstrapOrderIsAnUpstreamChange) {
  Config a = Default();
  a.Upstream.Bootstrap = {"9.9.9.9", "1.1.1.1"};
  Config b = a;
  b.Upstream.Bootstrap = {"1.1.1.1", "9.9.9.9"};
  EXPECT_EQ(RestartRequired(a, b), std::vector<std::string>{"upstream"});
}

TEST(ChangeClassification, Filtering) {
  runCases(
      FilteringChanged,
      {
          {"groups swapped",
           [](Config& c) {
             c.Filtering.Groups = {"ads", "tracking"};
           },
           [](Config& c) {
             c.Filtering.Groups = {"tracking", "ads"};
           },
           true},
          {"absent and empty groups", [](Config& c) { c.Filtering.Groups.MarkAbsent(); },
           [](Config& c) { c.Filtering.Groups = NullableList<std::string>::Empty(); }, false},
          {"custom list renamed",
           [](Config& c) {
             c.Filtering.CustomLists = {{"https://lists.example/a.txt", "hosts", "A"}};
           },
           [](Config& c) { c.Filtering.CustomLists[0].Name = "B"; }, true},
          {"doh guard", noEdit, [](Config& c) { c.Filtering.DoHGuard = !c.Filtering.DoHGuard; },
           true},
          {"remote access allow while blocking", [](Config& c) { c.RemoteAccess.Block = true; },
           [](Config& c) { c.RemoteAccess.Allow = {"anydesk"}; }, true},
          {"remote access allow while not blocking", noEdit,
           [](Config& c) { c.RemoteAccess.Allow = {"anydesk"}; }, false},
          {"user rules are not filtering", noEdit,
           [](Config& c) { c.Filtering.Block = {"x.example"}; }, false},
      });
}

TEST(ChangeClassification, UserRules) {
  const Time until = Time::Local(2026, 3, 2, 18, 0);
  runCases(UserRulesChanged,
           {
               {"block entries swapped",
                [](Config& c) {
                  c.Filtering.Block = {"a.example", "b.example"};
                },
                [](Config& c) {
                  c.Filtering.Block = {"b.example", "a.example"};
                },
                true},
               {"allow added", noEdit, [](Config& c) { c.Filtering.Allow = {"a.example"}; }, true},
               {"timed allow rewritten as the same instant",
                [&](Config& c) {
                  c.Filtering.AllowFor = {{"video.example", until}};
                },
                [&](Config& c) {
                  c.Filtering.AllowFor = {{"video.example", Time::Unix(until.UnixSeconds())}};
                },
                false},
               {"timed allow rewritten in another zone",
                [&](Config& c) {
                  c.Filtering.AllowFor = {{"video.example", until}};
                },
                [&](Config& c) { c.Filtering.AllowFor[0].Until = until.InOffset(5 * 3600); }, false},
               {"timed allow moved",
                [&](Config& c) {
                  c.Filtering.AllowFor = {{"video.example", until}};
                },
                [&](Config& c) { c.Filtering.AllowFor[0].Until = until + Minute; }, true},
               {"groups are not user rules", noEdit,
                [](Config& c) { c.Filtering.Groups = {"adult"}; }, false},
           });
}

TEST(ChangeClassification, Phishing) {
  runCases(
      FakeSiteChanged,
      {
          {"new-site days while the warning is off", noEdit,
           [](Config& c) { c.FakeSite.NewSiteDays = 90; }, false},
          {"0 to 30 days is the same age", [](Config& c) { c.FakeSite.WarnNewSites = true; },
           [](Config& c) { c.FakeSite.NewSiteDays = 30; }, false},
          {"0 to 31 days", [](Config& c) { c.FakeSite.WarnNewSites = true; },
           [](Config& c) { c.FakeSite.NewSiteDays = 31; }, true},
          {"rebinding allowed", noEdit, [](Config& c) { c.FakeSite.AllowRebinding = true; }, true},
          {"sites reordered",
           [](Config& c) {
             c.FakeSite.Sites = {"bank.example", "mail.example"};
           },
           [](Config& c) {
             c.FakeSite.Sites = {"mail.example", "bank.example"};
           },
           true},
      });
}

TEST(ChangeClassification, RemoteAccessAndContentFilter) {
  runCases(RemoteAccessChanged,
           {
               {"block", noEdit, [](Config& c) { c.RemoteAccess.Block = true; }, true},
               {"allow", noEdit, [](Config& c) { c.RemoteAccess.Allow = {"anydesk"}; }, true},
           });
  runCases(ContentFilterChanged,
           {
               {"noise exceptions reordered",
                [](Config& c) {
                  c.WebFilter.NoiseExcept = {"a.example", "b.example"};
                },
                [](Config& c) {
                  c.WebFilter.NoiseExcept = {"b.example", "a.example"};
                },
                true},
               {"page filter", noEdit,
                [](Config& c) { c.PageFilter.Enabled = !c.PageFilter.Enabled; }, true},
               {"web filter address", noEdit,
                [](Config& c) { c.WebFilter.Addr = "127.0.0.1:8443"; }, true},
           });
}

TEST(ChangeClassification, Protection) {
  runCases(
      ProtectionChanged,
      {
          {"partner renamed",
           [](Config& c) {
             c.Protection.Partner = {"Sam", "0123456789abcdef", Time()};
           },
           [](Config& c) { c.Protection.Partner.Name = "Sammy"; }, true},
          {"pause limit", noEdit, [](Config& c) { c.Protection.Pauses.MaxMinutes = 30; }, true},
          {"hard moment", noEdit,
           [](Config& c) { c.Protection.HardMomentUntil = Time::Local(2026, 3, 2, 18, 0); }, true},
          {"password", noEdit, [](Config& c) { c.Protection.PasswordHash = "$argon2id$x"; }, true},
          // Its times compare as stored: the same instant held in another
          // zone is a difference, though only here.
          {"hard moment's end held in another zone",
           [](Config& c) { c.Protection.HardMomentUntil = Time::UTC(2026, 3, 2, 18).InOffset(0); },
           [](Config& c) { c.Protection.HardMomentUntil = c.Protection.HardMomentUntil.InOffset(5 * 3600); }, true},
          {"partner added in another zone",
           [](Config& c) { c.Protection.Partner = {"Sam", "0123456789abcdef", Time::UTC(2026, 3, 2).InOffset(3600)}; },
           [](Config& c) { c.Protection.Partner.Added = c.Protection.Partner.Added.InOffset(-7200); }, true},
          {"hard moment's end in the same zone, read again",
           [](Config& c) { c.Protection.HardMomentUntil = Time::UTC(2026, 3, 2, 18).InOffset(3600); },
           [](Config& c) {
             c.Protection.HardMomentUntil = Time::ParseRFC3339(c.Protection.HardMomentUntil.RFC3339()).value();
           },
           false},
          {"filtering is not protection", noEdit, [](Config& c) { c.Filtering.Enabled = false; },
           false},
      });
}

TEST(ChangeClassification, Apps) {
  auto rule = [](const char* exe) {
    apprules::Rule r;
    r.Exe = exe;
    r.Path = "C:\\Games\\game.exe";
    r.Methods = {"launch"};
    return r;
  };
  runCases(AppsChanged,
           {
               {"label renamed", [&](Config& c) { c.Apps.Rules = {rule("game.exe")}; },
                [](Config& c) { c.Apps.Rules[0].Label = "The game"; }, false},
               {"executable written as a path",
                [&](Config& c) { c.Apps.Rules = {rule("C:\\Apps\\Game.EXE")}; },
                [](Config& c) { c.Apps.Rules[0].Exe = "game.exe"; }, false},
               {"another executable", [&](Config& c) { c.Apps.Rules = {rule("game.exe")}; },
                [](Config& c) { c.Apps.Rules[0].Exe = "chess.exe"; }, true},
               {"methods", [&](Config& c) { c.Apps.Rules = {rule("game.exe")}; },
                [](Config& c) {
                  c.Apps.Rules[0].Methods = {"launch", "network"};
                },
                true},
               {"path case", [&](Config& c) { c.Apps.Rules = {rule("game.exe")}; },
                [](Config& c) { c.Apps.Rules[0].Path = "c:\\games\\game.exe"; }, true},
               {"rule added", noEdit, [&](Config& c) { c.Apps.Rules = {rule("game.exe")}; }, true},
               {"recovery tools confirmed", noEdit,
                [](Config& c) { c.Apps.ConfirmRecoveryTools = true; }, true},
           });
}

TEST(ChangeClassification, Paths) {
  auto rule = [](const char* path, const char* audience) {
    pathrules::Rule r;
    r.Path = path;
    r.Audience = audience;
    return r;
  };
  runCases(PathsChanged,
           {
               {"label renamed", [&](Config& c) { c.Paths.Rules = {rule("C:\\Games", "")}; },
                [](Config& c) { c.Paths.Rules[0].Label = "Games"; }, false},
               {"letter case", [&](Config& c) { c.Paths.Rules = {rule("C:\\Games", "")}; },
                [](Config& c) { c.Paths.Rules[0].Path = "c:\\GAMES"; }, false},
               {"slashes and trailing separator",
                [&](Config& c) { c.Paths.Rules = {rule("C:/Games/", "")}; },
                [](Config& c) { c.Paths.Rules[0].Path = "C:\\Games"; }, false},
               {"empty audience reads users",
                [&](Config& c) { c.Paths.Rules = {rule("C:\\Games", "")}; },
                [](Config& c) { c.Paths.Rules[0].Audience = "users"; }, false},
               {"audience everyone", [&](Config& c) { c.Paths.Rules = {rule("C:\\Games", "")}; },
                [](Config& c) { c.Paths.Rules[0].Audience = "everyone"; }, true},
               {"another folder", [&](Config& c) { c.Paths.Rules = {rule("C:\\Games", "")}; },
                [](Config& c) { c.Paths.Rules[0].Path = "C:\\Films"; }, true},
           });
}

TEST(ChangeClassification, EgressLockAndExtensions) {
  runCases(EgressChanged,
           {
               {"allow entry", noEdit, [](Config& c) { c.Egress.Allow = {"10.0.0.53"}; }, true},
               {"lan", noEdit, [](Config& c) { c.Egress.AllowLAN = true; }, true},
           });
  runCases(LockChanged,
           {
               {"sweep interval set to its default", noEdit,
                [](Config& c) { c.Lock.SweepInterval = Second * 5; }, true},
               {"exception", noEdit, [](Config& c) { c.Lock.Allow = {"tor.exe"}; }, true},
           });
  runCases(
      ExtensionsChanged,
      {
          {"watch interval set to its default", noEdit,
           [](Config& c) { c.Extensions.WatchInterval = Second * 30; }, true},
          {"install address",
           [](Config& c) {
             c.Extensions.Rules = {{"pureshade", ""}};
           },
           [](Config& c) { c.Extensions.Rules[0].InstallURL = "https://example.com/x.xpi"; }, true},
      });
}

TEST(ChangeClassification, NewChangeFillsEveryField) {
  const Time now = Time::Local(2026, 3, 2, 12, 0);
  Config old_cfg = Default();
  Config new_cfg = old_cfg;
  new_cfg.Listener.Port = 5353;
  new_cfg.Filtering.Allow = {"a.example"};
  new_cfg.SafeSearch.Enabled = !old_cfg.SafeSearch.Enabled;
  Change ch = NewChange(old_cfg, new_cfg, now);
  EXPECT_EQ(ch.Old, old_cfg);
  EXPECT_EQ(ch.New, new_cfg);
  EXPECT_EQ(ch.RestartRequired, std::vector<std::string>{"listener.port"});
  EXPECT_FALSE(ch.FilteringChanged);
  EXPECT_TRUE(ch.UserRulesChanged);
  EXPECT_TRUE(ch.SchedulesChanged);
  EXPECT_EQ(ch.Weakens, Weakens(old_cfg, new_cfg, now));
  EXPECT_FALSE(ch.Weakens.empty());
}

}  // namespace
}  // namespace brisel::config
