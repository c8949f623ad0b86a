// The web filter proxy: an HTTP proxy on a loopback address that browsers
// reach the web through. CONNECT requests are refused (blocked hosts, DNS
// ports, the proxy itself, network-blocked programs), tunnelled unopened
// (exceptions, sensitive sites, non-browsers, other ports) or opened with a
// per-site certificate and their requests filtered by the ad-filter engine;
// plain-HTTP proxy requests of browsers are filtered too. Upstream requests
// go through libcurl (pooled, HTTP/2 where offered, gzip decoded when the
// filter asked for it); a site whose certificate does not verify gets a hold
// page with a signed link to continue.
// Thread safety: Run blocks its caller until the context ends; any number
// of Runs may be under way at once, and FlushConnections may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adfilter/adfilter.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/lookalike/lookalike.h"
#include "internal/webproxy/ca.h"

namespace brisel::webproxy {

// Hosts never opened when no exception list is given at all (24 entries).
extern const std::vector<std::string> DefaultExceptions;
// The YouTube site and its parent company's domains, in "*." form (6 entries).
extern const std::vector<std::string> YouTubeHosts;

// What a page answer needs from the rewriting steps, decided before it is
// fetched.
struct PageNeeds {
  std::string host;                     // lower case, no port
  adfilter::CosmeticOption cosmetic{};  // from the ad filter's verdict; 0: no element hiding
  bool navigation = false;              // a top-level navigation
  bool byContent = false;               // a page only if a whole document comes back (pageFetch)
  bool youtube = false;                 // a YouTube page with YouTube filtering on
  std::optional<uint32_t> seed;         // fingerprint noise with this seed
  std::string login;                    // brand claims the page may not make (JSON); empty: none
  bool scam = false;                    // the scam warning is wanted
  // The site's registration time when it is young, answered within about
  // 2 s of the request; not valid when nobody asked.
  std::shared_future<std::optional<Time>> age;
};

// The page-rewriting steps behind one narrow seam. The default passes every
// page through untouched.
class PageRewriter {
 public:
  virtual ~PageRewriter() = default;
  // Whether this page's body must be fetched decoded and handed to Rewrite.
  virtual bool Wants(const PageNeeds&) const { return false; }
  // Rewrites a 200 HTML body of at most 16 MiB in place; answers whether
  // anything was put in. Headers are name/value pairs the step may change.
  virtual bool Rewrite(const PageNeeds&, std::string& /*body*/,
                       std::vector<std::pair<std::string, std::string>>& /*headers*/) const {
    return false;
  }
};

// What the site-age service knows of a host's domain.
struct SiteAge {
  Time Registered;     // zero when it could not be learnt (also when ctx ended first)
  bool Young = false;  // registered recently enough to warn about
};

// Whether a site's domain was registered recently enough to warn about.
// The engine implements it over its domain-age checker.
class SiteAges {
 public:
  virtual ~SiteAges() = default;
  // The registration time, whatever it is, and whether that is recent
  // enough for the new-site warning.
  virtual SiteAge Young(const Context& ctx, std::string_view host) const = 0;
};

// The addresses a host name resolves to, as text; an empty list or an error
// means it does not resolve. Tests give one that answers 127.0.0.1.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

struct Options {
  std::string Addr;  // host and port; the host must be a loopback address; empty: "127.0.0.1:7854"
  CA Authority;      // required
  std::shared_ptr<const adfilter::Engine> Filter;       // required: "no filter engine"
  std::optional<std::vector<std::string>> Exceptions;   // absent: DefaultExceptions
  bool YouTube = false;
  std::optional<std::set<std::string>> Browsers;  // lower-case file names; absent: every client is a browser
  std::function<bool()> Paused;                   // absent: never paused
  // Point every account's proxy settings at the filter while it listens,
  // and put them back before it stops listening.
  bool Route = false;
  std::string RoutePath;  // the route record file; empty: none loaded or saved
  bool QUIC = false;      // block QUIC (outbound UDP 443) while routing
  // Whether a program (its full image path) is barred from the network;
  // such a program's requests and CONNECTs are refused with 403.
  std::function<bool(const std::string& exe)> NetworkBlocked;
  std::shared_ptr<const PageRewriter> Pages;  // absent: pages pass through
  bool TrackingParams = false;                // strip tracking parameters from page navigations
  bool Noise = false;                         // fingerprint noise in pages and workers
  std::vector<std::string> NoiseExcept;       // sites left without noise
  // Hooks asked on every page request, so that a settings change takes
  // effect without restarting the filter. Absent, or answering none: off.
  std::function<std::shared_ptr<const lookalike::Matcher>()> Logins;  // sign-in look-alike warnings
  std::function<bool()> ScamPages;                                    // scam-page warnings
  std::function<std::shared_ptr<const SiteAges>()> NewSites;          // new-site warnings
  std::string DismissPath;  // file of passed page warnings; empty: none read or written
  // Bytes held at once across all connections for pages and worker scripts
  // being rewritten; a page that would pass the cap goes through unchanged.
  int64_t PageBufferCap = int64_t(64) << 20;
  Resolver Resolve;                            // absent: the system resolver
  int MaxConnections = 1024;                   // client connections served at once; more get 503
  // Client connections one client address may hold at once. Past either
  // limit the connection that has waited longest for its client (idle, or
  // still sending a request's head) is closed to seat the newcomer; with
  // none waiting, the newcomer gets 503.
  int MaxPerClient = 512;
  // The whole head of a request must arrive within this time of its start,
  // however slowly its bytes trickle in.
  std::chrono::milliseconds HeadTimeout = std::chrono::seconds(30);
  // A page held whole for rewriting whose site sends nothing more for this
  // long is answered 502: the browser shows nothing of a held page, so an
  // origin that stalls would otherwise leave the tab blank for as long.
  std::chrono::milliseconds PageStallTimeout = std::chrono::seconds(30);
  // The TLS handshake of a connection the filter opens must end within this.
  std::chrono::milliseconds HandshakeTimeout = std::chrono::seconds(15);
  // A CONNECT's name must resolve within this, else it is "unreachable".
  std::chrono::milliseconds LookupTimeout = std::chrono::seconds(10);
  // The site-age question, both for a page's new-site warning and before a
  // bank-like name is opened; past it the age counts as unknown.
  std::chrono::milliseconds SiteAgeTimeout = std::chrono::seconds(2);
  // The canonical-name chain of a site whose bot protection refused the
  // filter; past it the site counts as not behind Akamai.
  std::chrono::milliseconds CNAMETimeout = std::chrono::seconds(3);

  // For this package's tests and benchmarks only; the engine never sets them.
  struct Private {
    std::string RootCAsPEM;    // roots for upstream servers; empty: the system's
    bool MitmAnyPort = false;  // open connections on every port, not only 443
    // Relay to this computer's own addresses too, where the tests' sites
    // listen; the engine's filter relays nothing there.
    bool RelayToThisComputer = false;
    std::function<void(const std::string& addr)> Listening;  // told the bound address once listening
    std::function<void()> Closing;                           // told right before the listener closes
  } Internal;
};

// Refuses a listening address whose host is not a loopback address ("the
// web filter must listen on a loopback address, not {:?}") or whose port is
// not a number from 1 to 65535 ("the web filter's address {:?} has no
// usable port: <the number's error>"). Empty stands for the default and
// passes.
[[nodiscard]] Status CheckListenAddr(const std::string& addr);

// Runs one filter until ctx ends; no error on a clean stop. With Route,
// accounts are routed once the listener is up and put back before it
// closes. Errors: "no filter engine"; CheckListenAddr's (before anything is
// built, opened or changed), except that port 0 listens on any free port
// (for tests; the engine checks its address with CheckListenAddr first); those of the certificate issuer; "starting
// the filtering proxy on {}: <cause>"; the router's start (Router::Start).
[[nodiscard]] Status Run(const Context& ctx, Options opts);

// Counts of the page rewriting across every filter of this process.
struct PageStats {
  int64_t Rewritten = 0;      // pages and worker scripts rewritten
  int64_t PassedOverCap = 0;  // passed unchanged because the buffer cap was reached
};
PageStats PageCounts();

// Closes every running filter's upstream connections and tunnels (not the
// browsers' connections to the filter), so that browsers connect afresh
// after DNS verdicts change.
void FlushConnections();

}  // namespace brisel::webproxy
