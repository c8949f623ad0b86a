// The support report: names of sites taken out of log lines (a fixture log
// with host=bank.example), the ends of a rotated log, the settings section
// against a golden text, the Windows line from the simulated registry, and
// the file on the Desktop with its byte-order mark and CR LF line ends.
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/health/support.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/fixture.h"

namespace brisel::health {
namespace {

TEST(Scrub, SiteValuesAreRemoved) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(level=INFO msg=blocked host=bank.example list=ads)", R"(level=INFO msg=blocked host=(removed) list=ads)"},
      {R"(msg="page" url="https://bank.example/a b?x=\"1\"" status=200)", R"(msg="page" url=(removed) status=200)"},
      {"query=bank.example. domain=bank.example site=bank.example", "query=(removed) domain=(removed) site=(removed)"},
      {"host=", "host=(removed)"},
      // Only whole keys: a longer key that ends in one keeps its key's
      // meaning, yet the name it holds goes as a name; one quoted inside a
      // message is taken out too.
      {R"(msg="asked host=bank.example again" qhost=a.example upstream=9.9.9.9)",
       R"(msg="asked host=(removed) again" qhost=(removed) upstream=9.9.9.9)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubLogLine(c.in), c.want) << c.in;
}

// The report promises no passwords, whatever a log line came to hold.
TEST(Scrub, SecretValuesAreRemoved) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(msg=x password=hunter2 code=123456 token=abc secret="a b")",
       R"(msg=x password=(removed) code=(removed) token=(removed) secret=(removed))"},
      {"Password=x PASSWD=y passphrase=z", "Password=(removed) PASSWD=(removed) passphrase=(removed)"},
      {"partner_secret=x api_token=y old_password=z", "partner_secret=(removed) api_token=(removed) old_password=(removed)"},
      // Keys that only share letters with a secret stay, as their values
      // help support.
      {"key=HKLM\\Software exit_code=3 codes=2 tokens=4", "key=HKLM\\Software exit_code=3 codes=2 tokens=4"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubLogLine(c.in), c.want) << c.in;
}

// Secrets, addresses and names are found by what a value holds, whatever
// its key; the report's own counts and the engine's files stay.
TEST(Scrub, ValuesWhateverTheirKey) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // A custom list's address that failed to download.
      {R"x(level=WARN msg="list unavailable" list=https://ana:ListPass99@lists.example.net/private.txt?token=LISTTOKEN42&api_key=K77 err="fetch: 404")x",
       R"x(level=WARN msg="list unavailable" list=https://(removed) err="fetch: 404")x"},
      {R"x(msg=x err="GET http://user:pw@10.0.0.2:8080/a?q=1 failed")x", R"x(msg=x err="GET http://(removed) failed")x"},
      // A certificate error quotes the site's name.
      {R"x(msg=held host=clinic-appointments.example err="SSL: no alternative certificate subject name matches target host name 'clinic-appointments.example'")x",
       R"x(msg=held host=(removed) err="SSL: no alternative certificate subject name matches target host name '(removed)'")x"},
      {R"x(msg=x err="lookup mail.bank.co.uk. failed; tried Shop.COM")x", R"x(msg=x err="lookup (removed). failed; tried (removed)")x"},
      // Secrets in the forms programs print them.
      {R"x(msg=x detail="Password: hunter2")x", R"x(msg=x detail="Password: (removed)")x"},
      {R"x(msg=x detail="pwd=hunter2&user=ana")x", R"x(msg=x detail="pwd=(removed)&user=ana")x"},
      {"msg=x detail=api_key=K77", "msg=x detail=api_key=(removed)"},
      {R"x(msg=x header="Authorization: Bearer eyJhbGciOi.x.y")x", R"x(msg=x header="Authorization: (removed)")x"},
      {R"x(msg=x sent="bearer abc123")x", R"x(msg=x sent="bearer (removed)")x"},
      {R"x(msg=x header="Cookie: sid=abc; theme=dark")x", R"x(msg=x header="Cookie: (removed)")x"},
      {R"x(msg=x body="{\"user\":\"ana\",\"password\":\"hunter2\"}")x",
       R"x(msg=x body="{\"user\":\"ana\",\"password\":\"(removed)\"}")x"},
      {R"x({"password": "hunter2", "n": 1})x", R"x({"password": "(removed)", "n": 1})x"},
      {R"x(msg=x detail="otp=123456")x", R"x(msg=x detail="otp=(removed)")x"},
      {R"x(msg=x typed="7KQ4-M9ZX")x", R"x(msg=x typed="(removed)")x"},
      // A password holding a quote or a bracket, which may stand in an
      // address as they are, and values in single quotes.
      {R"x(msg=x detail="[enforced] Encrypted DNS: lookups go to https://ana:it'sZq1@doh.example/dns-query over DNS over HTTPS")x",
       R"x(msg=x detail="[enforced] Encrypted DNS: lookups go to https://(removed) over DNS over HTTPS")x"},
      {"  [enforced] Encrypted DNS: lookups go to tls://ana:pa)sZq2@dot.example:853 (DNS over TLS)",
       "  [enforced] Encrypted DNS: lookups go to tls://(removed) (DNS over TLS)"},
      {R"x(msg=x err="PGPASSWORD='Zq5' psql; 'password': 'Zq6'")x",
       R"x(msg=x err="PGPASSWORD='(removed)' psql; 'password': '(removed)'")x"},
      // What stays: counts, the engine's own files and versions, numbers
      // and addresses of this machine's resolvers, and words that only
      // share letters with a secret.
      {R"x(msg="web filter listening" addr=127.0.0.1:8443 exceptions=24 youtube=true)x",
       R"x(msg="web filter listening" addr=127.0.0.1:8443 exceptions=24 youtube=true)x"},
      {R"x(msg=x path="C:\ProgramData\Brisel\settings.json" file=brisel.log version=1.0.1 exit_code=3 tokens=4)x",
       R"x(msg=x path="C:\ProgramData\Brisel\settings.json" file=brisel.log version=1.0.1 exit_code=3 tokens=4)x"},
      {R"x(msg="the settings password is set" sites=3 upstream=9.9.9.9:53)x",
       R"x(msg="the settings password is set" sites=3 upstream=9.9.9.9:53)x"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubLogLine(c.in), c.want) << c.in;
}

class Tail : public testsupport::TempDirTest {};

TEST_F(Tail, RotatedLogsBlankEndsAndMissingFiles) {
  const std::string log = dir_ + "/brisel.log";
  std::string older, newer;
  for (int i = 1; i <= 100; i++) older += fmt::format("old {}\r\n", i);
  for (int i = 1; i <= 200; i++) newer += fmt::format("new {} host=bank.example\n", i);
  newer += "\n   \n\n";
  ASSERT_TRUE(WriteFileAtomic(log + ".1", older));
  ASSERT_TRUE(WriteFileAtomic(log, newer));
  std::string out;
  writeTail(&out, "Service log", log, 250);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find("\r\n", at)) != std::string::npos; at = nl + 2) {
    lines.push_back(out.substr(at, nl - at));
  }
  // A blank line, the heading, then 250 lines: the older file's last 49,
  // the empty line its final line end gives, and the newer file's 200.
  ASSERT_EQ(lines.size(), 252u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Service log (" + platform::ToWindowsPath(log) + ")");
  EXPECT_EQ(lines[2], "  old 52");
  EXPECT_EQ(lines[50], "  old 100");
  EXPECT_EQ(lines[51], "  ");
  EXPECT_EQ(lines[52], "  new 1 host=(removed)");
  EXPECT_EQ(lines.back(), "  new 200 host=(removed)");
  EXPECT_EQ(out.find("bank.example"), std::string::npos);

  std::string missing;
  writeTail(&missing, "Service crashes", dir_ + "/crash.log", 80);
  EXPECT_TRUE(missing.ends_with(")\r\n  (empty)\r\n")) << missing;
}

TEST(SettingsSummary, Golden) {
  config::Config c = config::Default();
  c.Filtering.Groups = {"ads", "security"};
  c.Filtering.Block = {"a.example", "b.example"};
  c.Filtering.Allow = {"c.example"};
  c.Filtering.PauseUntil = Time::Local(2026, 3, 14, 9, 15);
  c.Upstream.Provider = "quad9";
  c.Upstream.Transport = "dot";
  c.RemoteAccess.Block = true;
  c.RemoteAccess.Allow = {"anydesk", "teamviewer"};
  c.FakeSite.WarnNewSites = true;
  c.Protection.PasswordHash = "$argon2id$not-printed";
  c.Protection.UnblockDelay = Hour * 24;
  std::string out;
  writeSettingsSummary(&out, c);
  const std::string golden = fmt::format(
      "Settings\r\n"
      "  filtering       on; groups ads, security; block mode {}\r\n"
      "  own rules       2 blocked, 1 allowed, 0 custom lists\r\n"
      "  paused until    2026-03-14 09:15\r\n"
      "  upstream        quad9 over dot\r\n"
      "  system DNS      takeover {}, adapters 0 named\r\n"
      "  safe search     {}, YouTube {}\r\n"
      "  browsers        DoH lock {}, proxy pin off, no private browsing off, proxy extensions blocked off, WebRTC "
      "limited off\r\n"
      "  scam guard      notifications blocked off (0 sites allowed), dangerous-site warnings held off\r\n"
      "  remote access   blocked on (2 programs allowed: anydesk, teamviewer)\r\n"
      "  fake sites      look-alikes blocked {}, sign-in warning {}, scam pages stopped {}, 0 own sites\r\n"
      "  new sites       warned on, under 30 days\r\n"
      "  egress lockdown off (LAN off, DoT on, known DoH on, 0 exceptions)\r\n"
      "  apps            on, 0 rules\r\n"
      "  files           on, 0 rules\r\n"
      "  extensions      on, 0 rules\r\n"
      "  browser lock    off, 0 allowed\r\n"
      "  page filter     on\r\n"
      "  web filter      off, tracking tags removed on, fingerprint noise off (0 sites left alone)\r\n"
      "  plans           0, 0 on\r\n"
      "  hosts file      watch on, revert off\r\n"
      "  statistics      on, query log on\r\n"
      "  usage           apps off, sites on\r\n"
      "  protection      password set, uninstall protection off, unblock delay 24h0m0s\r\n",
      c.Filtering.BlockMode, c.SystemDNS.Apply ? "on" : "off", c.SafeSearch.Enabled ? "on" : "off",
      c.SafeSearch.YouTube, c.Browsers.LockDoH ? "on" : "off", c.FakeSite.BlockLookalikes ? "on" : "off",
      c.FakeSite.WarnLogins ? "on" : "off", c.FakeSite.StopScamPages ? "on" : "off");
  EXPECT_EQ(out, golden);
  EXPECT_EQ(out.find("argon2id"), std::string::npos);
  c.FakeSite.WarnNewSites = false;
  c.FakeSite.NewSiteDays = 10;
  out.clear();
  writeSettingsSummary(&out, c);
  EXPECT_NE(out.find("  new sites       warned off, under 0 days\r\n"), std::string::npos);
}

class Support : public uiapi::ApiTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(DirName(settings_), 0755));
    auto key = platform::CreateKey(platform::RegRoot::kLocalMachine, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)",
                                   platform::key_access::kWrite);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue("ProductName", platform::RegValue::Sz("Windows 11 Pro")));
    ASSERT_TRUE(key->SetValue("DisplayVersion", platform::RegValue::Sz("24H2")));
    ASSERT_TRUE(key->SetValue("CurrentBuild", platform::RegValue::Sz("26100")));
    ASSERT_TRUE(key->SetValue("UBR", platform::RegValue::Dword(2605)));
  }
  std::vector<std::string> Desktop() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(*platform::KnownFolderPath(platform::KnownFolder::kDesktop))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(Support, TheFileOnTheDesktop) {
  EXPECT_EQ(windowsVersion(), "Windows 11 Pro 24H2 (build 26100.2605)");
  Store(config::Default());
  std::string log;
  for (int i = 1; i <= 300; i++) log += fmt::format("time=t level=INFO msg=\"query\" host=bank.example n={}\n", i);
  ASSERT_TRUE(WriteFileAtomic(JoinPath(DirName(settings_), "brisel.log"), log));
  FixedClock clock(Time::Local(2026, 3, 14, 9, 15, 2));
  const uiapi::API api = Api(Second * 90, &clock);

  auto path = SupportReport(api, Context::Background(), {.Version = "1.2.3", .UserDataDir = Fail(Errorf("none"))});
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_TRUE(path->ends_with("/Brisel support report 2026-03-14 0915.txt")) << *path;
  const std::string text = ReadFile(*path).value();
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF" "Brisel support report\r\n\r\nThis report holds no passwords"));
  EXPECT_TRUE(text.ends_with("\r\n"));
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << "a bare line feed at " << i;
    }
  }
  EXPECT_NE(text.find("\r\nBrisel       1.2.3\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nWindows      Windows 11 Pro 24H2 (build 26100.2605)\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nArchitecture amd64\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nService      not installed (installed false, start )\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nHealth: "), std::string::npos);
  EXPECT_NE(text.find("\r\n  [gap] The engine: not installed as a Windows service, so nothing runs at startup - Run "
                      "elevated: brisel-svc -service install && brisel-svc -service start\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\nSettings\r\n"), std::string::npos);
  EXPECT_NE(text.find("  time=t level=INFO msg=\"query\" host=(removed) n=51\r\n"), std::string::npos);
  EXPECT_EQ(text.find("n=50\r\n"), std::string::npos);
  EXPECT_EQ(text.find("bank.example"), std::string::npos);
  EXPECT_NE(text.find("Service crashes ("), std::string::npos);
  EXPECT_EQ(text.find("Window log"), std::string::npos);

  // Again within the minute, now with the window's folder: one file.
  clock.at = clock.at + Second * 30;
  testsupport::TempDir ui;
  ASSERT_TRUE(WriteFileAtomic(ui.Dir() + "/brisel-ui.log", "window started\n"));
  auto again = SupportReport(api, Context::Background(), {.Version = "1.2.3", .UserDataDir = ui.Dir()});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(Desktop(), std::vector<std::string>{"Brisel support report 2026-03-14 0915.txt"});
  const std::string second = ReadFile(*again).value();
  EXPECT_NE(second.find("\r\n  window started\r\n"), std::string::npos);
  EXPECT_NE(second.find("\r\nWindow crashes ("), std::string::npos);
}

// What the registry does not say is left out of the Windows line, never
// printed as a blank or a lone ".0".
TEST_F(Support, TheWindowsLineSaysOnlyWhatTheRegistryDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    const char* want;
  } cases[] = {
      {"all of it", {}, "Windows 11 Pro 24H2 (build 26100.2605)"},
      {"no update number", {"UBR"}, "Windows 11 Pro 24H2 (build 26100.0)"},
      {"no build", {"CurrentBuild"}, "Windows 11 Pro 24H2"},
      {"no release", {"DisplayVersion"}, "Windows 11 Pro"},
      {"nothing", {"ProductName"}, "unknown (the registry does not name the Windows release)"},
  };
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)",
                               platform::key_access::kWrite);
  ASSERT_TRUE(key);
  for (const Case& c : cases) {
    for (const std::string& v : c.removed) ASSERT_TRUE(key->DeleteValue(v));
    EXPECT_EQ(windowsVersion(), c.want) << c.name;
  }
  const std::string text = supportReport(Api(), Context::Background(), {.Version = "1"}, Time::Now());
  EXPECT_NE(text.find("\r\nWindows      unknown (the registry does not name the Windows release)\r\n"), std::string::npos);
  EXPECT_EQ(text.find("(build .0)"), std::string::npos);
}

TEST_F(Support, UnreadableSettings) {
  ASSERT_TRUE(WriteFileAtomic(settings_, "{"));
  const std::string text = supportReport(Api(), Context::Background(), {.Version = "1"}, Time::Now());
  EXPECT_NE(text.find("\r\nSettings could not be read: "), std::string::npos);
  EXPECT_EQ(text.find("\r\nSettings\r\n"), std::string::npos);
}

}  // namespace
}  // namespace brisel::health
