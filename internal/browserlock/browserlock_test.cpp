#include "internal/browserlock/browserlock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/browserlock/version_resource.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

extern char** environ;

namespace brisel::browserlock {
namespace {

// The table the identification reads is tested here beside it.
using namespace browsertable;

namespace fs = std::filesystem;

// --- A minimal PE image with a version resource, as Windows tools write it.

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string utf16z(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += le16(static_cast<uint8_t>(c));
  return out + le16(0);
}
void pad4(std::string* s) { s->resize((s->size() + 3) & ~std::size_t{3}, '\0'); }

std::string verNode(std::string_view key, uint16_t type, const std::string& value,
                    uint16_t value_len, const std::vector<std::string>& children) {
  std::string s = le16(0) + le16(value_len) + le16(type) + utf16z(key);
  pad4(&s);
  s += value;
  for (const std::string& c : children) {
    pad4(&s);
    s += c;
  }
  s.replace(0, 2, le16(static_cast<uint16_t>(s.size())));
  return s;
}

std::string versionBlob(const VersionInfo& vi, bool with_translation = true) {
  std::vector<std::string> strings;
  auto add = [&](std::string_view name, const std::string& text) {
    if (!text.empty()) {
      strings.push_back(verNode(name, 1, utf16z(text), static_cast<uint16_t>(text.size() + 1), {}));
    }
  };
  add("CompanyName", vi.CompanyName);
  add("FileDescription", "something");
  add("ProductName", vi.ProductName);
  add("OriginalFilename", vi.OriginalFilename);
  std::string table = verNode("040904b0", 1, "", 0, strings);
  std::string sfi = verNode("StringFileInfo", 1, "", 0, {table});
  std::string var = verNode("Translation", 0, le16(0x0409) + le16(0x04b0), 4, {});
  std::string vfi = verNode("VarFileInfo", 1, "", 0, {var});
  std::string fixed = le32(0xFEEF04BD) + std::string(48, '\0');
  std::vector<std::string> children = {sfi};
  if (with_translation) children.push_back(vfi);
  return verNode("VS_VERSION_INFO", 0, fixed, 52, children);
}

std::string peWith(const std::string& blob) {
  std::string rsrc;
  auto dir = [&](uint32_t id, uint32_t target) {
    rsrc += le32(0) + le32(0) + le16(0) + le16(0) + le16(0) + le16(1);
    rsrc += le32(id) + le32(target);
  };
  dir(16, 0x80000000u | 0x18);
  dir(1, 0x80000000u | 0x30);
  dir(0x409, 0x48);
  rsrc += le32(0x1000 + 0x58) + le32(static_cast<uint32_t>(blob.size())) + le32(0) + le32(0);
  rsrc += blob;
  std::string f(0x200, '\0');
  f.replace(0, 2, "MZ");
  f.replace(0x3c, 4, le32(0x40));
  std::string hdr = std::string("PE\0\0", 4) + le16(0x8664) + le16(1) + le32(0) + le32(0) + le32(0) +
                    le16(240) + le16(0x22);
  std::string opt(240, '\0');
  opt.replace(0, 2, le16(0x20b));
  opt.replace(108, 4, le32(16));
  opt.replace(128, 8, le32(0x1000) + le32(static_cast<uint32_t>(rsrc.size())));
  std::string sec = std::string(".rsrc\0\0\0", 8) + le32(static_cast<uint32_t>(rsrc.size())) + le32(0x1000) +
                    le32(static_cast<uint32_t>(rsrc.size())) + le32(0x200) + std::string(16, '\0');
  f.replace(0x40, hdr.size(), hdr);
  f.replace(0x40 + 24, opt.size(), opt);
  f.replace(0x40 + 24 + 240, sec.size(), sec);
  return f + rsrc;
}

void writeFile(const std::string& native, const std::string& data) {
  fs::create_directories(fs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << data;
}

TEST(VersionResource, Reads) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/pe";
  struct Case {
    std::string name, data;
    bool ok;
    VersionInfo want;
  };
  const VersionInfo full{"Opera Norway AS", "Opera Internet Browser", "opera.exe"};
  const Case cases[] = {
      {"all three", peWith(versionBlob(full)), true, full},
      {"missing strings are empty", peWith(versionBlob({"", "Thing", ""})), true, {"", "Thing", ""}},
      {"no translation gives empty texts", peWith(versionBlob(full, false)), true, {}},
      {"not a PE image", "#!/bin/sh\necho hi\n", false, {}},
      {"truncated image", peWith(versionBlob(full)).substr(0, 0x150), false, {}},
      {"empty file", "", false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/f" + std::to_string(n++) + ".exe";
    writeFile(path, c.data);
    auto got = readVersionResource(path);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Message());
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Message().rfind("no version resource in " + path, 0), 0u);
    }
    EXPECT_EQ(versionInfo(path), c.want);
  }
  EXPECT_EQ(versionInfo(dir + "/missing.exe"), VersionInfo{});
}

TEST(Table, Shape) {
  ASSERT_EQ(Table().size(), 49u);
  int supported = 0;
  for (const Browser& b : Table()) supported += b.Supported;
  EXPECT_EQ(supported, 6);
  EXPECT_EQ(Table()[5].Name, "Mozilla Firefox");
  EXPECT_EQ(Table()[6].Name, "Tor Browser");
  EXPECT_EQ(Table()[6].Marker, "TorBrowser\\Tor\\tor.exe");
  EXPECT_EQ(Table()[48].Name, "Internet Explorer");
}

TEST(ExeOf, Cases) {
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"quoted path, slashes, capitals", R"("C:/Program Files/Opera/OPERA.EXE")", "opera.exe"},
      {"backslashes", R"(C:\Tor Browser\Browser\firefox.exe)", "firefox.exe"},
      {"bare", "Brave.exe", "brave.exe"},
      {"blanks only", "   ", ""},
      {"quotes only", "\"\"", ""},
      {"blanks and quotes", " \" \" ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExeOf(c.input), c.want);
  }
}

TEST(Classify, Cases) {
  struct Case {
    std::string input;
    Class want;
  };
  const Case cases[] = {
      {"firefox.exe", Class::Both},       {"chrome.exe", Class::SupportedOnly},
      {"opera.exe", Class::UnsupportedOnly}, {"notepad.exe", Class::NotListed},
      {"", Class::NotListed},             {R"(C:\x\360Chrome.exe)", Class::UnsupportedOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Classify(c.input), c.want);
  }
  EXPECT_EQ(static_cast<int>(Class::Both), 3);
}

TEST(Named, Cases) {
  struct Case {
    std::string input, want;  // empty want: not found
  };
  const Case cases[] = {
      {"firefox.exe", "Tor Browser"}, {"\"C:/x/OPERA.exe\"", "Opera"}, {"360se.exe", "360 Secure Browser"},
      {"chrome.exe", ""},             {"nothing.exe", ""},            {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = Named(c.input);
    EXPECT_EQ(got.has_value(), !c.want.empty());
    if (got) {
      EXPECT_EQ(got->Name, c.want);
      EXPECT_FALSE(got->Supported);
    }
  }
}

TEST(Blocked, Cases) {
  auto none = Blocked({});
  EXPECT_EQ(none.size(), 43u);
  EXPECT_TRUE(std::is_sorted(none.begin(), none.end()));
  for (const char* never : {"firefox.exe", "chrome.exe", "msedge.exe", "msedgewebview2.exe", "brisel.exe"}) {
    EXPECT_EQ(std::count(none.begin(), none.end(), never), 0) << never;
  }
  EXPECT_EQ(std::count(none.begin(), none.end(), "opera.exe"), 1);
  auto allowed = Blocked({" \"C:\\Opera\\Opera.exe\" ", "", "360CHROME.exe"});
  EXPECT_EQ(allowed.size(), 41u);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "opera.exe"), 0);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "360chrome.exe"), 0);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "360se.exe"), 1);
  EXPECT_TRUE(Allowed({"OPERA.EXE"}, R"(C:\x\opera.exe)"));
  EXPECT_FALSE(Allowed({"opera.exe"}, "brave.exe"));
}

class IdentifyTest : public ::testing::Test {
 protected:
  // Creates a file at a Windows path of the simulated machine.
  void Put(const std::string& win, const std::string& data = "x") {
    auto native = platform::ToNativePath(win);
    ASSERT_TRUE(native.has_value()) << win;
    writeFile(*native, data);
  }
  void PutExe(const std::string& win, const VersionInfo& vi) { Put(win, peWith(versionBlob(vi))); }

  platform::ScopedMachine machine_;
};

TEST_F(IdentifyTest, Cases) {
  const std::string pf = R"(C:\Program Files\)";
  PutExe(pf + R"(Mozilla Firefox\firefox.exe)", {"Mozilla Corporation", "Firefox", "firefox.exe"});
  Put(pf + R"(Tor Browser\Browser\firefox.exe)", "plain");
  Put(pf + R"(Tor Browser\Browser\TorBrowser\Tor\tor.exe)");
  PutExe(pf + R"(Tor2\firefox.exe)", {"The Tor Project", "Tor Browser", "firefox.exe"});
  PutExe(pf + R"(Tools\notes.exe)", {"Opera Norway AS", "Opera", "opera.exe"});
  PutExe(pf + R"(Tools\tool.exe)", {"", "", "chrome.exe"});
  PutExe(pf + R"(Tor3\fx.exe)", {"", "", "firefox.exe"});
  Put(pf + R"(Tor3\TorBrowser\Tor\tor.exe)");
  PutExe(pf + R"(Odd\x.exe)", {"Opera Software", "", ""});
  PutExe(pf + R"(Odd\y.exe)", {"Mozilla Foundation", "", ""});
  Put(pf + R"(Plain\plain.exe)");
  PutExe(pf + R"(Spotify\Spotify.exe)", {"Spotify AB", "Spotify", "Spotify.exe"});
  Put(pf + R"(Spotify\1.2.3\chrome_elf.dll)");
  Put(pf + R"(Spotify\libcef.dll)");
  Put(pf + R"(Chat\chat.exe)");
  Put(pf + R"(Chat\chrome_elf.dll)");
  Put(pf + R"(Chat\resources\app.asar)");
  Put(pf + R"(NewB\mybrowser.exe)");
  Put(pf + R"(NewB\120.0.6099.71\chrome_elf.dll)");
  Put(pf + R"(NotVersion\b.exe)");
  Put(pf + R"(NotVersion\v1.2\chrome_elf.dll)");
  PutExe(pf + R"(Fox\sf.exe)", {"", "  Strange Fox ", ""});
  Put(pf + R"(Fox\xul.dll)");
  Put(pf + R"(WebView\msedgewebview2.exe)");
  Put(pf + R"(WebView\chrome_elf.dll)");
  const std::string runtime = R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91\)";
  PutExe(runtime + "msedgewebview2.exe", {"Microsoft Corporation", "Microsoft Edge WebView2", "msedgewebview2.exe"});
  Put(runtime + "chrome_elf.dll");
  PutExe(runtime + "webview2.exe", {"Opera Norway AS", "Opera", "opera.exe"});
  PutExe(pf + R"(Tools\brisel.exe)", {"Opera Norway AS", "Opera", "opera.exe"});
  PutExe(pf + R"(Tools\chrome.exe)", {"Opera Norway AS", "Opera", "opera.exe"});
  PutExe(pf + R"(Odd\msedge.exe)", {"Opera Software", "", ""});
  PutExe(pf + R"(Tools\msedgewebview2.exe)", {"", "", "opera.exe"});
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string own = platform::ToWindowsPath(std::string(self, static_cast<std::size_t>(n)));
  const std::string own_folder = own.substr(0, own.rfind('\\') + 1);

  struct Case {
    std::string name, path;
    Match want;
    bool stop;
  };
  const Case cases[] = {
      {"real Firefox", pf + R"(Mozilla Firefox\firefox.exe)", {"Mozilla Firefox", "", true}, false},
      {"Tor Browser by its marker", pf + R"(Tor Browser\Browser\firefox.exe)",
       {"Tor Browser", R"(Tor Browser, identified by TorBrowser\Tor\tor.exe beside it)", true}, true},
      {"Tor Browser by its vendor", pf + R"(Tor2\firefox.exe)",
       {"Tor Browser", "Tor Browser, which ships its own firefox.exe", true}, true},
      {"renamed copy of Opera", pf + R"(Tools\notes.exe)",
       {"Opera", "a copy of Opera renamed to notes.exe", true}, true},
      {"renamed copy of Chrome", pf + R"(Tools\tool.exe)", {"Google Chrome", "", true}, false},
      {"renamed Tor Browser", pf + R"(Tor3\fx.exe)",
       {"Tor Browser", R"(Tor Browser, identified by TorBrowser\Tor\tor.exe beside it)", true}, true},
      {"unsupported vendor", pf + R"(Odd\x.exe)", {"Opera", "Opera, running as x.exe", true}, true},
      {"supported vendor", pf + R"(Odd\y.exe)", {"Mozilla Firefox", "", true}, false},
      {"nothing to go by", pf + R"(Plain\plain.exe)", {}, false},
      {"Chromium Embedded Framework", pf + R"(Spotify\Spotify.exe)",
       {"Spotify", "Chromium inside an application, not a browser (libcef.dll, the Chromium Embedded Framework)", false},
       false},
      {"Electron application", pf + R"(Chat\chat.exe)",
       {"chat.exe", R"(Chromium inside an application, not a browser (resources\app.asar, an Electron application))", false},
       false},
      {"unknown Chromium browser", pf + R"(NewB\mybrowser.exe)",
       {"mybrowser.exe", "an unrecognised Chromium browser (chrome_elf.dll beside mybrowser.exe)", false}, true},
      {"sub-folder that is no version", pf + R"(NotVersion\b.exe)", {}, false},
      {"unknown Firefox-engine browser", pf + R"(Fox\sf.exe)",
       {"Strange Fox", "an unrecognised Firefox-engine browser (xul.dll beside sf.exe)", false}, true},
      // Faults mended: WebView2 in an application's own folder was stopped,
      // and a browser renamed to a supported browser's name passed.
      {"WebView2 in an application's own folder", pf + R"(WebView\msedgewebview2.exe)", {}, false},
      {"a browser under WebView2's name", pf + R"(Tools\msedgewebview2.exe)",
       {"Opera", "a copy of Opera renamed to msedgewebview2.exe", true}, true},
      {"Opera renamed to chrome.exe", pf + R"(Tools\chrome.exe)",
       {"Opera", "a copy of Opera renamed to chrome.exe", true}, true},
      {"Opera's maker under msedge.exe", pf + R"(Odd\msedge.exe)", {"Opera", "Opera, running as msedge.exe", true},
       true},
      {"the WebView2 runtime", runtime + "msedgewebview2.exe", {}, false},
      {"a browser in the runtime folder without its product name", runtime + "webview2.exe",
       {"Opera", "a copy of Opera renamed to webview2.exe", true}, true},
      {"brisel.exe outside Brisel's folder", pf + R"(Tools\brisel.exe)",
       {"Opera", "a copy of Opera renamed to brisel.exe", true}, true},
      {"Brisel's own programs", own_folder + "brisel.exe", {}, false},
      {"Brisel's own engine, any case", own_folder + "BRISEL-SVC.EXE", {}, false},
      {"listed unsupported", R"(C:\Anything\Opera.exe)", {"Opera", "an unsupported browser", true}, true},
      {"listed supported", R"(C:\Anything\chrome.exe)", {"Google Chrome", "", true}, false},
      {"empty path", "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [match, stop] = Identify(c.path);
    EXPECT_EQ(match.Name, c.want.Name);
    EXPECT_EQ(match.Why, c.want.Why);
    EXPECT_EQ(match.Named, c.want.Named);
    EXPECT_EQ(stop, c.stop);
  }
}

TEST_F(IdentifyTest, RealProcesses) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string self_win = platform::ToWindowsPath(std::string(self, static_cast<std::size_t>(n)));

  pid_t child = 0;
  char arg0[] = "sleep";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  auto procs = Processes();
  ASSERT_TRUE(procs.has_value()) << procs.error().Message();
  bool saw_self = false, saw_child = false;
  std::string child_image;
  for (const Process& p : *procs) {
    if (p.PID == ::getpid()) saw_self = p.Image == self_win;
    if (p.PID == child) {
      saw_child = true;
      child_image = p.Image;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(saw_self);
  ASSERT_TRUE(saw_child);
  EXPECT_EQ(ExeOf(child_image), "sleep");
  auto [match, stop] = Identify(child_image);
  EXPECT_EQ(match, Match{});
  EXPECT_FALSE(stop);
}

}  // namespace
}  // namespace brisel::browserlock
