#include "internal/dohtable/dohtable.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace brisel::dohtable {
namespace {

// "Name@Key" for each key, to compare the shape of a policy list.
std::vector<std::string> keys(const std::vector<Browser>& bs) {
  std::vector<std::string> out;
  for (const Browser& b : bs) out.push_back(b.Name + "@" + b.Key);
  return out;
}

// "name=want" (with ":d" for numbers) for each value of one key.
std::vector<std::string> values(const Browser& b) {
  std::vector<std::string> out;
  for (const Value& v : b.Values) {
    out.push_back(v.Name + "=" + v.Want + (v.Kind == Kind::DWord ? ":d" : ""));
  }
  return out;
}

const Browser* find(const std::vector<Browser>& bs, std::string_view name) {
  for (const Browser& b : bs) {
    if (b.Name == name) return &b;
  }
  return nullptr;
}

const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge";
const std::string kChromium = "SOFTWARE\\Policies\\Chromium";
const std::string kBrave = "SOFTWARE\\Policies\\BraveSoftware\\Brave";
const std::string kVivaldi = "SOFTWARE\\Policies\\Vivaldi";
const std::string kFirefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";

TEST(Policies, KeyShapes) {
  struct Case {
    std::string name;
    Options opts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all off", {}, {}},
      {"all off with sites", {.NotificationSites = {"example.com"}}, {}},
      {"DoH only",
       {.DoH = true},
       {"Google Chrome@" + kChrome, "Microsoft Edge@" + kEdge, "Chromium@" + kChromium,
        "Brave@" + kBrave, "Vivaldi@" + kVivaldi,
        "Mozilla Firefox@" + kFirefox + "\\DNSOverHTTPS"}},
      {"incognito only",
       {.Incognito = true},
       {"Google Chrome@" + kChrome, "Microsoft Edge@" + kEdge, "Chromium@" + kChromium,
        "Brave@" + kBrave, "Vivaldi@" + kVivaldi,
        "Mozilla Firefox private browsing@" + kFirefox}},
      {"proxy extensions only",
       {.ProxyExtensions = true},
       {"Google Chrome extension permissions@" + kChrome + "\\ExtensionSettings\\*\\blocked_permissions",
        "Microsoft Edge extension permissions@" + kEdge + "\\ExtensionSettings\\*\\blocked_permissions",
        "Chromium extension permissions@" + kChromium + "\\ExtensionSettings\\*\\blocked_permissions",
        "Brave extension permissions@" + kBrave + "\\ExtensionSettings\\*\\blocked_permissions",
        "Vivaldi extension permissions@" + kVivaldi + "\\ExtensionSettings\\*\\blocked_permissions"}},
      {"proxy only",
       {.Proxy = true},
       {"Google Chrome@" + kChrome, "Microsoft Edge@" + kEdge, "Chromium@" + kChromium,
        "Brave@" + kBrave, "Vivaldi@" + kVivaldi, "Mozilla Firefox proxy@" + kFirefox + "\\Proxy",
        "Windows proxy (per-machine)@SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"}},
      {"notifications with no valid site",
       {.Notifications = true, .NotificationSites = {"", "localhost", "  "}},
       {"Google Chrome@" + kChrome, "Microsoft Edge@" + kEdge, "Chromium@" + kChromium,
        "Brave@" + kBrave, "Vivaldi@" + kVivaldi,
        "Mozilla Firefox notifications@" + kFirefox + "\\Permissions\\Notifications"}},
      {"notifications with a site",
       {.Notifications = true, .NotificationSites = {"example.com"}},
       {"Google Chrome@" + kChrome,
        "Google Chrome notification sites@" + kChrome + "\\NotificationsAllowedForUrls",
        "Microsoft Edge@" + kEdge,
        "Microsoft Edge notification sites@" + kEdge + "\\NotificationsAllowedForUrls",
        "Chromium@" + kChromium,
        "Chromium notification sites@" + kChromium + "\\NotificationsAllowedForUrls",
        "Brave@" + kBrave, "Brave notification sites@" + kBrave + "\\NotificationsAllowedForUrls",
        "Vivaldi@" + kVivaldi,
        "Vivaldi notification sites@" + kVivaldi + "\\NotificationsAllowedForUrls",
        "Mozilla Firefox notifications@" + kFirefox + "\\Permissions\\Notifications",
        "Mozilla Firefox notification sites@" + kFirefox + "\\Permissions\\Notifications\\Allow"}},
      {"QUIC only",
       {.QUIC = true},
       {"Google Chrome@" + kChrome, "Microsoft Edge@" + kEdge, "Chromium@" + kChromium,
        "Brave@" + kBrave, "Vivaldi@" + kVivaldi,
        "Mozilla Firefox preferences@" + kFirefox + "\\Preferences"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(Policies(c.opts)), c.want);
  }
}

TEST(Policies, ValuesPerBrowser) {
  struct Case {
    std::string name;
    Options opts;
    std::string browser;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"DoH values", {.DoH = true}, "Vivaldi", {"DnsOverHttpsMode=off", "BuiltInDnsClientEnabled=0:d"}},
      {"Firefox DoH", {.DoH = true}, "Mozilla Firefox", {"Enabled=0:d", "Locked=1:d"}},
      {"Edge private mode", {.Incognito = true}, "Microsoft Edge", {"InPrivateModeAvailability=1:d"}},
      {"Brave private mode and Tor", {.Incognito = true}, "Brave",
       {"IncognitoModeAvailability=1:d", "TorDisabled=1:d"}},
      {"Chrome private mode", {.Incognito = true}, "Google Chrome", {"IncognitoModeAvailability=1:d"}},
      {"Edge safe browsing", {.SafeBrowsing = true}, "Microsoft Edge", {"DownloadRestrictions=4:d"}},
      {"Chromium safe browsing", {.SafeBrowsing = true}, "Chromium",
       {"SafeBrowsingProtectionLevel=1:d", "DisableSafeBrowsingProceedAnyway=1:d", "DownloadRestrictions=4:d"}},
      {"proxy is a JSON text", {.Proxy = true}, "Brave", {R"(ProxySettings={"ProxyMode":"system"})"}},
      {"Edge WebRTC", {.WebRTC = true}, "Microsoft Edge", {"WebRtcLocalhostIpHandling=default_public_interface_only"}},
      {"Chrome WebRTC", {.WebRTC = true}, "Google Chrome", {"WebRtcIPHandling=default_public_interface_only"}},
      {"Firefox proxy", {.Proxy = true}, "Mozilla Firefox proxy", {"Mode=system", "Locked=1:d"}},
      {"extension permissions", {.ProxyExtensions = true}, "Brave extension permissions", {"1=proxy"}},
      {"all Chromium values in order",
       {.DoH = true, .Incognito = true, .Proxy = true, .QUIC = true, .WebRTC = true, .Notifications = true, .SafeBrowsing = true},
       "Brave",
       {"DnsOverHttpsMode=off", "BuiltInDnsClientEnabled=0:d", "IncognitoModeAvailability=1:d",
        "TorDisabled=1:d", R"(ProxySettings={"ProxyMode":"system"})", "QuicAllowed=0:d",
        "WebRtcIPHandling=default_public_interface_only", "DefaultNotificationsSetting=2:d",
        "SafeBrowsingProtectionLevel=1:d", "DisableSafeBrowsingProceedAnyway=1:d",
        "DownloadRestrictions=4:d"}},
      {"Firefox preferences, all three", {.QUIC = true, .WebRTC = true, .SafeBrowsing = true},
       "Mozilla Firefox preferences",
       {"network.http.http3.enable=0:d", "media.peerconnection.ice.default_address_only=1:d",
        "media.peerconnection.ice.no_host=1:d", "browser.safebrowsing.malware.enabled=1:d",
        "browser.safebrowsing.phishing.enabled=1:d", "browser.safebrowsing.downloads.enabled=1:d"}},
      {"sites in Chromium form",
       {.Notifications = true, .NotificationSites = {"b.example", "a.example"}},
       "Vivaldi notification sites", {"1=[*.]b.example", "2=[*.]a.example"}},
      {"sites in Firefox form",
       {.Notifications = true, .NotificationSites = {"b.example", "a.example"}},
       "Mozilla Firefox notification sites", {"1=https://b.example", "2=https://a.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ps = Policies(c.opts);
    const Browser* b = find(ps, c.browser);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(values(*b), c.want);
  }
}

TEST(Policies, Notes) {
  struct Case {
    std::string name;
    Options opts;
    std::string browser, want;
  };
  const Case cases[] = {
      {"preferences with QUIC and safe browsing", {.QUIC = true, .SafeBrowsing = true},
       "Mozilla Firefox preferences",
       "stops Firefox attempting HTTP/3, which the content filter cannot see inside; holds the "
       "protection against dangerous sites and downloads on"},
      {"preferences with WebRTC", {.WebRTC = true}, "Mozilla Firefox preferences",
       "keeps WebRTC to the default interface and off the private addresses"},
      {"Firefox DoH", {.DoH = true}, "Mozilla Firefox", "Locked=1 also prevents re-enabling DoH in Firefox settings"},
      {"Chromium key has none", {.DoH = true}, "Google Chrome", ""},
      {"Windows proxy", {.Proxy = true}, "Windows proxy (per-machine)",
       "forces the Windows proxy settings machine-wide, so a standard account cannot change them "
       "and route around Brisel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ps = Policies(c.opts);
    const Browser* b = find(ps, c.browser);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Note, c.want);
  }
}

TEST(Policies, FullAndDoHOnlySets) {
  EXPECT_EQ(DoHOnly(), Policies(Options{.DoH = true}));
  EXPECT_EQ(DoHOnly().size(), 6u);
  const std::vector<std::string> want = {
      "Google Chrome", "Google Chrome extension permissions", "Microsoft Edge",
      "Microsoft Edge extension permissions", "Chromium", "Chromium extension permissions",
      "Brave", "Brave extension permissions", "Vivaldi", "Vivaldi extension permissions",
      "Mozilla Firefox", "Mozilla Firefox private browsing", "Mozilla Firefox notifications",
      "Mozilla Firefox dangerous-site warnings", "Mozilla Firefox proxy",
      "Windows proxy (per-machine)", "Mozilla Firefox preferences"};
  std::vector<std::string> got;
  for (const Browser& b : Full()) got.push_back(b.Name);
  EXPECT_EQ(got, want);
  ASSERT_EQ(Retired().size(), 1u);
  EXPECT_EQ(Retired()[0].Key, kEdge);
  EXPECT_EQ(values(Retired()[0]), std::vector<std::string>{"IncognitoModeAvailability=1:d"});
}

TEST(NotificationSites, Cleaning) {
  struct Case {
    std::string name;
    std::vector<std::string> input, want;
  };
  const Case cases[] = {
      {"capitals, blanks, www and trailing dot", {"  WWW.Example.COM. "}, {"example.com"}},
      {"single label, empty and duplicate dropped",
       {"b.example", "", "localhost", "B.example", "a.example"}, {"b.example", "a.example"}},
      {"www alone is too short to strip", {"www."}, {}},
      {"hyphen at label edge", {"-bad.example", "bad-.example", "go-od.example"}, {"go-od.example"}},
      {"only one www removed", {"www.www.example.com"}, {"www.example.com"}},
      {"address with scheme refused", {"https://example.com"}, {}},
      {"two trailing dots refused", {"example.com.."}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notificationSites(c.input), c.want);
  }
  auto n = numbered({"x", "y"});
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], (Value{"1", "x", Kind::String}));
  EXPECT_EQ(n[1], (Value{"2", "y", Kind::String}));
}

TEST(Options, SameAndAny) {
  struct Case {
    std::string name;
    Options a, b;
    bool same;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"one switch differs", {.DoH = true}, {}, false},
      {"sites in another order", {.NotificationSites = {"a.example", "b.example"}},
       {.NotificationSites = {"b.example", "a.example"}}, false},
      {"same sites", {.Notifications = true, .NotificationSites = {"a.example"}},
       {.Notifications = true, .NotificationSites = {"a.example"}}, true},
      {"sites of other length", {.NotificationSites = {"a.example"}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.Same(c.b), c.same);
    EXPECT_EQ(c.b.Same(c.a), c.same);
  }
  EXPECT_FALSE((Options{.NotificationSites = {"a.example"}}).Any());
  EXPECT_TRUE((Options{.SafeBrowsing = true}).Any());
  EXPECT_TRUE((Options{.ProxyExtensions = true}).Any());
}

TEST(Hosts, TablesAndRules) {
  EXPECT_EQ(ResolverHosts().size(), 60u);
  std::set<std::string_view> unique(ResolverHosts().begin(), ResolverHosts().end());
  EXPECT_EQ(unique.size(), 60u) << "no duplicates";
  for (std::string_view h : ResolverHosts()) {
    EXPECT_EQ(normalize(h), h) << "stored lower case without a trailing dot";
  }
  auto all = All();
  EXPECT_EQ(all.size(), 61u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::count(all.begin(), all.end(), "use-application-dns.net"), 1);

  auto [text, count] = Rules();
  EXPECT_EQ(count, 61);
  EXPECT_TRUE(HasSuffix(text, "^\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 61);
  EXPECT_NE(text.find("||use-application-dns.net^\n"), std::string::npos);
  EXPECT_NE(text.find("||dns.google^\n"), std::string::npos);
  EXPECT_TRUE(HasPrefix(text, "||" + all.front() + "^\n"));
}

TEST(Hosts, IsCanaryAndNormalize) {
  struct Case {
    std::string name, input;
    bool canary;
  };
  const Case cases[] = {
      {"plain", "use-application-dns.net", true},
      {"capitals and blanks", "  USE-Application-DNS.net ", true},
      {"trailing dot", "use-application-dns.net.", true},
      {"two trailing dots", "use-application-dns.net..", false},
      {"subdomain", "x.use-application-dns.net", false},
      {"resolver host is no canary", "dns.google", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCanary(c.input), c.canary);
  }
  EXPECT_EQ(normalize("  Dns.Google.. "), "dns.google.");
}

}  // namespace
}  // namespace brisel::dohtable
