// The browser DoH policy commands against the built brisel-svc on a
// simulated machine: their whole output, the refusal to lock down over an
// existing record, the restore from it and the sweep without one.
#include "cmd/brisel-svc/commands/doh.h"

#include <regex>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dohguard/testing.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

using platform::RegRoot;
using platform::RegValue;

void MustPut(const std::string& key, const std::string& name, const RegValue& v) {
  ASSERT_TRUE(dohguard::testing::Put(key, name, v));
}
using dohguard::testing::Get;

using dohguard::testing::kChrome;
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge";
using dohguard::testing::kFirefoxDoH;

class DoHCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "the golden outputs are an administrator's";
    CommandTest::SetUp();
    snapshot_ = machine_.Root() + "/ProgramData/Brisel/doh-snapshot.json";
  }
  // The text with the snapshot path and the applied time put in.
  std::string Golden(std::string text) const { return ReplaceAll(text, "@PATH@", snapshot_); }
  static std::string MaskTime(const std::string& out) {
    return std::regex_replace(out, std::regex("applied \\S+"), "applied @TIME@");
  }
  std::string snapshot_;
};

TEST_F(DoHCommands, ShowOnAMachineWithoutPolicies) {
  auto r = run({"-show-doh"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, R"(BROWSER          DoH          POLICY KEY                                               VALUES
Google Chrome    NOT blocked  SOFTWARE\Policies\Google\Chrome (absent)                 DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Microsoft Edge   NOT blocked  SOFTWARE\Policies\Microsoft\Edge (absent)                DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Chromium         NOT blocked  SOFTWARE\Policies\Chromium (absent)                      DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Brave            NOT blocked  SOFTWARE\Policies\BraveSoftware\Brave (absent)           DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Vivaldi          NOT blocked  SOFTWARE\Policies\Vivaldi (absent)                       DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Mozilla Firefox  NOT blocked  SOFTWARE\Policies\Mozilla\Firefox\DNSOverHTTPS (absent)  Enabled=<unset>, Locked=<unset>

0 of 6 browsers have DoH disabled by policy.
elevated: true
snapshot: none — Brisel has not changed any browser policy

DoH resolver hostnames blocked by the filter: 61
canary domains answered NXDOMAIN: [use-application-dns.net]
)");
}

TEST_F(DoHCommands, ShowMarksSatisfiedDifferentAndUnsetValues) {
  MustPut(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
  MustPut(kChrome, "BuiltInDnsClientEnabled", RegValue::Dword(1));
  MustPut(kEdge, "DnsOverHttpsMode", RegValue::Sz("off"));
  MustPut(kEdge, "BuiltInDnsClientEnabled", RegValue::Dword(0));
  MustPut(kFirefoxDoH, "Enabled", RegValue::Dword(0));
  auto r = run({"-show-doh"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with(R"(BROWSER          DoH          POLICY KEY                                      VALUES
Google Chrome    NOT blocked  SOFTWARE\Policies\Google\Chrome                 DnsOverHttpsMode=off ✓, BuiltInDnsClientEnabled=1 (want 0)
Microsoft Edge   blocked      SOFTWARE\Policies\Microsoft\Edge                DnsOverHttpsMode=off ✓, BuiltInDnsClientEnabled=0 ✓
Chromium         NOT blocked  SOFTWARE\Policies\Chromium (absent)             DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Brave            NOT blocked  SOFTWARE\Policies\BraveSoftware\Brave (absent)  DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Vivaldi          NOT blocked  SOFTWARE\Policies\Vivaldi (absent)              DnsOverHttpsMode=<unset>, BuiltInDnsClientEnabled=<unset>
Mozilla Firefox  NOT blocked  SOFTWARE\Policies\Mozilla\Firefox\DNSOverHTTPS  Enabled=0 ✓, Locked=<unset>

1 of 6 browsers have DoH disabled by policy.
)")) << r.Out;
}

TEST_F(DoHCommands, LockdownRecordsRefusesTwiceAndRestoreGivesBackTheAdministratorsValue) {
  MustPut(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic"));
  auto locked = run({"-doh-lockdown"});
  ASSERT_EQ(locked.Code, 0) << locked.Err;
  EXPECT_EQ(locked.Out, Golden(R"(Browser DoH disabled by policy:
  Google Chrome      SOFTWARE\Policies\Google\Chrome
  Microsoft Edge     SOFTWARE\Policies\Microsoft\Edge
  Chromium           SOFTWARE\Policies\Chromium
  Brave              SOFTWARE\Policies\BraveSoftware\Brave
  Vivaldi            SOFTWARE\Policies\Vivaldi
  Mozilla Firefox    SOFTWARE\Policies\Mozilla\Firefox\DNSOverHTTPS

Snapshot: @PATH@
Undo with: brisel-svc -restore-doh

Browsers read policy at launch, so any already-running browser
keeps using DoH until it is fully restarted.
)"));
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
  const std::string recorded = fileText(snapshot_);

  auto shown = run({"-show-doh"});
  EXPECT_NE(shown.Out.find("6 of 6 browsers have DoH disabled by policy."), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("snapshot: " + snapshot_ + "\npolicy snapshot applied "), std::string::npos) << shown.Out;

  MustPut(kChrome, "DnsOverHttpsMode", RegValue::Sz("secure"));
  auto again = run({"-doh-lockdown"});
  EXPECT_EQ(again.Code, 1);
  EXPECT_EQ(again.Out, "");
  EXPECT_NE(again.Err.find("a policy snapshot already exists at " + snapshot_ + "; run -restore-doh first"),
            std::string::npos)
      << again.Err;
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("secure")) << "nothing is written";
  EXPECT_EQ(fileText(snapshot_), recorded);

  auto restored = run({"-restore-doh"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_EQ(MaskTime(restored.Out), Golden(R"(Restoring from @PATH@
policy snapshot applied @TIME@
  Google Chrome
    DnsOverHttpsMode was "automatic"
    BuiltInDnsClientEnabled was not set
  Microsoft Edge (key created by Brisel)
    DnsOverHttpsMode was not set
    BuiltInDnsClientEnabled was not set
  Chromium (key created by Brisel)
    DnsOverHttpsMode was not set
    BuiltInDnsClientEnabled was not set
  Brave (key created by Brisel)
    DnsOverHttpsMode was not set
    BuiltInDnsClientEnabled was not set
  Vivaldi (key created by Brisel)
    DnsOverHttpsMode was not set
    BuiltInDnsClientEnabled was not set
  Mozilla Firefox (key created by Brisel)
    Enabled was not set
    Locked was not set

Browser policies restored. Snapshot removed.
)"));
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kFirefoxDoH, "Enabled"));
  EXPECT_FALSE(FileExists(snapshot_));
}

// Fault mended: an administrator's own value was deleted by -restore-doh
// when it already held what Brisel writes, and came back as REG_SZ or
// REG_DWORD when it was of another type (a value of another type counted
// as absent). Each comes back exactly: its data and its type.
TEST_F(DoHCommands, RestoreGivesBackEveryAdministratorsValueExactly) {
  const std::string kBrave = "SOFTWARE\\Policies\\BraveSoftware\\Brave";
  const std::string kChromium = "SOFTWARE\\Policies\\Chromium";
  const std::string kVivaldi = "SOFTWARE\\Policies\\Vivaldi";
  struct Case {
    std::string name, key, value;
    RegValue before;
  };
  const Case cases[] = {
      {"the wanted text already", kBrave, "DnsOverHttpsMode", RegValue::Sz("off")},
      {"the wanted number already", kFirefoxDoH, "Locked", RegValue::Dword(1)},
      {"a number written as text", kChromium, "BuiltInDnsClientEnabled", RegValue::Sz("1")},
      {"an expandable text", kChrome, "DnsOverHttpsMode", RegValue::ExpandSz("%MODE%")},
      {"a 64-bit number", kVivaldi, "BuiltInDnsClientEnabled", RegValue::Qword(5)},
      {"a list", kEdge, "DnsOverHttpsMode", RegValue::MultiSz({"secure", "automatic"})},
  };
  for (const Case& c : cases) MustPut(c.key, c.value, c.before);
  auto locked = run({"-doh-lockdown"});
  ASSERT_EQ(locked.Code, 0) << locked.Err;
  EXPECT_EQ(Get(kBrave, "DnsOverHttpsMode"), RegValue::Sz("off"));
  EXPECT_EQ(Get(kChromium, "BuiltInDnsClientEnabled"), RegValue::Dword(0));
  auto restored = run({"-restore-doh"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  for (const Case& c : cases) EXPECT_EQ(Get(c.key, c.value), c.before) << c.name;
  EXPECT_FALSE(Get(kBrave, "BuiltInDnsClientEnabled")) << "what was not set is removed";
  EXPECT_FALSE(FileExists(snapshot_));
}

// A record written before types were kept still loads and is given back
// as it always was: by its kind, and Brisel's own data deleted.
TEST_F(DoHCommands, AnOlderRecordIsStillGivenBack) {
  ASSERT_TRUE(MakeDirs(DirName(snapshot_)));
  ASSERT_TRUE(WriteFileAtomic(snapshot_, R"({
  "applied_at": "2026-01-02T03:04:05Z",
  "browsers": [
    {
      "name": "Google Chrome",
      "key": "SOFTWARE\\Policies\\Google\\Chrome",
      "values": [
        {"name": "DnsOverHttpsMode", "prior": "automatic", "kind": 0, "had_value": true},
        {"name": "BuiltInDnsClientEnabled", "prior": "0", "kind": 1, "had_value": true}
      ],
      "key_created": false
    }
  ],
  "version": 1
})"));
  MustPut(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
  MustPut(kChrome, "BuiltInDnsClientEnabled", RegValue::Dword(0));
  auto restored = run({"-restore-doh"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kChrome, "BuiltInDnsClientEnabled")) << "what Brisel itself writes there is deleted";
  EXPECT_FALSE(FileExists(snapshot_));
}

TEST_F(DoHCommands, RestoreWithoutSnapshotSweepsOnlyExactValues) {
  auto nothing = run({"-restore-doh"});
  EXPECT_EQ(nothing.Code, 0) << nothing.Err;
  EXPECT_EQ(nothing.Out, Golden("No snapshot at @PATH@, and no browser policy of Brisel's is left in the registry.\n"));

  MustPut(kChrome, "DnsOverHttpsMode", RegValue::Sz("off"));
  MustPut(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
  auto swept = run({"-restore-doh"});
  EXPECT_EQ(swept.Code, 0) << swept.Err;
  EXPECT_EQ(swept.Out, Golden("  removed SOFTWARE\\Policies\\Google\\Chrome\\DnsOverHttpsMode\n"
                              "\nNo snapshot at @PATH@, so 1 policy value(s) holding exactly what Brisel writes were "
                              "removed.\nBrowsers read policy at launch, so restart them fully.\n"));
  EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
}

TEST_F(DoHCommands, LockdownFailingPartWayRollsBack) {
  MustPut(kEdge, "DnsOverHttpsMode", RegValue::Sz("automatic"));
  ASSERT_TRUE(platform::script::FailWith("RegSetValue", 5, "HKEY_LOCAL_MACHINE\\" + kEdge + "\\BuiltInDnsClientEnabled"));
  auto r = run({"-doh-lockdown"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("writing Microsoft Edge policy BuiltInDnsClientEnabled"), std::string::npos) << r.Err;
  EXPECT_EQ(Get(kEdge, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kChrome, "DnsOverHttpsMode"));
  EXPECT_FALSE(FileExists(snapshot_));
}

}  // namespace
}  // namespace brisel::svc
