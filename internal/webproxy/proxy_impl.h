// The running filter's parts shared by its source files: the pass list, the
// client-program cache and the proxy object with its connection tracking.
// Thread safety: PassList and ClientCache lock their own state; Proxy's
// tracked-connection set is guarded by mu_, never held while closing.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/time.h"
#include "internal/platform/connowner.h"
#include "internal/webproxy/issuer.h"
#include "internal/webproxy/noise.h"
#include "internal/webproxy/page.h"
#include "internal/webproxy/tracking.h"
#include "internal/webproxy/warnings.h"
#include "internal/webproxy/proxy.h"
#include "internal/webproxy/stream.h"
#include "internal/webproxy/body.h"

namespace brisel::webproxy {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

// Hosts whose connections pass unopened: configured entries, sensitive sites,
// and hosts learned for six hours.
class PassList {
 public:
  explicit PassList(const std::vector<std::string>& entries);
  bool has(std::string_view host) const;
  void learn(std::string_view host);
  size_t learnedCount() const;

 private:
  std::unordered_set<std::string> exact_;
  std::vector<std::string> suffix_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Time> learned_;  // guarded by mu_
};

// The two ends of a client's connection to the filter.
struct ClientEnds {
  platform::TcpEnd client, proxy;
};
ClientEnds EndsOf(int fd);

// Full image paths of client programs by process id, fresh for 30 s.
class ClientCache {
 public:
  [[nodiscard]] Result<std::string> exeOf(const ClientEnds& ends);

 private:
  struct Cached {
    std::string exe;
    Time at;
  };
  std::mutex mu_;
  std::unordered_map<uint32_t, Cached> exes_;  // guarded by mu_
};

// The path of the link that continues past a certificate that did not verify.
inline constexpr std::string_view kContinuePath = "/.well-known/brisel/continue-past-certificate";

// Lower-case host without port or brackets.
std::string HostOnly(std::string_view hostport);
// Splits "host:port" (brackets allowed); no port: def.
void SplitHostPort(std::string_view hp, std::string* host, std::string* port, std::string_view def);
bool IsIPLiteral(std::string_view host);
// The port of a request's address (its text as SplitHostPort gave it): a
// number from 1 to 65535. Error, for a 400 answer: "the address {:?} has no
// usable port: <the number's error>".
[[nodiscard]] Result<uint16_t> AddressPort(std::string_view address, std::string_view port);
// The whole answer with a text body: status line, headers, Content-Length.
std::string Answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string_view body, bool close);
// The status line and headers of an answer whose body of length bytes follows.
std::string AnswerHead(int status, const std::vector<std::pair<std::string, std::string>>& headers, size_t length,
                       bool close);
// A plain error answer: text/plain, nosniff, the message and a line feed.
std::string PlainAnswer(int status, std::string_view message, bool close = false);
// The answer to a request for this computer itself, which the filter never relays.
inline constexpr std::string_view kThisComputer =
    "Brisel's web filter does not pass requests on to this computer itself.";
std::string HTMLEscape(std::string_view s);
std::string BlockPage(std::string_view host, std::string_view rule);
std::string HoldPage(std::string_view host, std::string_view reason, std::string_view link);
// Whether a host's canonical names lead into Akamai's edge networks, asked
// under ctx (which bounds and may cancel it); replaceable by tests.
extern std::function<bool(const Context& ctx, const std::string& host)> BehindAkamai;
// Whether a handshake ended by the client's alert means it refused our certificate.
bool clientRejected(int alert);

// One upstream exchange as curl reports it.
class Proxy;
struct Exchange {
  Proxy* proxy = nullptr;
  Stream* client = nullptr;
  const Request* req = nullptr;
  const PageNeeds* page = nullptr;
  bool decoded = false;
  bool head = false;
  bool keep = true;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool committed = false;  // the answer's head went to the client (or was decided)
  bool buffer = false;     // the body is held whole for the rewriting step
  bool chunked = false;
  bool discard = false;    // the body is dropped (the answer was replaced)
  bool clientGone = false;
  bool stalled = false;    // a held page's site sent nothing more for too long
  std::chrono::steady_clock::time_point lastPiece;  // when a held page last grew
  std::exception_ptr fault;  // thrown in a callback of curl's, thrown again once it returns
  std::optional<uint32_t> workerSeed;  // a worker script that gets the noise script
  int64_t reserved = 0;                // bytes counted against the buffer cap
  std::string body;

  ~Exchange();
  std::string header(std::string_view name) const;
};

// This thread's upstream handle, kept for one client connection.
struct UpstreamHandle {
  UpstreamHandle();
  ~UpstreamHandle();
};

class Proxy {
 public:
  static Result<std::unique_ptr<Proxy>> make(Options opts);
  ~Proxy();

  void serve(UniqueFd listener);
  void close();
  void dropSites();
  // Whether the filter may connect to every one of addrs: none reaches this
  // computer itself, where servers of other programs (the window's among
  // them) would take the relayed request as the filter's own account's.
  bool relayable(const std::vector<std::string>& addrs) const;
  bool relayable(const sockaddr* a) const;
  // Site sockets (upstream and tunnel) are tracked so a flush can cut them.
  bool track(int fd, bool site);
  void untrack(int fd);
  // Seats a new client connection from addr, closing the longest-waiting
  // one when a limit is reached, and counts its thread as active; false
  // when every seat is busy or the proxy is closing.
  bool seat(int fd, const std::string& addr);
  void unseat(int fd);
  // Marks a client connection as waiting for its client (idle or sending a
  // head), which lets a newcomer take its seat.
  void waiting(int fd, bool on);

  std::string continueToken(std::string_view host) const;
  // Replaces an Akamai bot refusal of a navigation by a redirect round a new, tunnelled connection.
  bool refusedAsBot(Exchange& x);
  // Writes a page held whole, rewritten when it is HTML of at most 16 MiB.
  bool finishPage(Exchange& x);
  // Puts the elements into the first part of a page too big to hold whole,
  // when that part settles where they go (see pointSettled); the answer
  // then loses its length, as the rest streams behind.
  void rewriteFirstPart(Exchange& x, const PageNeeds& page, std::string& part);
  // Counts n more bytes held for rewriting; false (nothing counted) past the cap.
  bool reserve(int64_t n);
  void release(int64_t n);
  // The pass address for a warning on a top-level page; empty otherwise.
  std::string showAnywayURL(std::string_view host, std::string_view kind, bool navigation);
  const Options& opts() const { return opts_; }
  AssetCache& assets() { return assets_; }
  std::string boundAddr;  // the listening address, set before serving

 private:
  friend struct ProxyTestAccess;
  struct Conn;
  explicit Proxy(Options opts) : opts_(std::move(opts)) {}

  void serveClient(UniqueFd fd);
  // The requests of one client connection, until it ends.
  void serveRequests(Stream& s, const ClientEnds& ends);
  // Waits for the next request (at most idle seconds, 0: no limit, unless
  // the connection is fresh) and reads its head within the head time-out.
  bool nextHead(Stream& s, boost::beast::flat_buffer& buf, BodyParser& parser, int idle, bool fresh);
  bool serveFront(Stream& s, Request& req, std::string& buffered, const ClientEnds& ends);
  void connect(Stream& s, Request& req, std::string leftover, const ClientEnds& ends);
  // Relays to the first of addrs, or to what host resolves to when none is given.
  void tunnel(Stream& client, const std::string& host, const std::vector<std::string>& addrs, uint16_t port);
  void mitm(Stream& client, const std::string& host);
  void serveInner(Stream& s);
  bool forward(Stream& s, Request& req, std::string_view scheme);
  // page: the answer is held whole for rewriting; workerSeed: it is a
  // worker script that gets the noise script.
  bool sendUpstream(Stream& s, Request& req, std::string_view scheme, const PageNeeds* page,
                    std::optional<uint32_t> workerSeed = std::nullopt);
  bool relayUpgrade(Stream& s, Request& req, std::string_view scheme);
  void badCertificate(Stream& s, const Request& req, const std::string& reason, bool close);
  bool continuePast(Stream& s, const Request& req);
  bool passedSince(Stream& s, const Request& req, bool* keep);
  bool showAnyway(Stream& s, const Request& req);
  bool requestSide(Stream& s, Request& req, const Described& d, bool* keep);
  PageNeeds pageNeeds(const Request& req, const Described& d, adfilter::CosmeticOption cosmetic);
  std::shared_future<std::optional<Time>> askAge(const Request& req, const std::string& host);

  bool fromBrowser(const Request& req, const ClientEnds& ends, std::string* exe);
  bool resolvable(const std::string& host, std::vector<std::string>* addrs = nullptr) const;
  bool ownAddress(const std::string& host, uint16_t port) const;
  bool neverOpen(std::string_view host) const;
  static void prepareEncoding(Request& req, adfilter::RequestType type);
  bool paused() const { return opts_.Paused && opts_.Paused(); }
  [[nodiscard]] Status prepareTLS();
  void prepareUpstream();

  Options opts_;
  std::unique_ptr<Issuer> issuer_;
  std::unique_ptr<PassList> pass_, youtubeOnly_;
  ClientCache clients_;
  unsigned char continueKey_[32]{};
  AssetCache assets_;
  std::unique_ptr<Dismissals> dismissed_;
  PageNoise noise_;
  ParamCleaner cleaner_;
  std::vector<std::string> noiseExcept_;
  std::shared_ptr<const PageRewriter> pages_;  // the options' rewriter, else our own steps
  std::atomic<int64_t> buffered_{0};
  SSL_CTX* serverCtx_ = nullptr;
  SSL_CTX* upstreamCtx_ = nullptr;  // for relayed protocol switches over TLS
  CURLSH* share_ = nullptr;
  std::mutex shareMu_[CURL_LOCK_DATA_LAST];

  const Context stopping_ = Context::WithCancel(Context::Background());  // cancelled by close

  std::mutex mu_;
  std::condition_variable idle_;
  bool closing_ = false;            // guarded by mu_
  int listener_ = -1;               // guarded by mu_
  std::map<int, bool> conns_;       // fd -> site; guarded by mu_
  int active_ = 0;                  // client connections being served; guarded by mu_
  struct Seat {
    std::string addr;
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
    bool evicted = false;  // closed for a newcomer; no longer counted
  };
  std::unordered_map<int, Seat> seats_;            // client connections by fd; guarded by mu_
  std::unordered_map<std::string, int> perClient_;  // seats counted per address; guarded by mu_
  int seated_ = 0;                                  // seats counted; guarded by mu_
};

// Keeps a client connection's seat for the life of a scope.
struct Seated {
  Proxy* p;
  int fd;
  ~Seated() { p->unseat(fd); }
};

// The filter's own page-rewriting steps: hiding, noise and warnings.
class PageSteps : public PageRewriter {
 public:
  explicit PageSteps(Proxy* p) : p_(p) {}
  bool Wants(const PageNeeds& n) const override;
  bool Rewrite(const PageNeeds& n, std::string& body,
               std::vector<std::pair<std::string, std::string>>& headers) const override;

 private:
  Proxy* p_;
};

// Keeps a socket in the proxy's tracked set for the life of a scope.
struct Tracked {
  Proxy* p;
  int fd;
  Tracked(Proxy* proxy, int f, bool site) : p(proxy), fd(f) { p->track(fd, site); }
  ~Tracked() { p->untrack(fd); }
};

}  // namespace brisel::webproxy
