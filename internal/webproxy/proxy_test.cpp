#include "internal/webproxy/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/webproxy/origin_testing.h"
#include "internal/webproxy/proxy_impl.h"
#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using testing::Origin;
using namespace proxytest;

TEST(Proxy, OpensBrowsersTunnelsTheRest) {
  Origin origin(Fixture().pki.Good);
  struct Case {
    std::string name;
    std::optional<std::set<std::string>> browsers;
    std::string host;
    std::string issuer;
  };
  const std::vector<Case> cases = {
      {"every client a browser", std::nullopt, "site.test", "CN=Brisel Web Filter"},
      {"curl named a browser", std::set<std::string>{"curl"}, "site.test", "CN=Brisel Web Filter"},
      {"curl not a browser", std::set<std::string>{"firefox.exe"}, "site.test", "CN=Brisel Test CA"},
      {"exception host", std::nullopt, "x.tunnel.test", "CN=Brisel Test CA"},
      {"sensitive host", std::nullopt, "paypal.com", "CN=Brisel Test CA"},
      {"bank-like name", std::nullopt, "firstbank.test", "CN=Brisel Test CA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = TestOptions();
    o.Browsers = c.browsers;
    Running p(std::move(o));
    auto r = Curl(p, {HTTPS(origin, c.host)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(IssuerOf(r.out), c.issuer)) << IssuerOf(r.out);
    EXPECT_TRUE(Has(r.out, "hello from the origin"));
  }
}

// The program behind a connection decides whether it is opened: its file
// name matched without regard to case, or, when it cannot be told, the
// User-Agent.
TEST(Proxy, BrowserByProgramOrUserAgent) {
  Origin origin(Fixture().pki.Good);
  // curl under a name in mixed case, as Windows programs often are.
  const std::string mixed = Fixture().machine.Root() + "/programs/Curl.EXE";
  ASSERT_TRUE(MakeDirs(Fixture().machine.Root() + "/programs"));
  std::filesystem::copy_file("/usr/bin/curl", mixed, std::filesystem::copy_options::overwrite_existing);
  const std::string opened = "CN=Brisel Web Filter", tunnelled = "CN=Brisel Test CA";
  struct Case {
    std::string name, program;
    std::set<std::string> browsers;
    bool untold;  // the connection's program cannot be told
    std::string agent, issuer;
  };
  const Case cases[] = {
      {"a browser's name in another case", mixed, {"curl.exe"}, false, "curl/8", opened},
      {"another program, whatever it claims", mixed, {"firefox.exe"}, false, "Mozilla/5.0 (Windows NT 10.0)", tunnelled},
      {"untold, Mozilla in the User-Agent", "curl", {"firefox.exe"}, true, "Mozilla/5.0 (Windows NT 10.0)", opened},
      {"untold, another User-Agent", "curl", {"firefox.exe"}, true, "curl/8", tunnelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = TestOptions();
    o.Browsers = c.browsers;
    Running p(std::move(o));
    if (c.untold) {
      ASSERT_TRUE(platform::script::FailWith("OpenProcess", 5, "", -1));
    }
    std::string out = dnstest::RunCommand({c.program, "-sS", "-v", "--stderr", "-", "--max-time", "10", "--noproxy", "",
                                           "--cacert", Fixture().bundle, "-x", p.URL(), "-A", c.agent,
                                           HTTPS(origin, "site.test")});
    ASSERT_TRUE(platform::script::ClearFailures());
    EXPECT_TRUE(Has(IssuerOf(out), c.issuer)) << out;
    EXPECT_TRUE(Has(out, "hello from the origin")) << out;
  }
}

// A bank-like name is tunnelled untouched unless its domain was registered
// less than a year ago: only then is it opened, so that the new-site
// warning can reach the page.
TEST(Proxy, AYoungBankLookAlikeIsOpened) {
  Origin origin(Fixture().pki.Good);
  class Ages : public SiteAges {
   public:
    explicit Ages(std::function<SiteAge(const Context&)> f) : f_(std::move(f)) {}
    SiteAge Young(const Context& ctx, std::string_view) const override { return f_(ctx); }

   private:
    std::function<SiteAge(const Context&)> f_;
  };
  const Time now = Time::Now();
  const Duration day = Hour * 24;
  struct Case {
    std::string name;
    std::function<SiteAge(const Context&)> age;  // none: no site-age service
    bool opened;
  };
  const Case cases[] = {
      {"no site-age service", nullptr, false},
      {"age unknown", [](const Context&) { return SiteAge{}; }, false},
      {"100 days: too old to warn of, young for a bank", [&](const Context&) { return SiteAge{now - day * 100, false}; },
       true},
      {"just under a year", [&](const Context&) { return SiteAge{now - day * 364, false}; }, true},
      {"a year and more", [&](const Context&) { return SiteAge{now - day * 366, false}; }, false},
      {"answered after the wait",
       [&](const Context& ctx) {
         ctx.WaitDone();
         return SiteAge{now - day * 10, true};
       },
       false},
  };
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = TestOptions();
    o.SiteAgeTimeout = std::chrono::milliseconds(200);
    if (c.age) {
      auto ages = std::make_shared<const Ages>(c.age);
      o.NewSites = [ages] { return ages; };
    }
    Running p(std::move(o));
    auto r = Curl(p, {HTTPS(origin, "firstbank.test")});
    EXPECT_TRUE(Has(r.out, "hello from the origin")) << r.out;
    EXPECT_TRUE(Has(IssuerOf(r.out), c.opened ? "CN=Brisel Web Filter" : "CN=Brisel Test CA")) << IssuerOf(r.out);
  }
  log::SetSink(nullptr);
  const CivilTime registered = (now - day * 100).UTCCivil();
  EXPECT_TRUE(Has(JoinStrings(sink->Lines(), "\n"),
                  fmt::format("msg=\"opening a site named like a bank: its domain was registered recently\" "
                              "host=firstbank.test registered={:04}-{:02}-{:02}",
                              registered.year, registered.month, registered.day)))
      << JoinStrings(sink->Lines(), "\n");
}

TEST(Proxy, RefusalsAndPlainAnswers) {
  Origin plain;
  Running p(TestOptions());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blocked host", {"https://ads.test:443/"}, "CONNECT tunnel failed, response 403"},
      {"does not resolve", {"https://nowhere.test/"}, "CONNECT tunnel failed, response 502"},
      {"blocked document",
       {"-H", "Sec-Fetch-Dest: document", fmt::format("http://site.test:{}/blocked-page.html", plain.Port())},
       "Brisel blocked this page"},
      {"unreachable upstream", {"-i", "http://site.test:1/"}, "X-Content-Type-Options: nosniff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Curl(p, c.args);
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
  }
  auto img = Curl(p, {"-i", "-H", "Sec-Fetch-Dest: image", fmt::format("http://site.test:{}/banner.png", plain.Port())});
  EXPECT_TRUE(Has(img.out, "HTTP/1.1 200")) << img.out;
  EXPECT_TRUE(Has(img.out, "Content-Length: 0")) << img.out;
  EXPECT_FALSE(Has(img.out, "PNG"));
  auto unreachable = Curl(p, {"http://site.test:1/"});
  EXPECT_TRUE(Has(unreachable.out, "Brisel's web filter could not reach this site: ")) << unreachable.out;
  // A request for the proxy itself.
  auto direct = dnstest::RunCommand({"curl", "-sS", "-i", "--noproxy", "*", p.URL() + "/"});
  EXPECT_TRUE(Has(direct, "400 Bad Request")) << direct;
  EXPECT_TRUE(Has(direct, "There is nothing to see here.")) << direct;
  EXPECT_TRUE(Has(direct, "X-Content-Type-Options: nosniff")) << direct;
}

// Regression: a plain proxy request was judged by its Host header while
// it went to the host its address names.
TEST(Proxy, PlainRequestJudgedAndSentByItsAddress) {
  Origin plain;
  Running p(TestOptions());
  struct Case {
    std::string name, address, host;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"blocked address, harmless Host", "ads.test", "site.test", true},
      {"harmless address, blocked Host", "site.test", "ads.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Curl(p, {"-i", "-H", fmt::format("Host: {}:{}", c.host, plain.Port()),
                      fmt::format("http://{}:{}/", c.address, plain.Port())});
    EXPECT_EQ(Has(r.out, "hello from the origin"), !c.blocked) << r.out;
    if (!c.blocked) {
      EXPECT_TRUE(Has(plain.LastHeaders(), fmt::format("Host: {}:{}", c.address, plain.Port())))
          << plain.LastHeaders();
    }
  }
}

// Regression: CONNECT reached DNS ports and the proxy itself, stepping
// round the DNS egress lock; network-blocked programs were relayed.
TEST(Proxy, RefusesDNSPortsItselfAndBlockedPrograms) {
  Running p(TestOptions());
  std::string own_port = p.Addr().substr(p.Addr().rfind(':') + 1);
  for (const std::string& target : std::vector<std::string>{"site.test:53", "site.test:853", "127.0.0.1:" + own_port,
                                    "localhost:" + own_port}) {
    SCOPED_TRACE(target);
    auto r = Curl(p, {"-p", "http://" + target + "/"});
    EXPECT_TRUE(Has(r.out, "CONNECT tunnel failed, response 403")) << r.out;
  }
  Origin origin(Fixture().pki.Good);
  Options o = TestOptions();
  o.NetworkBlocked = [](const std::string& exe) { return HasSuffix(ToLower(exe), "curl"); };
  Running blocked(std::move(o));
  auto r = Curl(blocked, {HTTPS(origin, "site.test")});
  EXPECT_TRUE(Has(r.out, "CONNECT tunnel failed, response 403")) << r.out;
  auto plain = Curl(blocked, {fmt::format("http://site.test:{}/", origin.Port())});
  EXPECT_TRUE(Has(plain.out, "This program may not use the network.")) << plain.out;
}

// Regression: connections were unbounded, so a flood could use up every
// descriptor; past the cap a client gets a clear 503.
TEST(Proxy, ConnectionCapAnswers503) {
  Origin plain;
  Options o = TestOptions();
  o.MaxConnections = 1;
  Running p(std::move(o));
  // A busy tunnel holds the one place (an idle connection would give it up).
  auto busy = p.Connect();
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->WriteAll(fmt::format("CONNECT x.tunnel.test:{0} HTTP/1.1\r\nHost: x.tunnel.test:{0}\r\n\r\n",
                                         plain.Port())));
  ASSERT_TRUE(Has(ReadUntil(*busy, "\r\n\r\n", true), " 200 "));
  auto r = Curl(p, {"-i", "http://site.test:1/"});
  EXPECT_TRUE(Has(r.out, "503 Service Unavailable")) << r.out;
  EXPECT_TRUE(Has(r.out, "too many connections")) << r.out;
}

// Regression: whether the browser refused the certificate was read from
// another TLS library's error texts; it is the alert the client sent.
TEST(Proxy, ClientRejectedByAlertCode) {
  for (int alert : {42, 43, 46, 48, 49}) EXPECT_TRUE(clientRejected(alert)) << alert;
  for (int alert : {0, 40, 47, 50, 70, 80, 90}) EXPECT_FALSE(clientRejected(alert)) << alert;
  Origin origin(Fixture().pki.Good);
  Running p(TestOptions());
  auto refused = Curl(p, {HTTPS(origin, "other.test")}, Fixture().testCA);  // curl does not trust the filter
  EXPECT_NE(refused.status, 0);
  auto again = Curl(p, {HTTPS(origin, "other.test")}, Fixture().testCA);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(Has(IssuerOf(again.out), "CN=Brisel Test CA")) << again.out;
}

class GzipWanted : public PageRewriter {
 public:
  bool Wants(const PageNeeds&) const override { return true; }
  bool Rewrite(const PageNeeds&, std::string& body, std::vector<std::pair<std::string, std::string>>&) const override {
    body += "<!-- seen -->";
    return true;
  }
};

TEST(Proxy, PagesDecodedForRewritingAndWebSocketsRelayed) {
  Origin origin(Fixture().pki.Good);
  Options o = TestOptions();
  o.Pages = std::make_shared<GzipWanted>();
  Running p(std::move(o));
  auto r = Curl(p, {"-H", "Sec-Fetch-Dest: document", "-H", "Accept-Encoding: gzip, br",
                    "-H", "X-Forwarded-For: 10.0.0.1", HTTPS(origin, "site.test", "/gz")});
  EXPECT_TRUE(Has(r.out, "compressed page</body></html><!-- seen -->")) << r.out;
  EXPECT_TRUE(Has(ToLower(origin.LastHeaders()), "accept-encoding: gzip")) << origin.LastHeaders();
  EXPECT_FALSE(Has(origin.LastHeaders(), "X-Forwarded-For"));

  Origin plain;
  auto s = p.Connect();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteAll(fmt::format("GET http://site.test:{}/ws HTTP/1.1\r\nHost: site.test:{}\r\n"
                                      "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                                      plain.Port(), plain.Port())));
  std::string got = ReadUntil(*s, "\r\n\r\n", true);
  EXPECT_TRUE(HasPrefix(got, "HTTP/1.1 101")) << got;
  ASSERT_TRUE(s->WriteAll("ping"));
  EXPECT_EQ(ReadUntil(*s, "ping"), "ping");
}

TEST(Proxy, BotRefusalOfANavigationIsLearned) {
  Origin origin(Fixture().pki.Good);
  auto saved = BehindAkamai;
  BehindAkamai = [](const Context&, const std::string& host) { return host == "site.test"; };
  Running p(TestOptions());
  auto image = Curl(p, {"-i", "-H", "Sec-Fetch-Dest: image", HTTPS(origin, "site.test", "/akamai")});
  EXPECT_TRUE(Has(image.out, "HTTP/1.1 403")) << image.out;
  auto other = Curl(p, {"-i", "-H", "Sec-Fetch-Dest: document", "-H", "Sec-Fetch-Mode: navigate",
                        HTTPS(origin, "other.test", "/akamai")});
  EXPECT_TRUE(Has(other.out, "HTTP/1.1 403")) << other.out;
  auto nav = Curl(p, {"-i", "-H", "Sec-Fetch-Dest: document", "-H", "Sec-Fetch-Mode: navigate",
                      HTTPS(origin, "site.test", "/akamai")});
  EXPECT_TRUE(Has(nav.out, "HTTP/1.1 307")) << nav.out;
  EXPECT_TRUE(Has(nav.out, "Location: /akamai")) << nav.out;
  auto after = Curl(p, {HTTPS(origin, "site.test", "/")});
  EXPECT_TRUE(Has(IssuerOf(after.out), "CN=Brisel Test CA")) << after.out;
  BehindAkamai = saved;
}

TEST(Proxy, FlushCutsTunnels) {
  Origin plain;
  Running p(TestOptions());
  auto conn = p.Connect();
  ASSERT_TRUE(conn);
  Stream& s = *conn;
  // An exception host on a port the filter does not open: a tunnel; the
  // request right behind the CONNECT reaches the site first.
  ASSERT_TRUE(s.WriteAll(fmt::format("CONNECT x.tunnel.test:{0} HTTP/1.1\r\nHost: x.tunnel.test:{0}\r\n\r\n"
                                     "GET / HTTP/1.1\r\nHost: x.tunnel.test\r\n\r\n",
                                     plain.Port())));
  std::string got = ReadUntil(s, "hello from the origin");
  EXPECT_TRUE(HasPrefix(got, "HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200")) << got;
  FlushConnections();
  char b[64];
  boost::system::error_code ec;
  size_t n = s.Read(b, sizeof b, ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
}

std::string ContinueLink(const std::string& page) {
  std::smatch m;
  std::regex re("href=\"(/\\.well-known/brisel/continue-past-certificate[^\"]*)\"");
  if (!std::regex_search(page, m, re)) return "";
  std::string link = m[1].str();
  for (size_t at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;")) link.replace(at, 5, "&");
  return link;
}

TEST(Proxy, HoldPageForBrokenCertificates) {
  const auto& pki = Fixture().pki;
  struct Case {
    std::string name;
    testing::KeyCert cert;
  };
  const std::vector<Case> cases = {{"expired", pki.Expired}, {"wrong name", pki.WrongName},
                                   {"self-signed", pki.SelfSigned}};
  Running p(TestOptions());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Origin origin(c.cert);
    auto page = Curl(p, {"-i", "-H", "Sec-Fetch-Dest: document", HTTPS(origin, "site.test", "/a?b=1")});
    EXPECT_TRUE(Has(page.out, "502 Bad Gateway")) << page.out;
    EXPECT_TRUE(Has(page.out, "Brisel held this page back")) << page.out;
    EXPECT_TRUE(Has(page.out, "Cache-Control: no-store"));
    EXPECT_FALSE(ContinueLink(page.out).empty());
    auto image = Curl(p, {"-H", "Sec-Fetch-Dest: image", HTTPS(origin, "site.test", "/pic.png")});
    EXPECT_TRUE(Has(image.out, "Brisel's web filter could not confirm this site's certificate.")) << image.out;
    EXPECT_FALSE(Has(image.out, "held this page back"));
  }
}

TEST(Proxy, ContinueLinkWorksOnceOnItsHostAndNotAfterRestart) {
  Origin origin(Fixture().pki.Expired);
  std::string link;
  {
    Running p(TestOptions());
    auto page = Curl(p, {"-H", "Sec-Fetch-Dest: document", HTTPS(origin, "site.test", "/a?b=1")});
    link = ContinueLink(page.out);
    ASSERT_FALSE(link.empty()) << page.out;
    auto foreign = Curl(p, {"-i", HTTPS(origin, "other.test", link)});
    EXPECT_TRUE(Has(foreign.out, "403 Forbidden")) << foreign.out;
    EXPECT_TRUE(Has(foreign.out, "This link is not one Brisel made."));
    auto go = Curl(p, {"-i", HTTPS(origin, "site.test", link)});
    EXPECT_TRUE(Has(go.out, "303 See Other")) << go.out;
    EXPECT_TRUE(Has(go.out, "Location: /a?b=1")) << go.out;
    // From now on the host is tunnelled: the browser meets the site's own
    // (expired) certificate.
    auto after = Curl(p, {"-k", HTTPS(origin, "site.test", "/")});
    EXPECT_TRUE(Has(IssuerOf(after.out), "CN=Brisel Test CA")) << after.out;
  }
  Running restarted(TestOptions());
  auto old = Curl(restarted, {"-i", HTTPS(origin, "site.test", link)});
  EXPECT_TRUE(Has(old.out, "403 Forbidden")) << old.out;
}

// Gives the test its own Akamai check and puts the package's back after it.
struct AkamaiCheck {
  decltype(BehindAkamai) saved = BehindAkamai;
  ~AkamaiCheck() { BehindAkamai = saved; }
};

// A browser's TLS settings: it trusts the filter's authority and the test
// one.
std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> BrowserTLS() {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_load_verify_locations(ctx.get(), Fixture().bundle.c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// An opened connection through the filter, its handshake done, trusting
// only the filter's authority.
std::unique_ptr<Stream> OpenedConnection(const Running& p, const std::string& target, SSL_CTX* ctx) {
  auto s = p.Connect();
  if (!s) return nullptr;
  s->WriteAll(fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", target));
  ReadUntil(*s, "\r\n\r\n", true);
  SSL* ssl = SSL_new(ctx);
  SSL_set_tlsext_host_name(ssl, "site.test");
  s->AttachTLS(ssl);
  if (SSL_connect(ssl) != 1) return nullptr;
  return s;
}

std::string Exchange(Stream& s, const std::string& request) {
  s.WriteAll(request);
  return ReadUntil(s, "");  // to the end: the filter closes these
}

TEST(Proxy, RequestsOnAnOpenedConnectionMoveOnceTheHostPasses) {
  Origin origin(Fixture().pki.Expired);
  Running p(TestOptions());
  auto ctx = BrowserTLS();
  const std::string target = fmt::format("site.test:{}", origin.Port());
  auto get = OpenedConnection(p, target, ctx.get());
  auto post = OpenedConnection(p, target, ctx.get());
  ASSERT_TRUE(get && post);
  auto page = Curl(p, {"-H", "Sec-Fetch-Dest: document", HTTPS(origin, "site.test", "/")});
  auto go = Curl(p, {"-i", HTTPS(origin, "site.test", ContinueLink(page.out))});
  ASSERT_TRUE(Has(go.out, "303 See Other")) << go.out;
  std::string moved = Exchange(*get, "GET /x?y=1 HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_TRUE(HasPrefix(moved, "HTTP/1.1 307")) << moved;
  EXPECT_TRUE(Has(moved, "Location: /x?y=1\r\n")) << moved;
  EXPECT_TRUE(Has(moved, "Connection: close")) << moved;
  std::string refused = Exchange(*post, "POST /form HTTP/1.1\r\nHost: " + target + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(HasPrefix(refused, "HTTP/1.1 503")) << refused;
}

// The canonical-name look-ups of a bot refusal are made for the browser:
// once it leaves, they end, and so does the filter's thread, long before
// their own time-out.
TEST(Proxy, BotCheckEndsWhenTheBrowserLeaves) {
  Origin origin(Fixture().pki.Good);
  AkamaiCheck restore;
  auto asked = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<Status>>();
  BehindAkamai = [asked, ended](const Context& ctx, const std::string&) {
    asked->set_value();
    ctx.WaitDone();
    ended->set_value(ctx.Err());
    return false;
  };
  Options o = TestOptions();
  o.CNAMETimeout = std::chrono::minutes(10);
  Running p(std::move(o));
  auto ctx = BrowserTLS();
  const std::string target = fmt::format("site.test:{}", origin.Port());
  auto browser = OpenedConnection(p, target, ctx.get());
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->WriteAll("GET /akamai HTTP/1.1\r\nHost: " + target +
                                "\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n\r\n"));
  // Limits for a failure, not measurements: the look-ups' own time-out is
  // ten minutes away.
  ASSERT_EQ(asked->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  browser.reset();  // the browser leaves
  auto f = ended->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the look-ups went on after the browser left";
  Status st = f.get();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrCanceled)) << st.error().Message();
}

TEST(Proxy, RunRefusesBadSettings) {
  struct Case {
    std::string name;
    std::function<void(Options&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no filter", [](Options& o) { o.Filter = nullptr; }, "no filter engine"},
      {"unspecified address", [](Options& o) { o.Addr = "0.0.0.0:0"; }, "must listen on a loopback address"},
      {"other host", [](Options& o) { o.Addr = "192.0.2.1:7854"; }, "must listen on a loopback address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = TestOptions();
    c.change(o);
    auto st = webproxy::Run(Context::Background(), std::move(o));
    ASSERT_FALSE(st);
    EXPECT_TRUE(Has(st.error().Message(), c.want)) << st.error().Message();
  }
  Running first(TestOptions());
  Options o = TestOptions();
  o.Addr = first.Addr();
  auto st = webproxy::Run(Context::Background(), std::move(o));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Has(st.error().Message(), "starting the filtering proxy on " + first.Addr())) << st.error().Message();
}

// A port in a request is the client's text: one that is no port gets a 400
// naming it, one written with leading zeros is the same port, and the
// filter serves on for everyone else.
TEST(Proxy, HostilePortsInRequestsGetTheirAnswer) {
  Origin plain;
  Running p(TestOptions());
  std::string own_host, own_port;
  SplitHostPort(p.Addr(), &own_host, &own_port, "");
  const std::string ws = "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  struct Case {
    std::string name, request, status, body;
  };
  const Case cases[] = {
      {"empty port, protocol switch", "GET http://127.0.0.1:/ HTTP/1.1\r\nHost: 127.0.0.1:" + ws, "HTTP/1.1 400",
       "the address \"127.0.0.1:\" has no usable port: \"\" is not a whole number"},
      {"port past int, protocol switch",
       "GET http://site.test:4294988299/ws HTTP/1.1\r\nHost: site.test:4294988299" + ws, "HTTP/1.1 400",
       "\"4294988299\" is out of range: want 1 to 65535"},
      {"port past 16 bits, plain request", "GET http://site.test:99999/ HTTP/1.1\r\nHost: site.test\r\n\r\n",
       "HTTP/1.1 400", "the address \"site.test:99999\" has no usable port"},
      {"letters for a port, CONNECT", "CONNECT 127.0.0.1:abc HTTP/1.1\r\nHost: 127.0.0.1:abc\r\n\r\n",
       "HTTP/1.1 400", "\"abc\" is not a whole number"},
      {"empty port, CONNECT", "CONNECT site.test: HTTP/1.1\r\nHost: site.test:\r\n\r\n", "HTTP/1.1 400",
       "\"\" is not a whole number"},
      {"wrapping port, CONNECT", "CONNECT 127.0.0.1:65979 HTTP/1.1\r\nHost: 127.0.0.1:65979\r\n\r\n",
       "HTTP/1.1 400", "\"65979\" is out of range"},
      {"negative port, CONNECT", "CONNECT 127.0.0.1:-443 HTTP/1.1\r\nHost: 127.0.0.1:-443\r\n\r\n", "HTTP/1.1 400",
       "\"-443\" is out of range"},
      {"DNS port with leading zeros, CONNECT", "CONNECT 127.0.0.1:0053 HTTP/1.1\r\nHost: 127.0.0.1:0053\r\n\r\n",
       "HTTP/1.1 403", "refused"},
      {"the filter's own port with a leading zero, CONNECT",
       fmt::format("CONNECT 127.0.0.1:0{0} HTTP/1.1\r\nHost: 127.0.0.1:0{0}\r\n\r\n", own_port), "HTTP/1.1 403",
       "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = p.Connect();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteAll(c.request));
    std::string got = ReadUntil(*s, "");
    EXPECT_TRUE(HasPrefix(got, c.status)) << got;
    EXPECT_TRUE(Has(got, c.body)) << got;
  }
  // A decrypted request whose Host names no port reaches the protocol
  // switch by another road.
  auto ctx = BrowserTLS();
  Origin tls(Fixture().pki.Good);
  auto opened = OpenedConnection(p, fmt::format("site.test:{}", tls.Port()), ctx.get());
  ASSERT_TRUE(opened);
  std::string got = Exchange(*opened, "GET /ws HTTP/1.1\r\nHost: site.test:99999" + ws);
  EXPECT_TRUE(HasPrefix(got, "HTTP/1.1 400")) << got;
  EXPECT_TRUE(Has(got, "\"99999\" is out of range")) << got;
  // Still serving.
  auto r = Curl(p, {fmt::format("http://site.test:{}/", plain.Port())});
  EXPECT_TRUE(Has(r.out, "hello from the origin")) << r.out;
}

// An exception nobody expected, in the connection's own code or inside
// one of curl's callbacks, ends that connection with a 500; the filter
// serves on.
TEST(Proxy, AnUnexpectedFaultEndsOnlyItsConnection) {
  Origin plain;
  Origin tls(Fixture().pki.Good);
  AkamaiCheck restore;
  BehindAkamai = [](const Context&, const std::string&) -> bool { throw std::runtime_error("no canonical names"); };
  auto explode = std::make_shared<std::atomic<bool>>(true);
  Options o = TestOptions();
  o.Paused = [explode]() -> bool {
    if (*explode) throw std::length_error("the pause flag");
    return false;
  };
  Running p(std::move(o));
  auto s = p.Connect();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteAll(fmt::format("GET http://site.test:{}/ HTTP/1.1\r\nHost: site.test\r\n\r\n", plain.Port())));
  std::string got = ReadUntil(*s, "");
  EXPECT_TRUE(HasPrefix(got, "HTTP/1.1 500")) << got;
  EXPECT_TRUE(Has(got, "Brisel's web filter met an unexpected error with this request.")) << got;

  *explode = false;
  auto ctx = BrowserTLS();
  const std::string target = fmt::format("site.test:{}", tls.Port());
  auto opened = OpenedConnection(p, target, ctx.get());
  ASSERT_TRUE(opened);
  got = Exchange(*opened, "GET /akamai HTTP/1.1\r\nHost: " + target +
                              "\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n\r\n");
  EXPECT_TRUE(HasPrefix(got, "HTTP/1.1 500")) << got;

  auto r = Curl(p, {fmt::format("http://site.test:{}/", plain.Port())});
  EXPECT_TRUE(Has(r.out, "hello from the origin")) << r.out;
  auto again = Curl(p, {HTTPS(tls, "site.test", "/")});
  EXPECT_TRUE(Has(again.out, "hello from the origin")) << again.out;
}

// A port past 65535 once wrapped round (99999 listened on 34463), fell to
// "any port" (65536) or ended the process (past what an int holds); every
// such address is refused with its reason, before anything listens.
TEST(Proxy, ListeningAddressWithoutAUsablePortIsRefused) {
  const std::string kRange = "is out of range: want 1 to 65535";
  const std::string kSyntax = "is not a whole number";
  struct Case {
    std::string addr, why;
  };
  const Case cases[] = {
      {"127.0.0.1:99999", "\"99999\" " + kRange},
      {"127.0.0.1:65536", "\"65536\" " + kRange},
      {"127.0.0.1:4294988299", "\"4294988299\" " + kRange},
      {"127.0.0.1:99999999999", "\"99999999999\" " + kRange},
      {"127.0.0.1:99999999999999999999999", "\"99999999999999999999999\" " + kRange},
      {"127.0.0.1:-1", "\"-1\" " + kRange},
      {"[::1]:70000", "\"70000\" " + kRange},
      {"127.0.0.1:+80", "\"+80\" " + kSyntax},
      {"127.0.0.1:0x50", "\"0x50\" " + kSyntax},
      {"127.0.0.1:8e1", "\"8e1\" " + kSyntax},
      {"127.0.0.1: 80", "\" 80\" " + kSyntax},
      {"127.0.0.1:", "\"\" " + kSyntax},
      {"127.0.0.1", "\"\" " + kSyntax},
  };
  // Run returns at once once it listens: a wrapped port would pass unseen
  // rather than hang the test.
  const Context stopped = Context::WithCancel(Context::Background());
  stopped.Cancel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const std::string want = fmt::format("the web filter's address {} has no usable port: {}", Quote(c.addr), c.why);
    auto checked = CheckListenAddr(c.addr);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Message(), want);
    Options o = TestOptions();
    o.Addr = c.addr;
    auto st = webproxy::Run(stopped, std::move(o));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), want);
  }
  // Port 0 (any free port) is for tests alone: an engine's address must name its port.
  auto zero = CheckListenAddr("127.0.0.1:0");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "the web filter's address \"127.0.0.1:0\" has no usable port: \"0\" " + kRange);
  EXPECT_TRUE(CheckListenAddr("127.0.0.1:65535"));
  EXPECT_TRUE(CheckListenAddr("[::1]:1"));
}

TEST(PassList, Matching) {
  PassList pl({" *.Example.com ", "exact.test", ""});
  struct Case {
    std::string host;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"example.com", true},
                                         {"a.b.example.com", true},
                                         {"badexample.com", false},
                                         {"EXACT.test.", true},
                                         {"sub.exact.test", false},
                                         {"paypal.com", true},
                                         {"other.test", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(pl.has(c.host), c.want);
  }
  for (int i = 0; i < 4097; i++) pl.learn(fmt::format("h{}.test", i));
  EXPECT_TRUE(pl.has("h4096.test"));
  pl.learn("last.test");
  EXPECT_EQ(pl.learnedCount(), 1u);
  EXPECT_TRUE(pl.has("LAST.test."));
}

TEST(ConnectionOwner, FindsThisProcess) {
  Origin plain;
  auto fd = Dial("127.0.0.1", plain.Port(), 5);
  ASSERT_TRUE(fd);
  ClientEnds ends = EndsOf(fd->get());
  // Seen from the origin, this process is the client: its end is local.
  auto pid = platform::ConnectionOwner(ends.proxy, ends.client);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_EQ(*pid, static_cast<uint32_t>(getpid()));
  auto mapped = platform::ConnectionOwner({"::ffff:127.0.0.1", ends.proxy.port}, {"127.0.0.1", ends.client.port});
  ASSERT_TRUE(mapped) << mapped.error().Message();
  auto gone = platform::ConnectionOwner({"127.0.0.1", 1}, {"127.0.0.1", 2});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Has(gone.error().Message(), "no connection from 127.0.0.1:1 to 127.0.0.1:2 in the table"));
}

// Every road a request may take to a server on this computer itself: the
// filter relays none of them, so a server there that admits only the
// person (the interface's window) never sees another account's request
// arrive from the filter's own account. Names resolve as the system
// resolves them, but for the test names that stand for a site whose DNS
// answers a loopback address.
TEST(Proxy, RelaysNothingToThisComputerByAnyRoad) {
  Origin window;  // a plain server on 127.0.0.1 that must hear nothing
  Options o = TestOptions();
  o.Internal.RelayToThisComputer = false;
  o.Resolve = [](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "loop.test" || host == "x.tunnel.test") return std::vector<std::string>{"127.0.0.1"};
    if (host == "mapped.test") return std::vector<std::string>{"::ffff:127.0.0.1"};
    if (host == "mixed.test") return std::vector<std::string>{"192.0.2.1", "127.0.0.1"};
    if (host == "far.test") return std::vector<std::string>{"192.0.2.1"};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return Fail(Error("does not resolve"));
    std::vector<std::string> found;
    for (addrinfo* a = res; a; a = a->ai_next) {
      char buf[64] = {};
      if (getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0) found.push_back(buf);
    }
    freeaddrinfo(res);
    return found;
  };
  Running p(std::move(o));
  ASSERT_FALSE(p.Addr().empty());
  const std::string port = std::to_string(window.Port());
  const std::string hosts[] = {"127.0.0.1",  "127.0.0.2",     "127.1",           "2130706433",          "0x7f000001",
                               "0177.0.0.1", "0.0.0.0",       "localhost",       "LOCALHOST",          "[::1]",
                               "[::]",       "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::127.0.0.1]", "loop.test",
                               "mapped.test"};
  struct Road {
    std::string name;
    std::string request;  // the bytes sent to the filter
    std::string status;   // the answer's status line's start
  };
  std::vector<Road> roads;
  for (const std::string& h : hosts) {
    const std::string authority = h + ":" + port;
    // The unspecified addresses are no site at all to a name check.
    const std::string refusedOrNowhere = h == "0.0.0.0" || h == "[::]" ? "HTTP/1.1 502" : "HTTP/1.1 403";
    roads.push_back({"plain " + h,
                     fmt::format("POST http://{0}/api/launch HTTP/1.1\r\nHost: {0}\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 2\r\n\r\n{{}}",
                                 authority),
                     "HTTP/1.1 403"});
    roads.push_back({"plain with a Host header elsewhere " + h,
                     fmt::format("GET http://{}/ HTTP/1.1\r\nHost: far.test\r\n\r\n", authority), "HTTP/1.1 403"});
    roads.push_back({"websocket " + h,
                     fmt::format("GET http://{0}/ws HTTP/1.1\r\nHost: {0}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                                 authority),
                     refusedOrNowhere});
    roads.push_back({"connect " + h, fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", authority), refusedOrNowhere});
  }
  // A name with a site's address and this computer's among its answers:
  // the filter connects to none of them.
  roads.push_back({"connect to a name that also answers this computer",
                   fmt::format("CONNECT mixed.test:{0} HTTP/1.1\r\nHost: mixed.test:{0}\r\n\r\n", port), "HTTP/1.1 403"});
  roads.push_back({"websocket to a name that also answers this computer",
                   fmt::format("GET http://mixed.test:{0}/ws HTTP/1.1\r\nHost: mixed.test:{0}\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\n\r\n",
                               port),
                   "HTTP/1.1 403"});
  roads.push_back({"connect to an exception host that tunnels",
                   fmt::format("CONNECT x.tunnel.test:{0} HTTP/1.1\r\nHost: x.tunnel.test:{0}\r\n\r\n", port),
                   "HTTP/1.1 403"});
  roads.push_back({"origin form with only a Host header",
                   fmt::format("GET /api/launch HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port), "HTTP/1.1 400"});
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    auto s = p.Connect();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteAll(r.request));
    EXPECT_TRUE(HasPrefix(ReadUntil(*s, "\r\n\r\n", true), r.status));
  }
  // Inside a tunnel the filter opens, the request's Host names the site it
  // is sent to; this computer is refused there too (real curl, as a
  // browser would send it).
  auto inner = Curl(p, {"-i", "-H", "Host: 127.0.0.1:" + port, "https://far.test:" + port + "/"});
  EXPECT_TRUE(Has(inner.out, "HTTP/1.1 403")) << inner.out;
  EXPECT_TRUE(Has(inner.out, "does not pass requests on to this computer itself")) << inner.out;
  auto proxied = Curl(p, {"-i", "http://127.0.0.1:" + port + "/"});
  EXPECT_TRUE(Has(proxied.out, "HTTP/1.1 403")) << proxied.out;
  EXPECT_EQ(window.LastHeaders(), "");
}

}  // namespace
}  // namespace brisel::webproxy
