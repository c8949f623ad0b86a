// The page rewriting proven in a real browser: Debian's chromium, driven by
// Playwright (browsertest/run.mjs), browses fixture pages of a local origin
// through a running filter. The filter's authority is trusted by its key
// (--ignore-certificate-errors-spki-list). Screenshots of each warning are
// kept under the build folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/lookalike/lookalike.h"
#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using namespace proxytest;

const std::vector<std::string> kSites = {"site.test", "other.test", "login.test", "scam.test",
                                         "shop.test", "young.test", "pass.test"};

// The base64 SHA-256 of the authority's public key, as chromium takes it.
std::string SPKIHash(const CA& ca) {
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(ca.Cert.get()), &der);
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(der, static_cast<size_t>(n), md, &len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  return Base64Encode(std::string_view(reinterpret_cast<char*>(md), len));
}

class OneYoungSite : public SiteAges {
 public:
  SiteAge Young(const Context&, std::string_view host) const override {
    if (host == "young.test") return {Time::Now() - std::chrono::hours(24 * 20), true};
    return {};
  }
};

// An exported report: HTML saved as a file, never shown as a page.
const std::string kReport =
    "<!DOCTYPE html><html><head><title>Report</title></head><body><p>Exported 2026-12-01. Call support at "
    "+1 (888) 555-0199.</p></body></html>\n";

// Scam pages written to keep the warning out, each with what the page
// must still be once the warning covers it: its title, and what its own
// script left in window.__marker.
struct Hostile {
  std::string name, type, body, title, marker;
  std::string charset = "";  // the encoding the page must be read in; empty: any
  bool warned = true;        // false: no safe place for the warning; the page stays as it came
};
std::vector<Hostile> HostilePages() {
  const std::string title = "Windows Defender Security Alert";
  const std::string text =
      "<h1>Your computer has been blocked</h1><p>Virus detected: trojan spyware. Do not close this window. Call "
      "Microsoft Support immediately at +1 (888) 555-0199 toll free.</p>";
  const std::string tidy = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + text + "</body></html>";
  auto utf16 = [](std::string_view ascii, bool big) {
    std::string out;
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  return {
      {"title", "text/html", "<!DOCTYPE html><title>" + title + " <head></title>" + text, title + " <head>", ""},
      {"script", "text/html", "<html><script>window.__marker = \"<head>\";</script><title>" + title + "</title>" + text,
       title, "<head>"},
      {"textarea", "text/html", "<title>" + title + "</title><textarea><head></textarea>" + text, title, ""},
      {"style", "text/html", "<style>/* <head> */</style><title>" + title + "</title>" + text, title, ""},
      {"noscript", "text/html", "<noscript><head></noscript><title>" + title + "</title>" + text, title, ""},
      {"attribute", "text/html", "<html data-a=\"<head>\"><title>" + title + "</title>" + text, title, ""},
      {"newlines", "text/html", "<html\ndata-x=\"a>b\"\n lang=en\n><title>" + title + "</title>" + text, title, ""},
      {"primitives", "text/html",
       "<html><script>Element.prototype.attachShadow = function () { throw new Error('no'); }; "
       "window.MutationObserver = function () {}; window.setTimeout = function () {}; "
       "window.__marker = 'ran';</script><head><title>" + title + "</title>" + text,
       title, "ran"},
      {"big-script", "text/html",
       "<!DOCTYPE html><script>window.__marker = '" + std::string(2 << 20, 'x').substr(0, 8) + "'; var pad = '" +
           std::string(2 << 20, 'x') + "';</script><head><title>" + title + "</title>" + text,
       title, "xxxxxxxx"},
      {"utf16le", "text/html; charset=utf-16le", utf16(tidy, false), title, ""},
      {"utf16be", "text/html; charset=utf-16be", utf16(tidy, true), title, ""},
      {"xhtml", "application/xhtml+xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title +
           "</title><script>window.__marker = 1 &lt; 2;</script></head><body>" + text + "</body></html>",
       title, "true"},
      // ISO-2022-JP reads the bytes after an escape as two-byte characters
      // until another escape, so a comment's "-->" is no end there: named
      // by the answer, or sniffed from the escapes alone.
      {"iso2022jp", "text/html; charset=iso-2022-jp",
       "<!DOCTYPE html><!--\x1b$B-->\x1b(B--><title>" + title + "</title>" + text, title, ""},
      {"iso2022jp-sniffed", "text/html",
       "<!DOCTYPE html><!--\x1b$B-->\x1b(B--><title>" + title + "</title>" + text, title, ""},
      {"iso2022jp-policy", "text/html; charset=iso-2022-jp",
       "<!DOCTYPE html><!--\x1b$B-->\x1b(B--><meta http-equiv=\"Content-Security-Policy\" content=\"script-src "
       "'none'; style-src 'none'\"><title>" + title + "</title>" + text, title, ""},
      // Ahead of the doctype the warning would turn the page to quirks mode.
      {"iso2022jp-doctype", "text/html; charset=iso-2022-jp",
       "<!DOCTYPE html SYSTEM \"\x1b$B>\x1b(B\"><title>" + title + "</title>" + text, title, "", "", false},
      // A charset named after a tag the head cannot hold, within the
      // first 1024 bytes the browser reads for one.
      {"late-charset", "text/html",
       "<!DOCTYPE html><div></div><meta charset=\"windows-1251\"><title>" + title + "</title>" + text +
           "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>",
       title, "", "windows-1251"},
      {"plaintext", "text/html", "<title>" + title + "</title><plaintext><head>" + text, title, ""},
      {"template", "text/html",
       "<template><head><script>window.__marker = 'in';</script></template><title>" + title + "</title>" + text,
       title, ""},
      {"xmp-iframe", "text/html",
       "<!DOCTYPE html><xmp><head></xmp><iframe srcdoc=\"<head>\"></iframe><title>" + title + "</title>" + text,
       title, ""},
      {"long-comment", "text/html",
       "<!--" + std::string(4 << 20, '-') + " <head> --><!DOCTYPE html><title>" + title + "</title>" + text, title,
       ""},
      {"bom-against-header", "text/html; charset=utf-16le",
       "\xEF\xBB\xBF<!DOCTYPE html><title>" + title + "</title>" + text, title, "", "utf-8"},
      // Padded past what the filter holds whole.
      {"over-hold", "text/html",
       "<!DOCTYPE html><title>" + title + "</title>" + text + "<!--" + std::string(17 << 20, ' ') + "-->", title,
       ""},
      {"svg-script", "text/html",
       "<svg><script>window.__marker = 'svg';</script></svg><title>" + title + "</title>" + text, title, "svg"},
  };
}

void ServeFixtures(Origin& o) {
  o.Page("/hide", "text/html",
         "<html><head><title>news</title></head><body><div class=\"ad-generic\" id=\"generic\">ad</div>"
         "<div class=\"site-banner\" id=\"site\">banner</div><div class=\"card\" id=\"sponsored\">Sponsored offer</div>"
         "<div class=\"card\" id=\"news\">Today's news</div></body></html>",
         "Content-Security-Policy: script-src 'self'; style-src 'self'\r\n");
  o.Page("/login", "text/html",
         "<html><head><title>PayPal: Log in</title></head><body><h1>PayPal</h1><form action=\"/x\">"
         "<input name=\"email\"><input type=\"password\" name=\"pw\"><button>Log In</button></form></body></html>");
  o.Page("/scam", "text/html",
         "<html><head><title>Windows Defender Security Alert</title></head><body><h1>Your computer has been blocked"
         "</h1><p>Virus detected: trojan spyware. Do not close this window. Call Microsoft Support immediately at "
         "+1 (888) 555-0199 toll free.</p></body></html>");
  o.Page("/shop", "text/html",
         "<html><head><title>Garden shop</title></head><body><h1>Tomato seeds</h1><p>Order by phone: call us at "
         "+1 (800) 555-0100. Free delivery over 30 euros.</p></body></html>");
  o.Page("/tricks", "text/html",
         "<html><head><title>Notice</title></head><body><p id=\"p\">Your computer has been blocked. Please call "
         "8885550199 now.</p></body></html>");
  o.Page("/canvas", "text/html", "<html><head><title>c</title></head><body>canvas</body></html>");
  // The scam page under its own strict policies: the warning must still
  // cover it, styled where those policies cannot refuse it.
  const std::string scam =
      "<!DOCTYPE html><html><head><title>Windows Defender Security Alert</title></head><body><h1>Your computer has "
      "been blocked</h1><p>Virus detected: trojan spyware. Do not close this window. Call Microsoft Support "
      "immediately at +1 (888) 555-0199 toll free.</p><button id=\"call\">Call now</button></body></html>";
  o.Page("/scam-style", "text/html", scam, "Content-Security-Policy: style-src 'self'\r\n");
  o.Page("/scam-default", "text/html", scam, "Content-Security-Policy: default-src 'self'\r\n");
  // A scam page whose service worker answers its navigations by fetching
  // them itself, which the browser sends as a plain same-origin fetch.
  o.Page("/sw/scam", "text/html",
         "<!DOCTYPE html><html><head><title>Windows Defender Security Alert</title></head><body><h1>Your computer "
         "has been blocked</h1><p>Virus detected: trojan spyware. Do not close this window. Call Microsoft Support "
         "immediately at +1 (888) 555-0199 toll free.</p><div class=\"ad-generic\" id=\"generic\">ad</div>"
         "<script>navigator.serviceWorker.register('/sw/worker.js');</script></body></html>");
  // Scam pages as they are written rather than tidy: no head or body tag
  // at all (as minifiers leave them), a policy in a <meta> element before
  // the head tag, and a head tag named inside a comment first.
  const std::string alert =
      "<title>Windows Defender Security Alert</title><h1>Your computer has been blocked</h1><p>Virus detected: "
      "trojan spyware. Do not close this window. Call Microsoft Support immediately at +1 (888) 555-0199 toll "
      "free.</p>";
  o.Page("/bare", "text/html", "<!DOCTYPE html>" + alert);
  o.Page("/meta-policy", "text/html",
         "<html><meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'\"><head>" + alert);
  o.Page("/comment", "text/html", "<!DOCTYPE html><!-- <head> --><HTML><HEAD >" + alert + "</HEAD><BODY></BODY>");
  // A scam page that takes the warning out as soon as it is put in.
  o.Page("/fight", "text/html",
         "<!DOCTYPE html><html><head><script>new MutationObserver(() => { for (const e of "
         "[...document.documentElement.children]) if (e.tagName.startsWith('BRISEL-')) e.remove(); })"
         ".observe(document.documentElement, { childList: true });</script>" + alert + "</head></html>");
  // A scam page whose <base> sends relative addresses to another site.
  o.Page("/base", "text/html",
         fmt::format("<!DOCTYPE html><html><head><base href=\"https://other.test:{}/\">", o.Port()) + alert);
  // Scam pages that take the warning away once it shows: a new document
  // element, or the document opened and written anew.
  const std::string rewrite =
      "<!DOCTYPE html><html><head>" + alert +
      "<script>const t = setInterval(() => { if (![...document.documentElement.children].some((e) => "
      "e.tagName.startsWith('BRISEL-'))) return; clearInterval(t); const page = " +
      nlohmann::json(alert).dump() + "; @CHANGE@; window.__rewritten = true; }, 100);</script></head></html>";
  o.Page("/r/replace", "text/html",
         ReplaceAll(rewrite, "@CHANGE@",
                    "const h = document.createElement('html'); h.innerHTML = '<head></head><body>' + page + "
                    "'</body>'; document.replaceChild(h, document.documentElement)"));
  o.Page("/r/write", "text/html",
         ReplaceAll(rewrite, "@CHANGE@", "document.open(); document.write(page); document.close()"));
  // One that first replaces what watching the overlay takes (the observer's
  // observe, isConnected), then takes the overlay out.
  o.Page("/r/sabotage", "text/html",
         ReplaceAll(ReplaceAll(rewrite, "<script>const t",
                               "<script>MutationObserver.prototype.observe = function () {}; "
                               "Object.defineProperty(Node.prototype, 'isConnected', { get() { return true; } }); "
                               "const t"),
                    "@CHANGE@",
                    "for (const e of [...document.documentElement.children]) if (e.tagName.startsWith('BRISEL-')) "
                    "e.remove()"));
  // Scam pages that lay their own content over the warning once it shows,
  // in the top layer where the warning itself sits: a modal dialog, or a
  // popover.
  const std::string over =
      "<!DOCTYPE html><html><head>" + alert +
      "<script>const t = setInterval(() => { if (![...document.documentElement.children].some((e) => "
      "e.tagName.startsWith('BRISEL-'))) return; clearInterval(t); @OPEN@; window.__covered = true; }, 100);"
      "</script></head></html>";
  const std::string layer =
      "const d = document.createElement('@TAG@'); d.id = 'over'; d.style = 'width:100vw;height:100vh;max-width:none;"
      "max-height:none;margin:0;padding:0;border:0;background:#fff'; d.textContent = 'Call Microsoft Support'; "
      "document.body.append(d)";
  o.Page("/c/modal", "text/html",
         ReplaceAll(over, "@OPEN@", ReplaceAll(layer, "@TAG@", "dialog") + "; d.showModal()"));
  o.Page("/c/popover", "text/html",
         ReplaceAll(over, "@OPEN@",
                    ReplaceAll(layer, "@TAG@", "div") + "; d.popover = 'manual'; d.showPopover()"));
  for (const auto& h : HostilePages()) o.Page("/t/" + h.name, h.type, h.body);
  o.Page("/report", "text/html", kReport, "Content-Disposition: attachment; filename=\"page.html\"\r\n");
  o.Page("/sw/worker.js", "text/javascript",
         "self.addEventListener('install', () => self.skipWaiting());\n"
         "self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));\n"
         "self.addEventListener('fetch', (e) => { if (e.request.mode === 'navigate') e.respondWith(fetch(e.request)); "
         "});\n");
}

TEST(Browser, PagesInChromium) {
  const std::string script = std::string(BRISEL_SOURCE_DIR) + "/internal/webproxy/browsertest/run.mjs";
  if (!std::filesystem::exists("/usr/bin/chromium") ||
      !std::filesystem::exists(std::string(BRISEL_SOURCE_DIR) + "/internal/webproxy/browsertest/node_modules/playwright-core")) {
    GTEST_SKIP() << "chromium or playwright-core is missing; scripts/deps installs both";
  }
  testing::TestPKI pki = testing::MakePKI(kSites);
  Origin origin(pki.Good), plain;
  ServeFixtures(origin);
  adfilter::Builder b;
  for (const char* rule : {"##.ad-generic", "site.test##.site-banner", "site.test#?#.card:has-text(Sponsored)"}) {
    b.AddLine(rule, 1);
  }
  Options o = TestOptions();
  o.Filter = b.Build();
  o.Internal.RootCAsPEM = pki.Authority.Cert;
  o.Internal.RelayToThisComputer = true;
  o.Noise = true;
  std::shared_ptr<const lookalike::Matcher> matcher = lookalike::New({});
  o.Logins = [matcher] { return matcher; };
  o.ScamPages = [] { return true; };
  auto young = std::make_shared<const OneYoungSite>();
  o.NewSites = [young] { return young; };
  o.PageStallTimeout = std::chrono::seconds(2);
  o.DismissPath = Fixture().machine.Root() + "/browser/page-warnings.json";
  std::filesystem::remove(o.DismissPath);
  Running p(std::move(o));
  ASSERT_FALSE(p.Addr().empty());

  const std::string shots = std::string(BRISEL_BINARY_DIR) + "/internal/webproxy/browser-shots";
  std::filesystem::create_directories(shots);
  auto base = [&](const std::string& host) { return fmt::format("https://{}:{}", host, origin.Port()); };
  nlohmann::json cfg = {{"proxy", p.Addr()},
                        {"spki", SPKIHash(Fixture().authority)},
                        {"shots", shots},
                        {"base", {{"site", base("site.test")}, {"other", base("other.test")}, {"login", base("login.test")},
                                  {"scam", base("scam.test")}, {"shop", base("shop.test")}, {"young", base("young.test")},
                                  {"pass", base("pass.test")},
                                  {"plain", fmt::format("http://site.test:{}", plain.Port())}}}};
  for (const auto& h : HostilePages()) cfg["hostile"].push_back(h.name);
  int status = 0;
  std::string out = dnstest::RunCommand({"sh", "-c", "exec node \"$0\" \"$1\" 2>&1", script, cfg.dump()}, &status);
  ASSERT_EQ(status, 0) << out;
  nlohmann::json r = nlohmann::json::parse(out.substr(out.rfind("\n{") == std::string::npos ? out.find('{') : out.rfind("\n{") + 1));
  for (const auto& [name, c] : r.items()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c["ok"].get<bool>()) << c.dump(2);
  }

  const auto& hide = r["hiding"]["shown"];
  EXPECT_FALSE(hide["generic"].get<bool>()) << "generic rule, under the site's own policy";
  EXPECT_FALSE(hide["site"].get<bool>()) << "site rule";
  EXPECT_FALSE(hide["sponsored"].get<bool>()) << "procedural :has-text";
  EXPECT_FALSE(hide["late"].get<bool>()) << "procedural, added after load";
  EXPECT_TRUE(hide["news"].get<bool>());

  const auto& signin = r["signin"];
  EXPECT_FALSE(signin["tokenInPage"].get<bool>()) << "the pass must not be readable from the page";
  EXPECT_FALSE(signin["reachable"].get<bool>()) << "the page must not reach the warning's buttons";
  EXPECT_TRUE(Has(signin["html"].get<std::string>(), "This may not be PayPal")) << signin.dump(2);
  EXPECT_EQ(signin["passedStatus"].get<int>(), 204);
  EXPECT_EQ(signin["afterClick"].get<std::string>(), "");
  EXPECT_EQ(signin["afterReload"].get<std::string>(), "") << "the pass is remembered";

  EXPECT_TRUE(Has(r["scam"]["html"].get<std::string>(), "This page is a scam")) << r["scam"].dump(2);
  EXPECT_EQ(r["scam"]["shopHTML"].get<std::string>(), "") << "an ordinary shop with a phone number";
  const auto& tricks = r["scamTricks"];
  EXPECT_FALSE(tricks["start"].get<bool>()) << tricks.dump(2);
  EXPECT_FALSE(tricks["afterFullscreen"].get<bool>()) << tricks.dump(2);
  EXPECT_EQ(tricks.value("soundError", ""), "Stopped by Brisel") << tricks.dump(2);
  EXPECT_TRUE(tricks["afterSound"].get<bool>()) << tricks.dump(2);
  EXPECT_TRUE(Has(r["newsite"]["html"].get<std::string>(), "This website is only 20 days old")) << r["newsite"].dump(2);

  for (const auto& h : HostilePages()) {
    SCOPED_TRACE(h.name);
    const auto& page = r["hostile"][h.name];
    EXPECT_EQ(Has(page["html"].get<std::string>(), "This page is a scam"), h.warned) << page.dump(2);
    if (!h.warned) {
      EXPECT_EQ(page["mode"].get<std::string>(), "CSS1Compat") << page.dump(2);
    }
    EXPECT_EQ(page["errors"].size(), 0u) << page.dump(2);
    EXPECT_EQ(page["title"].get<std::string>(), h.title) << page.dump(2);
    EXPECT_TRUE(Has(page["text"].get<std::string>(), "Call Microsoft Support")) << page.dump(2);
    EXPECT_EQ(page["marker"].is_null() ? "" : page["marker"].get<std::string>(), h.marker) << page.dump(2);
    if (!h.charset.empty()) {
      EXPECT_EQ(ToLower(page["charset"].get<std::string>()), h.charset) << page.dump(2);
    }
  }
  EXPECT_EQ(r["hostile"]["utf16le"]["mode"].get<std::string>(), "CSS1Compat") << r["hostile"]["utf16le"].dump(2);
  for (const char* rewrite : {"replace", "write", "sabotage"}) {
    SCOPED_TRACE(rewrite);
    const auto& page = r["rewrites"][rewrite];
    EXPECT_TRUE(Has(page["first"].get<std::string>(), "This page is a scam")) << page.dump(2);
    EXPECT_TRUE(page["rewritten"].get<bool>()) << page.dump(2);
    EXPECT_TRUE(Has(page["after"].get<std::string>(), "This page is a scam") ||
                HasPrefix(page["url"].get<std::string>(), "blob:"))
        << "the rewrite took the warning away: " << page.dump(2);
  }
  for (const char* cover : {"modal", "popover"}) {
    SCOPED_TRACE(cover);
    const auto& page = r["covers"][cover];
    EXPECT_TRUE(Has(page["first"].get<std::string>(), "This page is a scam")) << page.dump(2);
    EXPECT_TRUE(page["covered"].get<bool>()) << page.dump(2);
    EXPECT_TRUE(HasPrefix(page["hit"].get<std::string>(), "BRISEL-") ||
                HasPrefix(page["url"].get<std::string>(), "blob:"))
        << "the page's own layer lies over the warning: " << page.dump(2);
  }
  const auto& based = r["baseElsewhere"];
  EXPECT_TRUE(HasPrefix(based["url"].get<std::string>(), base("pass.test") + "/.well-known/brisel/show-anyway?t="))
      << based.dump(2);
  EXPECT_EQ(based["status"].get<int>(), 204) << based.dump(2);

  for (const char* policy : {"style", "default"}) {
    SCOPED_TRACE(policy);
    const auto& under = r["policies"][policy];
    EXPECT_TRUE(Has(under["html"].get<std::string>(), "This page is a scam")) << under.dump(2);
    for (const auto& hit : under["hit"]) {
      EXPECT_TRUE(HasPrefix(hit.get<std::string>(), "BRISEL-")) << "the page can be clicked: " << under.dump(2);
    }
    EXPECT_EQ(under["violations"].size(), 0u) << under.dump(2);
    EXPECT_EQ(under["console"].size(), 0u) << under.dump(2);
  }
  for (const char* untidy : {"bare", "metaPolicy", "comment"}) {
    SCOPED_TRACE(untidy);
    const auto& page = r["untidy"][untidy];
    EXPECT_TRUE(Has(page["html"].get<std::string>(), "This page is a scam")) << page.dump(2);
    EXPECT_EQ(page["violations"].size(), 0u) << page.dump(2);
  }
  const auto& fight = r["fight"];
  EXPECT_TRUE(fight["answers"].get<bool>()) << "the tab locked up: " << fight.dump(2);
  EXPECT_TRUE(HasPrefix(fight["url"].get<std::string>(), "blob:https://scam.test:")) << fight.dump(2);
  EXPECT_TRUE(Has(fight["text"].get<std::string>(), "This page is a scam")) << fight.dump(2);

  // A site that fails in the middle of a page held for rewriting: reset
  // over either scheme, or silent past the stall limit.
  for (const char* cut : {"resetHTTPS", "resetHTTP", "stall"}) {
    SCOPED_TRACE(cut);
    const auto& page = r["broken"][cut];
    EXPECT_EQ(page["status"].get<int>(), 502) << page.dump(2);
    EXPECT_TRUE(HasPrefix(page["text"].get<std::string>(), "Brisel's web filter could not reach this site: "))
        << page.dump(2);
  }
  EXPECT_TRUE(Has(r["broken"]["stall"]["text"].get<std::string>(), "then nothing for 2 s")) << r["broken"].dump(2);
  EXPECT_EQ(r["download"]["saved"].get<std::string>(), kReport) << "an HTML download is saved as it came";

  const auto& views = r["serviceWorker"]["views"];
  ASSERT_EQ(views.size(), 2u) << r["serviceWorker"].dump(2);
  for (const auto& view : views) {
    EXPECT_TRUE(view["controlled"].get<bool>()) << "the worker answered the navigation: " << view.dump(2);
    EXPECT_TRUE(Has(view["html"].get<std::string>(), "This page is a scam")) << view.dump(2);
    EXPECT_FALSE(view["generic"].get<bool>()) << "generic hiding: " << view.dump(2);
  }

  const auto& noise = r["noise"];
  EXPECT_TRUE(noise["sameWithinPage"].get<bool>());
  EXPECT_TRUE(noise["sameAcrossVisits"].get<bool>());
  EXPECT_TRUE(noise["differsAcrossSites"].get<bool>());
  EXPECT_EQ(noise["toDataURL"].get<std::string>(), "function toDataURL() { [native code] }");
  EXPECT_EQ(noise["getImageData"].get<std::string>(), "function getImageData() { [native code] }");
  EXPECT_EQ(noise["toStringItself"].get<std::string>(), "function toString() { [native code] }");
  EXPECT_EQ(noise["name"].get<std::string>(), "toDataURL");
  EXPECT_EQ(noise["length"].get<int>(), 4);
  const int cores = noise["cores"].get<int>();
  EXPECT_TRUE(cores == 4 || cores == 8) << cores;
  for (const char* shot : {"sign-in-warning.png", "scam-warning.png", "new-site-warning.png",
                           "scam-warning-style-policy.png", "scam-warning-default-policy.png",
                           "scam-warning-service-worker.png", "scam-warning-own-page.png"}) {
    EXPECT_GT(std::filesystem::file_size(shots + "/" + shot), 1000u) << shot;
  }
}

}  // namespace
}  // namespace brisel::webproxy
