// The extension manager against the simulated registry: one scenario per
// row, each on a fresh machine with its own snapshot, from a plain apply and
// restore to administrators' values, other extensions' entries, unreadable
// browsers, contested entries, a write or release that fails part-way and
// administrators' entries that come and go.
#include "internal/extguard/manager.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/dohguard/testing.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/security.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::extguard {
namespace {

using platform::RegValue;
namespace reg = dohguard::testing;
using namespace std::chrono_literals;

const std::string kChromePolicy = "SOFTWARE\\Policies\\Google\\Chrome";
const std::string kChromeList = kChromePolicy + "\\ExtensionInstallForcelist";
const std::string kEdgeList = "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist";
const std::string kFirefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
const extrules::Extension& Pure() { return extrules::Catalogue()[0]; }
const extrules::Extension& Quel() { return extrules::Catalogue()[1]; }
std::string ChromeEntry(const extrules::Extension& e) {
  return e.Chrome + ";" + std::string(extrules::kChromeUpdateURL);
}
std::string Settings(const extrules::Extension& e) { return kChromePolicy + "\\ExtensionSettings\\" + e.Chrome; }

std::optional<std::string> PolicyText(const std::string& key, const std::string& name) {
  auto v = reg::Get(key, name);
  if (!v) return std::nullopt;
  return v->text;
}
void Put(const std::string& key, const std::string& name, const std::string& text) {
  ASSERT_TRUE(reg::Put(key, name, RegValue::Sz(text)));
}
std::string EdgeEntry(const extrules::Extension& e) { return e.Edge + ";" + std::string(extrules::kEdgeUpdateURL); }
// Gives the key a new access list, as another program locking it would; the
// owner (administrators) can always change it back.
void SetKeyAccess(const std::string& key, const std::string& sddl) {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, key, platform::rights::kWriteDac);
  ASSERT_TRUE(k) << k.error().Message();
  auto sd = platform::ParseSddl(sddl);
  ASSERT_TRUE(sd) << sd.error().Message();
  ASSERT_TRUE(k->SetSecurity(*sd));
}

struct Env {
  std::string snap;
  Manager m{snap, Duration(30s)};
};

// RestoreAll, its count dropped.
Status Restore(const Manager& m) {
  int n = 0;
  return m.RestoreAll(&n);
}

struct Case {
  std::string name;
  std::function<void(Env&)> run;
};

const Case kCases[] = {
    {"nothing applied: restore releases nothing and leaves no file",
     [](Env& e) {
       int n = -1;
       Status st = e.m.RestoreAll(&n);
       ASSERT_TRUE(st) << st.error().Message();
       EXPECT_EQ(n, 0);
       EXPECT_FALSE(FileExists(e.snap));
       EXPECT_FALSE(e.m.Applied());
     }},
    {"apply writes every family, restore removes it and every key it created",
     [](Env& e) {
       ASSERT_TRUE(e.m.Apply({{"pureshade", "https://x.test/a?b=<1>&c"}}));
       EXPECT_TRUE(e.m.Applied());
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Pure()));
       EXPECT_EQ(PolicyText(kEdgeList, "1"), Pure().Edge + ";" + std::string(extrules::kEdgeUpdateURL));
       EXPECT_EQ(PolicyText(Settings(Pure()), "installation_mode"), "force_installed");
       EXPECT_EQ(PolicyText(Settings(Pure()), "update_url"), std::string(extrules::kChromeUpdateURL));
       EXPECT_EQ(PolicyText(kFirefox, "ExtensionSettings"),
                 "{\"" + Pure().Firefox +
                     R"(":{"installation_mode":"force_installed","install_url":"https://x.test/a?b=\u003c1\u003e\u0026c"}})");
       EXPECT_EQ(PolicyText(kFirefox + "\\Extensions\\Locked", "1"), Pure().Firefox);
       int n = -1;
       Status st = e.m.RestoreAll(&n);
       ASSERT_TRUE(st) << st.error().Message();
       EXPECT_EQ(n, 5 + 5 + 2);  // forcelist slots, settings keys, Firefox list and value
       EXPECT_FALSE(reg::Exists("SOFTWARE\\Policies\\Google"));
       EXPECT_FALSE(reg::Exists(kFirefox));
       EXPECT_FALSE(FileExists(e.snap));
     }},
    {"slots: a wanted entry stays in its slot, another extension's stays, new ones take the lowest free",
     [](Env& e) {
       Put(kChromeList, "1", "other;https://elsewhere");
       Put(kChromeList, "7", " " + ChromeEntry(Quel()) + " ");
       Put(kChromeList, "3", Pure().Chrome + ";https://another.update/url");
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}, {"pureshade", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "2"), ChromeEntry(Pure()));
       EXPECT_EQ(PolicyText(kChromeList, "7"), " " + ChromeEntry(Quel()) + " ");
       EXPECT_EQ(PolicyText(kChromeList, "3"), Pure().Chrome + ";https://another.update/url");
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "2"), std::nullopt);
       ASSERT_TRUE(Restore(e.m));
       EXPECT_EQ(PolicyText(kChromeList, "1"), "other;https://elsewhere");
       EXPECT_EQ(PolicyText(kChromeList, "3"), Pure().Chrome + ";https://another.update/url");
       EXPECT_EQ(PolicyText(kChromeList, "7"), " " + ChromeEntry(Quel()) + " ") << "there before Brisel wrote any";
     }},
    {"a released slot is taken by a newly wanted entry in the same apply",
     [](Env& e) {
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Quel()));
       EXPECT_EQ(PolicyText(Settings(Pure()), "installation_mode"), std::nullopt);
       EXPECT_FALSE(reg::Exists(Settings(Pure())));
     }},
    {"an administrator's per-extension values are kept when not wanted and written back on restore",
     [](Env& e) {
       Put(Settings(Quel()), "installation_mode", "blocked");
       Put(Settings(Pure()), "installation_mode", "normal_installed");
       Put(Settings(Pure()), "update_url", "https://admin.update/url");
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       EXPECT_EQ(PolicyText(Settings(Pure()), "installation_mode"), "force_installed");
       EXPECT_EQ(PolicyText(Settings(Quel()), "installation_mode"), "blocked");
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}, {"quellet", ""}}));
       ASSERT_TRUE(Restore(e.m));
       EXPECT_EQ(PolicyText(Settings(Pure()), "installation_mode"), "normal_installed");
       EXPECT_EQ(PolicyText(Settings(Pure()), "update_url"), "https://admin.update/url");
       EXPECT_EQ(PolicyText(Settings(Quel()), "installation_mode"), "blocked");
       EXPECT_EQ(PolicyText(Settings(Quel()), "update_url"), std::nullopt);
     }},
    {"Firefox: another add-on's member is kept, the prior value comes back on restore",
     [](Env& e) {
       const std::string prior = R"({ "z@x": {"installation_mode": "blocked"}, "a@x": {"b": 1} })";
       Put(kFirefox, "ExtensionSettings", prior);
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kFirefox, "ExtensionSettings"),
                 R"({"a@x":{"b":1},")" + Quel().Firefox +
                     R"(":{"installation_mode":"force_installed","install_url":")" + Quel().InstallURL +
                     R"("},"z@x":{"installation_mode":"blocked"}})");
       ASSERT_TRUE(Restore(e.m));
       EXPECT_EQ(PolicyText(kFirefox, "ExtensionSettings"), prior);
     }},
    {"an unreadable browser is named while the others are enforced",
     [](Env& e) {
       ASSERT_TRUE(platform::script::FailWith("RegOpenKey", 5, kEdgeList, -1));
       Status st = e.m.Apply({{"pureshade", ""}});
       ASSERT_FALSE(st);
       EXPECT_TRUE(st.error().Message().starts_with(
           "1 browser(s) could not be read, so they are not enforced: Microsoft Edge: "))
           << st.error().Message();
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Pure()));
       EXPECT_TRUE(PolicyText(kFirefox + "\\Extensions\\Locked", "1"));
     }},
    {"a browser that could not be read keeps this program's entries its own and the administrator's theirs",
     [](Env& e) {
       Put(kEdgeList, "1", EdgeEntry(Quel()));
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       ASSERT_EQ(PolicyText(kEdgeList, "2"), EdgeEntry(Pure()));
       for (int round = 0; round < 2; ++round) {
         ASSERT_TRUE(platform::script::FailWith("RegOpenKey", 5, kEdgeList, -1));
         ASSERT_FALSE(e.m.Apply({{"pureshade", ""}}));
         ASSERT_TRUE(platform::script::ClearFailures());
         if (round == 0) {
           ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
         }
       }
       ASSERT_TRUE(Restore(e.m));
       EXPECT_EQ(PolicyText(kEdgeList, "2"), std::nullopt) << "written by Brisel";
       EXPECT_EQ(PolicyText(kEdgeList, "1"), EdgeEntry(Quel())) << "there before Brisel wrote any";
     }},
    {"a release that failed stays this program's, and the next apply releases it",
     [](Env& e) {
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       SetKeyAccess(kChromeList, "O:BAD:P(A;;KR;;;WD)");
       ASSERT_FALSE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Pure()));
       SetKeyAccess(kChromeList, "O:BAD:P(A;;KA;;;WD)");
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Quel()));
       EXPECT_EQ(PolicyText(kChromeList, "2"), std::nullopt);
       ASSERT_TRUE(Restore(e.m));
       EXPECT_FALSE(reg::Exists(kChromeList));
     }},
    {"an administrator's entry taken away and then written by this program is released when no longer wanted",
     [](Env& e) {
       Put(kChromeList, "1", ChromeEntry(Pure()));
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       ASSERT_TRUE(reg::Delete(kChromeList, "1"));
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}, {"pureshade", ""}}));
       ASSERT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Pure()));
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "1"), std::nullopt);
       ASSERT_TRUE(e.m.Apply({{"quellet", ""}, {"pureshade", ""}}));
       ASSERT_TRUE(Restore(e.m));
       EXPECT_EQ(PolicyText(kChromeList, "1"), std::nullopt);
       EXPECT_EQ(PolicyText(kChromeList, "2"), std::nullopt);
     }},
    {"an entry deleted by something else is contested within twice the interval, then only removed",
     [](Env& e) {
       const Time t0 = Time::UTC(2026, 3, 7, 14, 5);
       e.m.now = [&] { return t0; };
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       ASSERT_TRUE(reg::Delete(kChromeList, "1"));
       ASSERT_TRUE(reg::Delete(Settings(Pure()), "installation_mode"));
       Time at = t0 + Duration(10s);
       e.m.now = [&] { return at; };
       std::vector<State> s = e.m.Inspect({{"pureshade", ""}});
       ASSERT_EQ(s.size(), 2u);
       const BrowserState& chrome = s[0].Browsers[0];
       EXPECT_TRUE(chrome.Removed);
       EXPECT_TRUE(chrome.Contested);
       EXPECT_EQ(chrome.Detail,
                 "Brisel applied this 10s ago and it is already gone — another program on this machine is "
                 "removing it");
       EXPECT_EQ(s[0].Enforced, 5);
       EXPECT_FALSE(s[0].Browsers[1].Removed);
       EXPECT_TRUE(s[0].Browsers[1].Whole);
       EXPECT_EQ(s[0].Contested, 1);
       EXPECT_FALSE(s[1].Wanted);
       at = t0 + Duration(70s);
       s = e.m.Inspect({{"pureshade", ""}});
       EXPECT_TRUE(s[0].Browsers[0].Removed);
       EXPECT_FALSE(s[0].Browsers[0].Contested);
       EXPECT_TRUE(s[0].Browsers[0].Detail.starts_with("applied by Brisel on 7 Mar ")) << s[0].Browsers[0].Detail;
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       EXPECT_EQ(PolicyText(kChromeList, "1"), ChromeEntry(Pure()));
     }},
    {"a write failing part-way is recorded first, and a later restore puts everything back",
     [](Env& e) {
       Put(Settings(Pure()), "installation_mode", "normal_installed");
       ASSERT_TRUE(platform::script::FailWith(
           "RegSetValue", 5, "HKEY_LOCAL_MACHINE\\" + kEdgeList + "\\1", -1));
       Status st = e.m.Apply({{"pureshade", ""}});
       ASSERT_FALSE(st);
       EXPECT_TRUE(st.error().Message().starts_with("1 of this machine's browser policy keys could not be written"))
           << st.error().Message();
       ASSERT_TRUE(platform::script::ClearFailures());
       Manager fresh(e.snap, Duration(30s));
       ASSERT_TRUE(Restore(fresh));
       EXPECT_EQ(PolicyText(Settings(Pure()), "installation_mode"), "normal_installed");
       EXPECT_EQ(PolicyText(Settings(Pure()), "update_url"), std::nullopt);
       EXPECT_FALSE(reg::Exists("SOFTWARE\\Policies\\Microsoft"));
       EXPECT_FALSE(reg::Exists(kChromeList));
     }},
    {"a sweep failing in one browser releases the others and keeps the snapshot",
     [](Env& e) {
       ASSERT_TRUE(e.m.Apply({{"pureshade", ""}}));
       ASSERT_TRUE(platform::script::FailWith("RegOpenKey", 5, kEdgeList, -1));
       int before = -1, after = -1;
       ASSERT_FALSE(e.m.RestoreAll(&before));
       EXPECT_EQ(PolicyText(kChromeList, "1"), std::nullopt);
       EXPECT_TRUE(FileExists(e.snap));
       // What went before the failure is counted: Edge's settings key and
       // every other browser; Edge's list entry is what remains.
       EXPECT_EQ(before, 5 + 5 + 2 - 1);
       ASSERT_TRUE(platform::script::ClearFailures());
       ASSERT_TRUE(e.m.RestoreAll(&after));
       EXPECT_EQ(after, 1);
       EXPECT_FALSE(FileExists(e.snap));
     }},
};

class ExtensionManager : public testsupport::TempDirTest {};

TEST_F(ExtensionManager, Scenarios) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    Env env{Path(c.name.substr(0, 12) + ".json")};
    c.run(env);
  }
}

TEST(ExtensionManagerText, ShortFor) {
  EXPECT_EQ(shortFor(Duration(500ms)), "under a second");
  EXPECT_EQ(shortFor(Duration(45s) + Duration(900ms)), "45s");
  EXPECT_EQ(shortFor(Duration(125s)), "2m5s");
  EXPECT_EQ(shortFor(Duration(3603s)), "1h0m3s");
}

}  // namespace
}  // namespace brisel::extguard
