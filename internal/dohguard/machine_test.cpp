// The browser policies against the simulated registry: one scenario per
// row, each on a fresh machine, from the keys' life cycle (apply, keep an
// administrator's values, re-assert, unapply, restore, sweep) to a write
// that fails part-way.
#include "internal/dohguard/machine.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "internal/dohguard/testing.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::dohguard {
namespace {

using platform::RegRoot;
using platform::RegValue;
using testing::Exists;
using testing::Get;

const std::string kPolicies = "SOFTWARE\\Policies";
const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome";
const std::string kChromeExt = kChrome + "\\ExtensionSettings\\*\\blocked_permissions";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge";
const std::string kFirefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
const std::string kFirefoxDoH = kFirefox + "\\DNSOverHTTPS";
const std::string kChromeSites = kChrome + "\\NotificationsAllowedForUrls";

// Set by hand; a failure fails the scenario.
void Put(const std::string& key, const std::string& name, const RegValue& v) { ASSERT_TRUE(testing::Put(key, name, v)); }
void Delete(const std::string& key, const std::string& name) { ASSERT_TRUE(testing::Delete(key, name)); }

dohtable::Options DoH() { return dohtable::Options{.DoH = true}; }

// A record kept nowhere: the scenarios check the returned snapshot.
Status Discard(const Snapshot&) { return Ok(); }

const BrowserSnapshot* Record(const Snapshot& s, const std::string& key) {
  for (const BrowserSnapshot& b : s.Browsers) {
    if (b.Key == key) return &b;
  }
  return nullptr;
}

struct Case {
  std::string name;
  std::function<void()> run;  // sets up, acts and checks on a fresh machine
};

const Case kCases[] = {
    {"apply over empty keys records every key as created, restore removes them last to first",
     [] {
       SnapshotResult r = Reconcile(Snapshot{}, dohtable::Options{.DoH = true, .ProxyExtensions = true}, Discard);
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_TRUE(r.Changed);
       for (const BrowserSnapshot& b : r.Snap.Browsers) {
         EXPECT_TRUE(b.KeyCreated) << b.Key;
         for (const ValueSnapshot& v : b.Values) EXPECT_FALSE(v.HadValue) << b.Key << "\\" << v.Name;
       }
       EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
       EXPECT_EQ(Get(kChromeExt, "1"), RegValue::Sz("proxy"));
       // Called again on an untouched machine nothing changes.
       SnapshotResult again = Reconcile(r.Snap, dohtable::Options{.DoH = true, .ProxyExtensions = true}, Discard);
       ASSERT_TRUE(again.Err);
       EXPECT_FALSE(again.Changed);
       EXPECT_EQ(again.Snap, r.Snap);

       ASSERT_TRUE(Restore(r.Snap));
       EXPECT_FALSE(Get(kChrome, "DnsOverHttpsMode"));
       EXPECT_FALSE(Exists(kChromeExt));
       EXPECT_FALSE(Exists(kFirefoxDoH));
       EXPECT_FALSE(Exists(kEdge + "\\ExtensionSettings\\*\\blocked_permissions"));
       // Parents made on the way to a nested key are recorded and go with
       // it, and so does the browser key holding them.
       EXPECT_FALSE(Exists(kChrome + "\\ExtensionSettings"));
       EXPECT_FALSE(Exists(kChrome));
     }},
    {"an administrator's own values are kept and restored with their type, the wanted data too",
     [] {
       Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       Put(kChrome, "BuiltInDnsClientEnabled", RegValue::Dword(0));  // already what is wanted
       Put(kEdge, "BuiltInDnsClientEnabled", RegValue::Dword(1));
       Put(kEdge, "HomepageLocation", RegValue::Sz("https://example.org"));
       SnapshotResult r = Reconcile(Snapshot{}, DoH(), Discard);
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       const BrowserSnapshot* chrome = Record(r.Snap, kChrome);
       ASSERT_NE(chrome, nullptr);
       EXPECT_FALSE(chrome->KeyCreated);
       EXPECT_EQ(chrome->Values,
                 (std::vector<ValueSnapshot>{{"DnsOverHttpsMode", "automatic", dohtable::Kind::String, true, "REG_SZ"},
                                             {"BuiltInDnsClientEnabled", "0", dohtable::Kind::DWord, true,
                                              "REG_DWORD"}}));
       EXPECT_EQ(Get(kEdge, "BuiltInDnsClientEnabled"), RegValue::Dword(0));

       ASSERT_TRUE(Restore(r.Snap));
       EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
       EXPECT_EQ(Get(kChrome, "BuiltInDnsClientEnabled"), RegValue::Dword(0)) << "the administrator's, though Brisel's too";
       EXPECT_EQ(Get(kEdge, "BuiltInDnsClientEnabled"), RegValue::Dword(1));
       EXPECT_EQ(Get(kEdge, "HomepageLocation"), RegValue::Sz("https://example.org"));
     }},
    {"in a record written before types were kept, a prior equal to this system's own data is deleted",
     [] {
       Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
       Snapshot s{Time::Now(),
                  {{"Google Chrome", kChrome, {{"DnsOverHttpsMode", "off", dohtable::Kind::String, true}}, false}},
                  1};
       ASSERT_TRUE(Restore(s));
       EXPECT_FALSE(Get(kChrome, "DnsOverHttpsMode"));
       EXPECT_TRUE(Exists(kChrome));  // not created by this system
     }},
    {"re-assertion rewrites drifted values and leaves locked-down keys alone",
     [] {
       ASSERT_TRUE(Reconcile(Snapshot{}, DoH(), Discard).Err);
       Delete(kFirefoxDoH, "Locked");
       Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       NamesResult r = ReassertFor(DoH());
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_EQ(r.Names, (std::vector<std::string>{"Google Chrome", "Mozilla Firefox"}));
       EXPECT_EQ(Get(kFirefoxDoH, "Locked"), RegValue::Dword(1));
       EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
       EXPECT_TRUE(ReassertFor(DoH()).Names.empty());
     }},
    {"turning a switch off undoes exactly its values; all off restores everything",
     [] {
       Put(kChrome, "IncognitoModeAvailability", RegValue::Dword(0));
       SnapshotResult r = Reconcile(Snapshot{}, dohtable::Options{.DoH = true, .Incognito = true}, Discard);
       ASSERT_TRUE(r.Err);
       r = Reconcile(r.Snap, DoH(), Discard);
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_TRUE(r.Changed);
       EXPECT_EQ(Get(kChrome, "IncognitoModeAvailability"), RegValue::Dword(0));
       EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
       EXPECT_EQ(Record(r.Snap, kFirefox), nullptr);  // the private-browsing record left
       EXPECT_TRUE(Exists(kFirefox));                  // it still holds the DoH key
       EXPECT_EQ(Record(r.Snap, kChrome)->Values.size(), 2u);

       r = Reconcile(r.Snap, dohtable::Options{}, Discard);
       ASSERT_TRUE(r.Err);
       EXPECT_EQ(r.Snap.Applied(), 0);
       EXPECT_EQ(Get(kChrome, "IncognitoModeAvailability"), RegValue::Dword(0));
       EXPECT_FALSE(Exists(kFirefoxDoH));
       EXPECT_FALSE(Exists(kEdge));
     }},
    {"changing the notification sites keeps, rewrites and removes numbered values",
     [] {
       dohtable::Options o{.Notifications = true, .NotificationSites = {"a.example", "b.example", "c.example"}};
       SnapshotResult r = Reconcile(Snapshot{}, o, Discard);
       ASSERT_TRUE(r.Err);
       EXPECT_EQ(Get(kChromeSites, "3"), RegValue::Sz("[*.]c.example"));
       o.NotificationSites = {"a.example", "d.example"};
       r = Reconcile(r.Snap, o, Discard);
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_TRUE(r.Changed);
       EXPECT_EQ(Get(kChromeSites, "1"), RegValue::Sz("[*.]a.example"));
       EXPECT_EQ(Get(kChromeSites, "2"), RegValue::Sz("[*.]d.example"));
       EXPECT_FALSE(Get(kChromeSites, "3"));
       EXPECT_EQ(Record(r.Snap, kChromeSites)->Values.size(), 2u);
     }},
    {"restore sweeps retired values holding exactly the retired data",
     [] {
       Put(kEdge, "IncognitoModeAvailability", RegValue::Dword(1));
       Put(kChrome, "IncognitoModeAvailability", RegValue::Dword(1));
       ASSERT_TRUE(Restore(newSnapshot()));
       EXPECT_FALSE(Get(kEdge, "IncognitoModeAvailability"));
       EXPECT_EQ(Get(kChrome, "IncognitoModeAvailability"), RegValue::Dword(1));  // not retired there
       EXPECT_TRUE(Exists(kEdge));                                               // retired keys stay
       Put(kEdge, "IncognitoModeAvailability", RegValue::Dword(2));
       ASSERT_TRUE(Restore(newSnapshot()));
       EXPECT_EQ(Get(kEdge, "IncognitoModeAvailability"), RegValue::Dword(2));
     }},
    {"the sweep removes exact matches and empty keys only inside policy keys",
     [] {
       Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
       Put(kChrome, "DefaultNotificationsSetting", RegValue::Dword(2));
       Put(kChromeExt, "1", RegValue::Sz("proxy"));
       Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("OFF"));
       Put(kEdge, "BuiltInDnsClientEnabled", RegValue::Sz("0"));  // a number stored as text
       Put(kChromeSites, "1", RegValue::Sz("[*.]a.example"));
       Put(kFirefox + "\\Proxy", "Mode", RegValue::Sz("system"));
       Put(kFirefox + "\\Proxy", "Mine", RegValue::Sz("kept"));
       NamesResult r = Sweep();
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_EQ(r.Names, (std::vector<std::string>{kFirefox + "\\Proxy\\Mode", kChromeExt + "\\1",
                                                    kChrome + "\\DnsOverHttpsMode",
                                                    kChrome + "\\DefaultNotificationsSetting"}));
       EXPECT_FALSE(Exists(kChrome + "\\ExtensionSettings"));
       EXPECT_TRUE(Exists(kChromeSites));  // sites are never swept, so Chrome stays too
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("OFF"));
       EXPECT_EQ(Get(kEdge, "BuiltInDnsClientEnabled"), RegValue::Sz("0"));
       EXPECT_EQ(Get(kFirefox + "\\Proxy", "Mine"), RegValue::Sz("kept"));
       EXPECT_TRUE(Exists("SOFTWARE\\Policies\\Google"));  // never above a policy key
       EXPECT_TRUE(Sweep().Names.empty());
     }},
    {"a sweep of a machine that never had the policies removes nothing",
     [] {
       NamesResult r = Sweep();
       EXPECT_TRUE(r.Err);
       EXPECT_TRUE(r.Names.empty());
     }},
    {"a first application failing half-way through a key restores cleanly",
     [] {
       Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       ASSERT_TRUE(platform::script::FailWith("RegSetValue", 5,
                                              "HKEY_LOCAL_MACHINE\\" + kEdge + "\\BuiltInDnsClientEnabled"));
       SnapshotResult r = Apply(Discard);
       ASSERT_FALSE(r.Err);
       EXPECT_EQ(r.Err.error().Message(), "writing Microsoft Edge policy BuiltInDnsClientEnabled: Access is denied.");
       // The key that failed is recorded with everything written in it.
       ASSERT_NE(Record(r.Snap, kEdge), nullptr);
       EXPECT_EQ(Record(r.Snap, kEdge)->Values.front(),
                 (ValueSnapshot{"DnsOverHttpsMode", "automatic", dohtable::Kind::String, true, "REG_SZ"}));
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("off"));
       ASSERT_TRUE(Restore(r.Snap));
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
       EXPECT_FALSE(Exists(kChrome));
     }},
    {"a record that cannot be kept stops the first write, the administrator's value stays",
     [] {
       Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       auto refuse = [](const Snapshot&) -> Status { return Fail(Errorf("disk full")); };
       SnapshotResult r = Reconcile(Snapshot{}, DoH(), refuse);
       ASSERT_FALSE(r.Err);
       EXPECT_EQ(r.Err.error().Message(), "recording Google Chrome policy before writing it: disk full");
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
       EXPECT_FALSE(Apply(refuse).Err);
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
     }},
    {"every record handed over names each value before it is written",
     [] {
       Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       Put(kChrome, "IncognitoModeAvailability", RegValue::Dword(0));
       std::vector<std::string> unrecorded;
       auto check = [&](const Snapshot& s) -> Status {
         // Everything of the table already holding the wanted data must be
         // in this record: it was written by this operation.
         for (const BrowserState& st : inspect(dohtable::Policies(dohtable::Options{.DoH = true, .Incognito = true}))) {
           for (const ValueState& vs : st.Values) {
             const BrowserSnapshot* rec = Record(s, st.Browser.Key);
             const bool recorded = rec && std::any_of(rec->Values.begin(), rec->Values.end(),
                                                      [&](const ValueSnapshot& v) { return v.Name == vs.Value.Name; });
             if (vs.Satisfied && !recorded) unrecorded.push_back(st.Browser.Key + "\\" + vs.Value.Name);
           }
         }
         return Ok();
       };
       SnapshotResult r = Reconcile(Snapshot{}, dohtable::Options{.DoH = true, .Incognito = true}, check);
       ASSERT_TRUE(r.Err) << r.Err.error().Message();
       EXPECT_TRUE(unrecorded.empty()) << unrecorded.front();
       ASSERT_TRUE(Restore(r.Snap));
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
       EXPECT_EQ(Get(kChrome, "IncognitoModeAvailability"), RegValue::Dword(0));
     }},
    {"a reconciliation failing half-way through a key keeps what it wrote undoable",
     [] {
       Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
       ASSERT_TRUE(platform::script::FailWith("RegSetValue", 5,
                                              "HKEY_LOCAL_MACHINE\\" + kEdge + "\\BuiltInDnsClientEnabled"));
       SnapshotResult r = Reconcile(Snapshot{}, DoH(), Discard);
       ASSERT_FALSE(r.Err);
       EXPECT_TRUE(r.Changed);
       ASSERT_TRUE(Restore(r.Snap));
       EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
       EXPECT_FALSE(Exists(kChrome));
     }},
    {"a record naming a key outside the policy keys is never written back",
     [] {
       Put("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "x", RegValue::Sz("a.exe"));
       Snapshot s{Time::Now(),
                  {{"planted", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                    {{"x", "evil.exe", dohtable::Kind::String, true}}, false}},
                  1};
       EXPECT_FALSE(Restore(s));
       EXPECT_EQ(Get("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "x"), RegValue::Sz("a.exe"));
     }},
    {"a failing policy refresh names the call",
     [] {
       ASSERT_TRUE(RefreshBrowsers());
       ASSERT_TRUE(platform::script::FailWith("RefreshPolicyEx", 5));
       Status st = RefreshBrowsers();
       ASSERT_FALSE(st);
       EXPECT_TRUE(st.error().Message().starts_with("RefreshPolicyEx: ")) << st.error().Message();
     }},
};

TEST(BrowserPolicyMachine, Scenarios) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    c.run();
  }
}

TEST(BrowserPolicyMachine, InspectReportsWhatEachValueHolds) {
  platform::ScopedMachine machine;
  Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
  Put(kChrome, "BuiltInDnsClientEnabled", RegValue::Dword(1));
  Put(kEdge, "DnsOverHttpsMode", RegValue::Sz("off"));
  Put(kEdge, "BuiltInDnsClientEnabled", RegValue::Dword(0));
  std::vector<BrowserState> st = Inspect();
  ASSERT_EQ(st.size(), dohtable::DoHOnly().size());
  EXPECT_TRUE(st[0].KeyExists);
  EXPECT_FALSE(st[0].LockedDown);
  EXPECT_TRUE(st[0].Values[0].Satisfied);
  EXPECT_EQ(st[0].Values[1].Current, "1");
  EXPECT_TRUE(st[0].Values[1].Present);
  EXPECT_FALSE(st[0].Values[1].Satisfied);
  EXPECT_TRUE(st[1].LockedDown);
  EXPECT_FALSE(st.back().KeyExists);
  EXPECT_FALSE(st.back().Values[0].Present);
}

}  // namespace
}  // namespace brisel::dohguard
