#include "cmd/brisel-svc/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/layout.h"
#include "internal/config/enforced.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/guard/acl.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/result.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

RunOpts parsed(const std::vector<std::string>& args) {
  ParseOutcome p = Parse(args);
  EXPECT_EQ(p.kind, ParseOutcome::kOk) << p.complaint;
  return p.opts;
}

TEST(Overrides, SplitAndBootstrap) {
  EXPECT_EQ(splitList(" , ads ,, social "), (std::vector<std::string>{"ads", "social"}));
  EXPECT_TRUE(splitList("  ").empty());
  EXPECT_EQ(normalizeBootstrap("192.0.2.1,::1,[::1]:5353,dns.example:5300"),
            (std::vector<std::string>{"192.0.2.1:53", "[::1]:53", "[::1]:5353", "dns.example:5300"}));
}

TEST(Overrides, SafeSearchWords) {
  using Mode = std::pair<bool, std::string>;  // (safe search on, YouTube mode)
  struct Case {
    std::string in;
    testsupport::Want<Mode> want;
  };
  const Case cases[] = {
      {"on", Mode{true, "moderate"}},
      {"off", Mode{false, "off"}},
      {"strict", Mode{true, "strict"}},
      {"moderate", Mode{true, "moderate"}},
      {"search-only", Mode{true, "off"}},
      {"Strict", testsupport::WantErr("-safe-search \"Strict\": want on, off, strict, moderate or search-only")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    testsupport::ExpectResult(safeSearchModeFor(c.in), c.want);
  }
}

TEST(Overrides, Apply) {
  config::Config base = config::Default();
  base.Listener.Port = 5353;
  base.Filtering.Enabled = false;
  base.SafeSearch.Enabled = true;
  base.SafeSearch.YouTube = "strict";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<bool(const config::Config&)> want;
  };
  const std::vector<Case> cases = {
      {"no flags: settings pass through", {}, [&](const config::Config& c) { return c == base; }},
      {"port default not applied unless given", {"-verbose"}, [](const config::Config& c) { return c.Listener.Port == 5353; }},
      {"explicit port 53", {"-port", "53"}, [](const config::Config& c) { return c.Listener.Port == 53; }},
      {"groups trimmed", {"-groups", " , ads ,, social "},
       [](const config::Config& c) { return std::vector<std::string>(c.Filtering.Groups) == std::vector<std::string>{"ads", "social"}; }},
      {"no-filter=false turns filtering on", {"-no-filter=false"}, [](const config::Config& c) { return c.Filtering.Enabled; }},
      {"list-url alone replaces the custom lists", {"-list-url", "https://a.example/l,https://b.example/l"},
       [](const config::Config& c) {
         return c.Filtering.CustomLists.size() == 2 && c.Filtering.CustomLists[0].Format == "hosts" &&
                c.Filtering.CustomLists[1].Source == "https://b.example/l";
       }},
      {"list-format applies to both", {"-list-url", "https://a.example/l", "-list-file", "/x", "-list-format", "adguard"},
       [](const config::Config& c) {
         return c.Filtering.CustomLists.size() == 2 && c.Filtering.CustomLists[0].Source == "/x" &&
                c.Filtering.CustomLists[1].Format == "adguard";
       }},
      {"list-format alone changes nothing", {"-list-format", "adguard"}, [&](const config::Config& c) { return c == base; }},
      {"safe-search search-only", {"-safe-search", "search-only"},
       [](const config::Config& c) { return c.SafeSearch.Enabled && c.SafeSearch.YouTube == "off"; }},
      {"unknown safe-search word keeps both keys", {"-safe-search", "Strict"},
       [](const config::Config& c) { return c.SafeSearch.Enabled && c.SafeSearch.YouTube == "strict"; }},
      {"bootstrap normalised", {"-bootstrap", "192.0.2.1,::1"},
       [](const config::Config& c) { return c.Upstream.Bootstrap == std::vector<std::string>{"192.0.2.1:53", "[::1]:53"}; }},
      {"statistics switches", {"-no-stats", "-no-query-log"},
       [](const config::Config& c) { return !c.Statistics.Enabled && !c.Statistics.QueryLog; }},
      {"system dns", {"-apply-dns", "-dns-adapters", "Wi-Fi, Ethernet", "-dns-watch-interval", "9s"},
       [](const config::Config& c) {
         return c.SystemDNS.Apply && c.SystemDNS.Adapters == std::vector<std::string>{"Wi-Fi", "Ethernet"} &&
                c.SystemDNS.WatchInterval == Second * 9;
       }},
      {"unblock delay", {"-unblock-delay", "24h"}, [](const config::Config& c) { return c.Protection.UnblockDelay == Hour * 24; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOpts o = parsed(c.args);
    EXPECT_TRUE(c.want(applyFlagOverrides(o.explicit_, base, o)));
  }
  RunOpts o = parsed({"-port", "1", "-verbose", "-provider", "quad9"});
  EXPECT_EQ(givenSettingsFlags(o.explicit_), (std::vector<std::string>{"-provider", "-port"}));
}

TEST(ServiceInstall, ArgumentsKept) {
  struct Case {
    std::string name;
    std::vector<std::string> in, want;
  };
  const Case cases[] = {
      {"settings flag saved, not kept", {"-service", "install", "-port", "5353", "-verbose"}, {"-verbose"}},
      {"values after =", {"--service=install", "-groups=ads", "-db", "x.db"}, {"-db", "x.db"}},
      {"on/off settings flag without value", {"-service", "install", "-no-stats", "-verbose"}, {"-verbose"}},
      {"a password is never stored", {"-service", "install", "-password", "hunter2", "-with-password-file",
                                      "C:\\pw.txt", "-verbose"}, {"-verbose"}},
      {"password after =", {"-password=hunter2", "-no-selftest"}, {"-no-selftest"}},
      {"a value beginning with a dash stays", {"-pause", "-5m"}, {"-pause", "-5m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serviceInstallArgs(c.in), c.want);
  }
}

TEST(SettingsPath, ChoosesTheFile) {
  platform::ScopedMachine m;
  RunOpts o = DefaultOptions();
  o.configPath = "/somewhere/settings.json";
  EXPECT_EQ(*settingsPath(o), "/somewhere/settings.json");
  o.configPath.clear();
  auto machine = config::DefaultPath();
  ASSERT_TRUE(machine);
  auto got = settingsPath(o);
  ASSERT_TRUE(got);
  if (geteuid() == 0) {
    EXPECT_EQ(*got, *machine) << "an elevated process uses the machine file even before it exists";
  } else {
    EXPECT_EQ(*got, *config::UserPath());
    ASSERT_TRUE(config::Save(*machine, config::Default()));
    EXPECT_EQ(*settingsPath(o), *machine) << "once the machine file exists, it is used";
  }
}

TEST(LoadSettings, MissingInvalidAndOverridden) {
  platform::ScopedMachine m;
  std::string path = m.Root() + "/cfg/settings.json";
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    std::vector<std::string> args;
    std::string wantErr;  // prefix; empty: success
  };
  const Case cases[] = {
      {"missing file gives the defaults", "", {}, ""},
      {"missing file with an override", "", {"-port", "5353"}, ""},
      {"broken JSON", "{ nope", {}, "parsing settings \""},
      {"invalid after overrides", "", {"-port", "0"}, "settings after flag overrides: "},
      {"bad block mode after overrides", "", {"-block-mode", "loud"}, "settings after flag overrides: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    if (!c.content.empty()) {
      ASSERT_TRUE(MakeDirs(DirName(path)));
      std::ofstream(path) << c.content;
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-config", path});
    RunOpts o = parsed(args);
    std::string resolved;
    auto got = loadSettings(o.explicit_, o, &resolved);
    EXPECT_EQ(resolved, path);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Path, path);
      EXPECT_EQ(got->Cfg.Listener.Port, o.explicit_.count("port") ? 5353 : 53);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message().rfind(c.wantErr, 0), 0u) << got.error().Message();
    }
  }
}

TEST(LastGood, TrustedOnlyWhenUsersCannotWrite) {
  platform::ScopedMachine m;
  auto dir = winsvc::MachineDataDir();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(MakeDirs(*dir));
  std::string path = JoinPath(*dir, "settings.json");
  config::Config copy = config::Default();
  copy.Listener.Port = 5400;
  ASSERT_TRUE(config::Save(LastGoodPath(path), copy));
  EXPECT_EQ(LastGoodPath(path), JoinPath(*dir, "settings.last-good.json"));
  RunOpts o = DefaultOptions();
  auto report = guard::Inspect(*dir);
  ASSERT_TRUE(report);
  auto got = loadLastGood(path, {}, o);
  if (report->UsersCanWrite) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "any user can write to the data directory, so the copy there cannot be trusted");
    ASSERT_TRUE(guard::ProtectDir(*dir)) << "protecting the folder needs this test to run elevated";
    got = loadLastGood(path, {}, o);
  }
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Listener.Port, 5400);
  RunOpts flags = parsed({"-port", "5401"});
  EXPECT_EQ(loadLastGood(path, flags.explicit_, flags)->Listener.Port, 5401);
}

TEST(ServiceGate, Situations) {
  platform::ScopedMachine m;
  auto dir = winsvc::MachineDataDir();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(MakeDirs(*dir));
  ASSERT_TRUE(guard::ProtectDir(*dir));
  std::string path = JoinPath(*dir, "settings.json");
  config::Config withPort = config::Default();
  withPort.Listener.Port = 5402;
  RunOpts o = DefaultOptions();
  // The file loads.
  ASSERT_TRUE(config::Save(path, withPort));
  Gate g = serviceGate(o);
  EXPECT_EQ(g.Cfg.Listener.Port, 5402);
  EXPECT_EQ(g.Note, "");
  // The file is missing, no copy.
  std::remove(path.c_str());
  g = serviceGate(o);
  EXPECT_EQ(g.Cfg, config::Default());
  EXPECT_EQ(g.Note, "");
  // The file is missing, the copy loads.
  ASSERT_TRUE(config::Save(LastGoodPath(path), withPort));
  g = serviceGate(o);
  EXPECT_EQ(g.Cfg.Listener.Port, 5402);
  EXPECT_EQ(g.Note, "The settings file is missing, so the password is checked against the copy of the last settings that worked.");
  // The file is broken, the copy loads.
  { std::ofstream(path) << "{"; }
  g = serviceGate(o);
  EXPECT_EQ(g.Note, "The settings file could not be read, so the password is checked against the copy of the last settings that worked.");
  // Broken, and no copy: the defaults, which ask nothing, and why.
  std::remove(LastGoodPath(path).c_str());
  g = serviceGate(o);
  EXPECT_EQ(g.Cfg, config::Default());
  EXPECT_EQ(g.Note.rfind("The settings could not be read (parsing settings ", 0), 0u) << g.Note;
  EXPECT_NE(g.Note.find("), and there is no usable copy to check a password against, so none is asked for."),
            std::string::npos)
      << g.Note;
  // The location cannot be resolved: the defaults, and why.
  auto saved = machineSettingsPath;
  machineSettingsPath = []() -> Result<std::string> { return Fail(Errorf("locating ProgramData: gone")); };
  g = serviceGate(o);
  machineSettingsPath = saved;
  EXPECT_EQ(g.Cfg, config::Default());
  EXPECT_EQ(g.Note, "The settings location could not be resolved (locating ProgramData: gone), so no password is "
                    "asked for.");
}

TEST(Enforced, HardMomentView) {
  config::Config c = config::Default();
  Time now = Time::Now();
  c.Protection.HardMomentUntil = now + Hour;
  c.Filtering.Allow = std::vector<std::string>{"example.com"};
  config::Config e = config::Enforced(c, now);
  EXPECT_TRUE(e.Filtering.Allow.empty());
  EXPECT_TRUE(e.SafeSearch.Enabled);
  EXPECT_EQ(config::Enforced(config::Default(), now), config::Default());
}

}  // namespace
}  // namespace brisel::svc
