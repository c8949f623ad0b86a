// The web filter's commands, mostly as real processes on a simulated
// machine with a temporary -db folder: -web-ca's actions and texts,
// -web-filter in the foreground filtering curl until SIGINT, and
// -restore-web-filter with and without administrator rights.
#include "cmd/brisel-svc/commands/webfilter.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cmd/brisel-svc/parts/webfilter_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/running_ui.h"
#include "internal/base/file.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"
#include "internal/platform/token.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/origin_testing.h"
#include "internal/webproxy/trust.h"
#include "internal/testsupport/children.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

class WebCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/wf";
    ASSERT_TRUE(MakeDirs(dir_));
    db_ = dir_ + "/brisel.db";
  }
  testing::RunResult svc(std::vector<std::string> args) {
    args.insert(args.begin(), {"-db", db_, "-cache-dir", dir_ + "/lists"});
    return RunSvc(args, machine_.Root());
  }
  // -web-filter in the foreground on addr, with an authority and its lists.
  std::unique_ptr<testing::Background> startForeground(const std::string& addr) {
    EXPECT_EQ(svc({"-web-ca", "create"}).Code, 0);
    SeedWebLists(dir_ + "/lists");
    return std::make_unique<testing::Background>(
        std::vector<std::string>{"-db", db_, "-cache-dir", dir_ + "/lists", "-web-filter", "-web-filter-addr", addr},
        machine_.Root(), dir_ + "/filter.log");
  }

  platform::ScopedMachine machine_;
  std::string dir_, db_;
};

TEST_F(WebCommands, WebCAActions) {
  if (!platform::IsElevated()) GTEST_SKIP() << "trusting needs administrator rights";
  const webproxy::AuthorityPaths paths = webproxy::Paths(dir_);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;  // the whole standard output
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"show without an authority", {"-web-ca", "show"}, 0,
       "No authority is stored. It would live at\n  " + paths.Cert +
           "\n\nWindows does not trust it, so the proxy would break every HTTPS\npage rather than filter it.\n"
           "Firefox is not, so it would show warnings where other browsers filter.\n",
       ""},
      {"create", {"-web-ca", "create"}, 0,
       "Generated Brisel Web Filter\n  " + paths.Cert + "\n  " + paths.Key +
           "\n\nNothing on this machine trusts it yet, and nothing will until\n  brisel-svc -web-ca install\n",
       ""},
      {"create again", {"-web-ca", "create"}, 0,
       "An authority already exists:\n  " + paths.Cert + "\n  " + paths.Key + "\n", ""},
      {"unknown action", {"-web-ca", "list"}, 1, "",
       "unknown -web-ca action \"list\": want show, create, install or remove"},
      {"trust", {"-web-ca", "install"}, 0,
       "\nWindows and Firefox now trust \"Brisel Web Filter\" as a certificate authority.\nAnything holding " +
           paths.Key + " can now impersonate any website to this\nmachine without a warning. Undo all of it with:\n"
           "  brisel-svc -web-ca remove\n",
       ""},
      {"remove", {"-web-ca", "untrust"}, 0,
       "Removed:\n  1 certificate(s) out of the machine's trusted roots\n  Firefox's ImportEnterpriseRoots policy\n"
       "  web-filter-ca.key\n  web-filter-ca.crt\n\nBrowsers read the store as they go, so this takes effect at once.\n",
       ""},
      {"remove on a clean machine", {"-web-ca", "remove"}, 0,
       "Nothing to remove: no authority of Brisel's is stored or trusted here.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = svc(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(r.Out, c.out);
    EXPECT_TRUE(Has(r.Err, c.err)) << r.Err;
  }
}

TEST_F(WebCommands, ShowOfATrustedAuthority) {
  if (!platform::IsElevated()) GTEST_SKIP() << "trusting needs administrator rights";
  ASSERT_EQ(svc({"-web-ca", "trust"}).Code, 0);
  auto r = svc({"-web-ca", " Show "});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const webproxy::AuthorityPaths paths = webproxy::Paths(dir_);
  const std::string head = "Authority: Brisel Web Filter\n  certificate  " + paths.Cert + "\n  private key  " +
                           paths.Key + "\n  valid until  ";
  EXPECT_TRUE(HasPrefix(r.Out, head)) << r.Out;
  EXPECT_TRUE(HasSuffix(r.Out, "\n\nWindows TRUSTS it. Every HTTPS connection made on this machine\n"
                               "can be read by whatever holds the key above.\n"
                               "Firefox is set to read the machine's trust store.\n\n"
                               "Remove it with: brisel-svc -web-ca remove\n"))
      << r.Out;
}

// A key the file's own mode opens to other accounts is named as exposed.
TEST_F(WebCommands, ShowWarnsOfAnExposedKey) {
  ASSERT_EQ(svc({"-web-ca", "create"}).Code, 0);
  const std::string warning = "\n\nWARNING: ordinary users can read the private key.\n";
  auto kept = svc({"-web-ca", "show"});
  ASSERT_EQ(kept.Code, 0) << kept.Err;
  EXPECT_FALSE(Has(kept.Out, warning)) << kept.Out;
  std::filesystem::permissions(webproxy::Paths(dir_).Key, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  auto exposed = svc({"-web-ca", "show"});
  ASSERT_EQ(exposed.Code, 0) << exposed.Err;
  EXPECT_TRUE(Has(exposed.Out, warning + "Anyone with an account on this machine can forge any website to it.\n"
                                         "The filter will make a new authority when it next starts; until then,\n"
                                         "fix the key's permissions or remove the authority.\n"))
      << exposed.Out;
}

TEST(WebFilterCommand, ExceptionsFlag) {
  struct Case {
    std::string name, value;
    std::optional<size_t> size;
  };
  const Case cases[] = {
      {"empty: built-in without YouTube", "", 18},
      {"none opens everything", "none", 0},
      {"a lone comma gives no list", ",", std::nullopt},
      {"pieces trimmed", " a.test ,, *.b.test", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = webFilterExceptions(c.value);
    EXPECT_EQ(got ? std::optional<size_t>(got->size()) : std::nullopt, c.size);
  }
  EXPECT_EQ(*webFilterExceptions(" a.test ,, *.b.test"), (std::vector<std::string>{"a.test", "*.b.test"}));
}

// Regression: the usage text did not say that every client is decrypted.
TEST(WebFilterCommand, UsageSaysEveryClientIsDecrypted) {
  EXPECT_TRUE(Has(Usage("brisel-svc"), "it decrypts the HTTPS of every program that connects to it, not only "
                                       "browsers"))
      << Usage("brisel-svc");
}

TEST_F(WebCommands, ForegroundFilterServesUntilInterrupted) {
  auto missing = svc({"-web-filter"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_TRUE(Has(missing.Err, "no web filter authority yet")) << missing.Err;
  EXPECT_FALSE(FileExists(webproxy::Paths(dir_).Cert)) << "the command never creates one";

  // The site stands at an address of this machine's own that is not
  // loopback: the filter relays nothing to loopback.
  const std::string site = webproxy::testing::SiteAddress();
  if (site.empty()) GTEST_SKIP() << "this machine has no address but loopback to stand for a site";
  webproxy::testing::Origin plain({}, site);
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  auto filter = startForeground(addr);
  ASSERT_TRUE(filter->WaitForLog("msg=\"web filter listening\"")) << filter->Log();
  auto host = CurlThrough(addr, "https://ads.test/");
  EXPECT_TRUE(Has(host.out, "CONNECT tunnel failed, response 403")) << host.out;
  auto page = CurlThrough(addr, fmt::format("http://{}:{}/blocked-page.html", site, plain.Port()), "",
                          {"-H", "Sec-Fetch-Dest: document"});
  EXPECT_TRUE(Has(page.out, "Brisel blocked this page")) << page.out;
  auto passed = CurlThrough(addr, fmt::format("http://{}:{}/", site, plain.Port()));
  EXPECT_EQ(passed.status, 0) << passed.out;
  EXPECT_TRUE(Has(passed.out, "HTTP/1.1 200")) << passed.out;
  // Regression: the bait host was refused as unreachable before its probe
  // could be answered (here its name does not resolve).
  auto bait = CurlThrough(addr, "https://static.doubleclick.net/instream/ad_status.js", "",
                          {"-k", "-H", "Referer: https://www.youtube.com/watch?v=1"});
  EXPECT_TRUE(Has(bait.out, "window.google_ad_status = 1;")) << bait.out;
  EXPECT_EQ(filter->Stop(SIGINT), 0) << filter->Log();
}

// Regression: a routed foreground filter on an address that is not
// loopback blocked QUIC and routed the accounts before it failed; a port
// past what an int holds ended the program with an uncaught
// std::out_of_range (exit 134), 99999 listened on 34463 and 65536 on any
// port. Each address is refused with its reason before anything on the
// machine changes. Here netsh would fail, so a QUIC block tried first would
// name itself.
TEST_F(WebCommands, AnAddressItCannotUseChangesNothing) {
  ASSERT_EQ(svc({"-web-ca", "create"}).Code, 0);
  SeedWebLists(dir_ + "/lists");
  ASSERT_TRUE(platform::script::FailWith("RunProgram", platform::kErrorAccessDenied, "", -1));
  const std::string kRange = " is out of range: want 1 to 65535", kSyntax = " is not a whole number";
  const std::string anyHost = fmt::format("0.0.0.0:{}", dnstest::FreePort());
  struct Case {
    std::string addr, why;
  };
  const Case cases[] = {
      {anyHost, "the web filter must listen on a loopback address, not \"" + anyHost},
      {"127.0.0.1:4294988299", "\"4294988299\"" + kRange},
      {"127.0.0.1:99999999999999999999999", "\"99999999999999999999999\"" + kRange},
      {"127.0.0.1:99999", "\"99999\"" + kRange},
      {"127.0.0.1:65536", "\"65536\"" + kRange},
      {"127.0.0.1:0", "\"0\"" + kRange},
      {"127.0.0.1:-1", "\"-1\"" + kRange},
      {"127.0.0.1:+7854", "\"+7854\"" + kSyntax},
      {"127.0.0.1:0x1eae", "\"0x1eae\"" + kSyntax},
      {"127.0.0.1:7.854e3", "\"7.854e3\"" + kSyntax},
      {"127.0.0.1: 7854", "\" 7854\"" + kSyntax},
      {"127.0.0.1:", "\"\"" + kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto r = svc({"-web-filter", "-web-filter-route", "-web-filter-addr", c.addr});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.why)) << r.Err;
    EXPECT_FALSE(Has(r.Err, "QUIC")) << r.Err;
    EXPECT_FALSE(Has(r.Out, "Taking over this machine's proxy settings")) << r.Out;
    EXPECT_FALSE(FileExists(dir_ + "/web-filter-route.json"));
  }
  ASSERT_TRUE(platform::script::ClearFailures());
}

// Regression: one plain proxy request from any program, whose address had
// an empty or wild port, ended the whole filter through std::stoi. Each now
// gets its 400, and the filter serves on.
TEST_F(WebCommands, HostileRequestsGetTheirErrorAndTheFilterServesOn) {
  // The site stands at an address of this machine's own that is not
  // loopback, where there is one: the filter relays nothing to loopback,
  // and answers so.
  const std::string site = webproxy::testing::SiteAddress();
  webproxy::testing::Origin plain({}, site.empty() ? "127.0.0.1" : site);
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  auto filter = startForeground(addr);
  ASSERT_TRUE(filter->WaitForLog("msg=\"web filter listening\"")) << filter->Log();
  const std::vector<std::string> ws = {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade"};
  struct Case {
    std::string name, target;
    bool upgrade;
    std::string why;
  };
  const Case cases[] = {
      {"empty port, protocol switch", "http://127.0.0.1:/", true, "\"\" is not a whole number"},
      {"port past an int, protocol switch", "http://127.0.0.1:4294988299/", true,
       "\"4294988299\" is out of range: want 1 to 65535"},
      {"port past 16 bits", "http://127.0.0.1:99999/", false, "\"99999\" is out of range: want 1 to 65535"},
      {"negative port, protocol switch", "http://127.0.0.1:-80/", true, "\"-80\" is out of range: want 1 to 65535"},
      {"signed port", "http://127.0.0.1:+80/", true, "\"+80\" is not a whole number"},
      {"hex port", "http://127.0.0.1:0x50/", true, "\"0x50\" is not a whole number"},
      {"exponent", "http://127.0.0.1:8e1/", true, "\"8e1\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = {"-i", "--request-target", c.target};
    if (c.upgrade) extra.insert(extra.end(), ws.begin(), ws.end());
    auto r = CurlThrough(addr, fmt::format("http://127.0.0.1:{}/", plain.Port()), "", extra);
    EXPECT_TRUE(Has(r.out, "HTTP/1.1 400")) << r.out;
    EXPECT_TRUE(Has(r.out, "has no usable port: " + c.why)) << r.out;
  }
  auto refused = CurlThrough(addr, fmt::format("http://127.0.0.1:{}/", plain.Port()), "", {"-i"});
  EXPECT_TRUE(Has(refused.out, "does not pass requests on to this computer itself")) << refused.out;
  if (!site.empty()) {
    auto passed = CurlThrough(addr, fmt::format("http://{}:{}/", site, plain.Port()));
    EXPECT_TRUE(Has(passed.out, "HTTP/1.1 200")) << passed.out;
  }
  EXPECT_FALSE(filter->Exited()) << filter->Log();
  EXPECT_EQ(filter->Stop(SIGINT), 0) << filter->Log();
}

// Regression: routing failed for an account whose hive has no Internet
// Settings key (one that never opened its proxy settings, as on a fresh
// machine) with "opening the proxy settings for ...: The system cannot find
// the file specified."; the key is made as Windows' own page makes it.
TEST_F(WebCommands, RoutesAnAccountWithoutProxySettings) {
  constexpr const char* kInet = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
  auto users = platform::OpenKey(platform::RegRoot::kUsers, "", platform::key_access::kEnumerateSubKeys);
  ASSERT_TRUE(users) << users.error().Message();
  auto names = users->SubKeyNames();
  ASSERT_TRUE(names) << names.error().Message();
  std::vector<std::string> hives;
  for (const std::string& name : *names) {
    if (name.rfind("S-1-5-21-", 0) == 0 && !Has(name, "_Classes")) hives.push_back(name + "\\" + kInet);
  }
  ASSERT_FALSE(hives.empty()) << "an account is signed in";
  auto server = [](const std::string& key) -> std::optional<std::string> {
    auto k = platform::OpenKey(platform::RegRoot::kUsers, key, platform::key_access::kQueryValue);
    if (!k) return std::nullopt;
    auto v = k->QueryValue("ProxyServer");
    return v ? std::optional<std::string>(v->text) : std::nullopt;
  };
  for (const std::string& key : hives) {
    ASSERT_FALSE(platform::OpenKey(platform::RegRoot::kUsers, key, platform::key_access::kQueryValue)) << key;
  }
  ASSERT_EQ(svc({"-web-ca", "create"}).Code, 0);
  SeedWebLists(dir_ + "/lists");
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  testing::Background filter(
      {"-db", db_, "-cache-dir", dir_ + "/lists", "-web-filter", "-web-filter-route", "-web-filter-addr", addr},
      machine_.Root(), dir_ + "/filter.log");
  ASSERT_TRUE(filter.WaitForLog("these accounts' proxy settings now point at the web filter")) << filter.Log();
  for (const std::string& key : hives) EXPECT_EQ(server(key), addr) << key;
  EXPECT_EQ(filter.Stop(SIGINT), 0) << filter.Log();
  for (const std::string& key : hives) EXPECT_EQ(server(key), std::nullopt) << key << " is put back";
  EXPECT_FALSE(FileExists(dir_ + "/web-filter-route.json"));
}

// Fault mended: the filter relayed plain and CONNECT requests to any port
// of this computer but its own, so another account, through it, reached
// the window's server as the filter's account: it traded the window's
// unused launch code for the token. Now, as another real account with
// curl through the running filter, neither road reaches the window, and
// the code it tried stays the person's to use.
TEST_F(WebCommands, AnotherAccountReachesNoWindowThroughTheFilter) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort()), proxy = "http://" + addr;
  auto filter = startForeground(addr);
  ASSERT_TRUE(filter->WaitForLog("web filter listening")) << filter->Log();
  // The window, with a stand-in chromium that writes down the address it
  // is sent to: a launch code not yet used.
  const std::string bin = dir_ + "/bin", record = dir_ + "/chromium";
  ASSERT_TRUE(MakeDirs(bin));
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", ui::PipeChromium(record)));
  chmod((bin + "/chromium").c_str(), 0755);
  ui::RunningUI window({std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel"}, machine_.Root(), dir_ + "/ui.out",
                       {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(window.Started()) << window.Err();
  ASSERT_TRUE(testsupport::Eventually([&] { return FileExists(record + ".url"); })) << window.Err();
  const std::string url = ReadFile(record + ".url").value_or("");
  const size_t at = url.find("#launch=");
  ASSERT_NE(at, std::string::npos) << url;
  const std::string code = url.substr(at + 8, 32), origin = window.Origin();
  const std::string nobody = "65534";
  for (const std::vector<std::string>& road : std::vector<std::vector<std::string>>{{"-x", proxy}, {"-p", "-x", proxy}}) {
    std::vector<std::string> argv = {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "curl",
                                     "-s", "-i", "--max-time", "20"};
    argv.insert(argv.end(), road.begin(), road.end());
    argv.insert(argv.end(), {"-X", "POST", "-H", "Origin: " + origin, "-H", "Sec-Fetch-Site: same-origin", "-H",
                             "Content-Type: application/json", "--data", "{\"code\":\"" + code + "\"}",
                             origin + "/api/launch"});
    const std::string got = dnstest::RunCommand(argv);
    SCOPED_TRACE(JoinStrings(road, " "));
    EXPECT_EQ(got.find("token"), std::string::npos) << got;
    EXPECT_NE(got.find(" 403"), std::string::npos) << got;
  }
  EXPECT_NE(ui::RunningUI::Trade(origin, code).find("\"token\""), std::string::npos) << "the code is still unused";
  EXPECT_EQ(window.Stop(), 0) << window.Err();
  EXPECT_EQ(filter->Stop(SIGINT), 0) << filter->Log();
}

// Fault mended: inside a connection the filter opened, a request whose
// address named another scheme was fetched as written (libcurl speaks
// file: and many more), so another account, with a program named as a
// browser, read any file of the filter's own account through it: the
// person's files, the window's addresses. Now, as another real account, no
// road through the filter reads the person's file, and the filter serves on.
TEST_F(WebCommands, AnotherAccountReadsNoFileThroughTheFilter) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  const std::string site = webproxy::testing::SiteAddress();
  if (site.empty()) GTEST_SKIP() << "this machine has no address but loopback to stand for a site";
  const std::string openssl(TrimSpace(dnstest::RunCommand({"sh", "-c", "command -v openssl"})));
  if (openssl.empty()) GTEST_SKIP() << "no openssl to speak through an opened connection";
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  auto filter = startForeground(addr);
  ASSERT_TRUE(filter->WaitForLog("web filter listening")) << filter->Log();
  // The person's own file, and the other account's TLS client under a
  // browser's name, so the filter opens its connections.
  const std::string secret = dir_ + "/diary.txt", bin = dir_ + "/bin", browser = bin + "/chrome.exe";
  ASSERT_TRUE(WriteFileAtomic(secret, "the person's own words\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(bin));
  std::error_code ec;
  std::filesystem::copy_file(openssl, browser, ec);
  ASSERT_FALSE(ec) << ec.message();
  for (const std::string& d : {machine_.Root(), dir_, bin}) ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
  ASSERT_EQ(chmod(browser.c_str(), 0755), 0);
  struct Road {
    std::string name, target;
  };
  const Road roads[] = {
      {"file:", "file://" + secret},
      {"in capitals", "FILE://" + secret},
      {"with a host", "file://localhost" + secret},
      {"with one slash", "file:" + secret},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string request = bin + "/request";
    ASSERT_TRUE(WriteFileAtomic(request, "GET " + road.target + " HTTP/1.1\r\nHost: " + site +
                                             "\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(chmod(request.c_str(), 0644), 0);
    const std::string said = dnstest::RunCommand(
        {"sh", "-c",
         "setpriv --reuid=65534 --regid=65534 --clear-groups timeout 20 \"$0\" s_client -quiet -proxy \"$1\" "
         "-connect \"$2\" <\"$3\" 2>&1",
         browser, addr, site + ":443", request});
    EXPECT_NE(said.find("HTTP/1.1 502"), std::string::npos) << said;
    EXPECT_EQ(said.find("own words"), std::string::npos) << said;
  }
  EXPECT_EQ(filter->Stop(SIGINT), 0) << filter->Log();
}

TEST_F(WebCommands, RestoreAsAdministrator) {
  if (!platform::IsElevated()) GTEST_SKIP() << "needs administrator rights";
  ASSERT_EQ(svc({"-web-ca", "install"}).Code, 0);
  // With -web-ca on the same line only the restore runs.
  auto r = svc({"-restore-web-filter", "-web-ca", "show"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Restored:\n  1 certificate(s) from the machine's trusted roots\n  Firefox's ImportEnterpriseRoots policy\n"
            "  the certificate authority and its private key (2 file(s))\n");
  auto again = svc({"-restore-web-filter"});
  EXPECT_EQ(again.Code, 0);
  EXPECT_EQ(again.Out, "Nothing to restore: the web filter has changed nothing on this machine.\n");
}

// Regression: without administrator rights the restore exited 0 while the
// authority stayed trusted.
TEST_F(WebCommands, RestoreWithoutRightsFailsAndNamesWhatIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "the test trusts the authority as root, then restores as another account";
  ASSERT_EQ(svc({"-web-ca", "install"}).Code, 0);
  const uid_t nobody = 65534;
  ASSERT_EQ(chmod(machine_.Root().c_str(), 0755), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs the restore";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(10);
    if (platform::IsElevated()) _exit(11);
    RunOpts o = DefaultOptions();
    o.dbPath = db_;
    std::string out;
    Status st = runRestoreWebFilter(Context::Background(), o, &out);
    out += "ERR " + (st ? std::string("none") : st.error().Message());
    (void)!write(pipefd[1], out.data(), out.size());
    _exit(0);
  }
  close(pipefd[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Has(got, "\nStill in place, and needing administrator rights:\n"
                      "  the certificate authority, still in the machine's trusted roots\n\n"
                      "Run this again from an administrator prompt:\n  brisel-svc -restore-web-filter\n"))
      << got;
  EXPECT_FALSE(Has(got, "private key on disk")) << "this account cannot read the key: " << got;
  EXPECT_TRUE(Has(got, "the web filter is not fully undone; still in place: the certificate authority, still in "
                       "the machine's trusted roots"))
      << got;
  EXPECT_FALSE(Has(got, "ERR none")) << got;
  EXPECT_TRUE(webproxy::Trusted().value_or(false)) << "nothing could be removed";
}

}  // namespace
}  // namespace brisel::svc
