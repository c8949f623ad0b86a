// Credentials out of a text, whatever key they hide under, and what stays:
// a table of the forms programs, list services and people write them in,
// and the logger's lines, which carry every value through it.
#include "internal/base/redact.h"

#include <gtest/gtest.h>

#include "internal/base/log.h"

namespace brisel {
namespace {

struct Case {
  const char* name;
  std::string in, want;
};

const Case kCases[] = {
    {"an upstream's user, password and token",
     "to https://ana:Pass%4099@doh.example/dns-query?access_token=TOK, which", "to https://doh.example/dns-query, which"},
    {"a fragment", "see https://x.example/a#sig=abc now", "see https://x.example/a now"},
    {"an address's path holding a password", "GET https://lists.example.lan/Passwort=geheim/l.txt",
     "GET https://lists.example.lan/Passwort=(removed)"},
    {"a local list's path", R"(reading list "C:\lists\sig=abc\Passwort=geheim\l.txt")",
     R"x(reading list "C:\lists\sig=(removed)\Passwort=(removed)\l.txt")x"},
    {"keys a query or a form carries", "sig=S1 auth=A1 key=K1 pass=P1 pin=1234 sessionid=S2 sid=S3 otp=9",
     "sig=(removed) auth=(removed) key=(removed) pass=(removed) pin=(removed) sessionid=(removed) sid=(removed) "
     "otp=(removed)"},
    {"keys run together or joined", "PHPSESSID=a accesstoken=b x-api-key=c client_secret=d auth_token=e X-Amz-Signature=f",
     "PHPSESSID=(removed) accesstoken=(removed) x-api-key=(removed) client_secret=(removed) auth_token=(removed) "
     "X-Amz-Signature=(removed)"},
    {"a German password with a colon", "Passwort: geheim und Kennwort=x", "Passwort: (removed) und Kennwort=(removed)"},
    {"a JSON field", R"({"user":"ana","pin":"4321"})", R"x({"user":"ana","pin":"(removed)"})x"},
    {"a quoted logfmt value", R"(body="{\"password\":\"hunter2\"}")", R"x(body="{\"password\":\"(removed)\"}")x"},
    {"a header", "Authorization: Bearer eyJ.x.y", "Authorization: (removed)"},
    {"a bearer alone", "sent bearer abc123", "sent bearer (removed)"},
    {"a cookie", "Cookie: sid=abc; theme=dark", "Cookie: (removed)"},
    // A password may hold what else ends an address (a quote or a bracket
    // is allowed in it as it stands), and a JSON text writes the '@' as an
    // escape.
    {"a password with a quote in it", "to https://ana:it'sZq1@doh.example/dns-query, which",
     "to https://doh.example/dns-query, which"},
    {"a password with a bracket in it", "tls://ana:pa)sZq2@dot.example:853 (DNS over TLS)",
     "tls://dot.example:853 (DNS over TLS)"},
    {"an IPv6 server's user and password", "https://ana:Zq3@[2001:db8::1]/dns-query",
     "https://[2001:db8::1]/dns-query"},
    {"a JSON-escaped address", R"({"custom":"https://ana:Zq4\u0040doh.example/q"})",
     R"({"custom":"https://doh.example/q"})"},
    // Values in single quotes, as shells and scripts write them, and a
    // separator written percent-encoded in an address's path.
    {"single-quoted values", "PGPASSWORD='Zq5 x' psql; pin: '4711'; 'password': 'Zq6'",
     "PGPASSWORD='(removed)' psql; pin: '(removed)'; 'password': '(removed)'"},
    {"a value on the next line", "login failed: Password:\r\n  Zq8x\nretry", "login failed: Password:\r\n  (removed)\nretry"},
    {"a percent-encoded separator", "GET https://lists.example.lan/u/Passwort%3DZq7/l.txt",
     "GET https://lists.example.lan/u/Passwort%3D(removed)"},
    // What stays: words that share letters with a credential, counts, a
    // registry key's path, a sentence about a password, and addresses
    // with nothing to hide.
    {"look-alike keys", "tokens=4 keys=2 exit_code=3 codes=1 pinned=true passes=2 session=1",
     "tokens=4 keys=2 exit_code=3 codes=1 pinned=true passes=2 session=1"},
    {"a registry key", R"(key=HKLM\Software\Policies key="SOFTWARE\Policies\Google\Chrome")",
     R"(key=HKLM\Software\Policies key="SOFTWARE\Policies\Google\Chrome")"},
    {"a sentence", "the settings password is set", "the settings password is set"},
    {"a plain address", "https://cloudflare-dns.com/dns-query over DNS over HTTPS",
     "https://cloudflare-dns.com/dns-query over DNS over HTTPS"},
    {"an error naming a host", "Could not resolve host: lists.example.lan", "Could not resolve host: lists.example.lan"},
};

// Given one address, whatever its user and password hold goes.
TEST(ShownAddress, UserAndPasswordWhateverTheyHold) {
  EXPECT_EQ(ShownAddress("https://ana:pa\"ss it's@doh.example/q?t=1"), "https://doh.example/q");
  EXPECT_EQ(ShownAddress("https://ana:pw\\u0040doh.example/q"), "https://doh.example/q");
  EXPECT_EQ(ShownAddress("https://doh.example/dns-query"), "https://doh.example/dns-query");
}

TEST(RedactSecrets, Table) {
  for (const Case& c : kCases) EXPECT_EQ(RedactSecrets(c.in), c.want) << c.name;
}

// The logger writes no value as it was given when it holds a credential:
// each case's text as a field's value comes out as the table says.
TEST(RedactSecrets, EveryLoggedValue) {
  for (const Case& c : kCases) {
    const std::string line = log::FormatLine(log::Level::Warn, "m", {{"recorded_reasons", c.in}});
    const std::string bare = log::FormatLine(log::Level::Warn, "m", {{"recorded_reasons", c.want}});
    EXPECT_EQ(line.substr(line.find(" level=")), bare.substr(bare.find(" level="))) << c.name;
  }
}

}  // namespace
}  // namespace brisel
