// The shell on Boost.Beast: one I/O thread owns the acceptor, the
// connections and the event streams; calls and window operations run on a
// thread pool and post their answers back to the I/O thread.
#include "internal/uishell/shell.h"

#include <nlohmann/json.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <sys/resource.h>

#include "internal/base/http_header.h"
#include "internal/base/log.h"
#include "internal/platform/connowner.h"
#include "internal/uishell/admit.h"
#include "internal/uishell/depth.h"

namespace brisel::uishell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

using Clock = std::chrono::steady_clock;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::string_view kTokenHeader = "X-Brisel-Token";
// What one connection may hold before its request is admitted: the head
// (the parser's limit) inside a read buffer of bounded size.
constexpr uint32_t kHeadLimit = 8 * 1024;
constexpr size_t kBufferLimit = 64 * 1024;
// The body of a launch-code trade, and of a request for a file (none).
constexpr size_t kLaunchBodyLimit = 1024;
// A refused connection is answered, then what it still sends is read and
// dropped for a moment (so its client sees the answer rather than a reset)
// and the connection closed.
constexpr size_t kDrainLimit = 8 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kRetryFirst = std::chrono::milliseconds(10), kRetryLast = std::chrono::milliseconds(1000);

std::optional<std::string_view> header(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

Presented presented(const Request& req) {
  auto host = header(req, "Host");
  return Presented{host.value_or(""), header(req, "Origin"), header(req, "Sec-Fetch-Site"),
                   header(req, kTokenHeader)};
}

Response plain(http::status status, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

Response jsonAnswer(const Json& j) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = CompactJSON(j);
  return res;
}

void common(Response& res) {
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.prepare_payload();
}

// One chunk of a chunked body.
std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace

struct Shell::Impl {
  class Session;  // one connection's requests
  class Stream;   // one event stream

  Options opts;
  Expected want;
  LaunchCodes codes;
  uint16_t port = 0;
  size_t connectionCap = 0;  // set once by Start
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  asio::thread_pool pool;
  std::thread thread;
  // I/O thread only: the connections, the streams, the bytes of request
  // bodies held now, the wait before the next accept after a failed one,
  // and where refused connections' leftovers are read and dropped.
  std::set<std::shared_ptr<Session>> sessions;
  std::set<std::shared_ptr<Stream>> streams;
  size_t bodiesHeld = 0;
  std::chrono::milliseconds backoff{0};
  std::array<char, 4096> scratch{};
  std::atomic<int> listeners{0};
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;

  explicit Impl(Options o) : opts(std::move(o)), pool(std::max(1, opts.callThreads)) {}
  void accept();
  void acceptFailed(const beast::error_code& ec);
  void adopt(tcp::socket sock);
  bool evictIdle();
  Response file(const Request& req) const;
  Response launch(std::string_view body);
  void call(const std::shared_ptr<Session>& s, std::string body);
  void window(std::string_view body);
  void listen(tcp::socket sock);
  void emit(std::string line);
};

// An event stream: a connection kept open, written to on the I/O thread.
class Shell::Impl::Stream : public std::enable_shared_from_this<Stream> {
 public:
  explicit Stream(tcp::socket sock) : sock_(std::move(sock)) {}
  void Send(std::string data, std::function<void()> onEnd) {
    queue_.push_back(std::move(data));
    onEnd_ = std::move(onEnd);
    if (!writing_) next();
  }
  void Close() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

 private:
  void next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    asio::async_write(sock_, asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->Close();
        if (self->onEnd_) self->onEnd_();
        return;
      }
      self->next();
    });
  }
  tcp::socket sock_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::function<void()> onEnd_;
};

// One connection's requests. A request is admitted or refused on its head
// alone, before any of its body is read, and only an admitted one's body is
// held, within the shell's limits.
class Shell::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Shell::Impl& shell, tcp::socket sock) : shell_(shell), stream_(std::move(sock)), buf_(kBufferLimit) {}

  // Waiting for a request and never admitted: the first to go when the
  // connections run short.
  bool Evictable() const { return waiting_ && !admitted_; }
  Clock::time_point IdleSince() const { return idleSince_; }

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The body's limit is set once the head is admitted (ReadBody); until
    // then a large Content-Length must not end the connection unanswered.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    waiting_ = true;
    idleSince_ = Clock::now();
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->waiting_ = false;
      if (ec) return self->Close();
      self->OnHead();
    });
  }

  // Writes an answer (on the I/O thread) and reads the next request.
  void Answer(Response res) {
    release();
    common(res);
    res.keep_alive(keepAlive_ && !shell_.stopping);
    auto out = std::make_shared<Outgoing>(std::move(res));
    out->head = HeaderBytes(out->res);  // common() gave it a Content-Length
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(out->head), asio::buffer(out->res.body())};
    asio::async_write(stream_, bytes, [self = shared_from_this(), out](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      if (!out->res.keep_alive()) return self->Linger();
      self->Read();
    });
  }

  void Close() {
    release();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    shell_.sessions.erase(shared_from_this());
  }

 private:
  // An answer on its way: the answer, and its header as sent.
  struct Outgoing {
    explicit Outgoing(Response r) : res(std::move(r)) {}
    Response res;
    std::string head;
  };

  std::string_view target() const {
    const auto& t = parser_->get().target();
    return std::string_view(t.data(), t.size());
  }

  void OnHead() {
    const Request& req = parser_->get();
    keepAlive_ = req.keep_alive();
    const std::string_view path = target();
    const bool api = path.starts_with("/api/");
    if (!ownAccount()) return Refuse(http::status::forbidden, "forbidden\n");
    const Refusal r = !api                   ? AdmitFile(shell_.want, presented(req))
                      : path == "/api/launch" ? AdmitLaunch(shell_.want, presented(req))
                                              : AdmitCall(shell_.want, presented(req));
    if (r != Refusal::kNone) {
      log::Debug("a request to the window shell was refused", {{"reason", static_cast<int>(r)}});
      return Refuse(http::status::forbidden, "forbidden\n");
    }
    const bool read = api ? req.method() == http::verb::post
                          : req.method() == http::verb::get || req.method() == http::verb::head;
    if (!read) return Refuse(http::status::method_not_allowed, "method not allowed\n");
    if (!api) return ReadBody(0);
    if (path == "/api/launch") return ReadBody(kLaunchBodyLimit);
    if (path != "/api/call" && path != "/api/window" && path != "/api/events")
      return Refuse(http::status::not_found, "not found\n");
    admitted_ = true;
    ReadBody(shell_.opts.bodyLimit);
  }

  // Reads the admitted request's body of at most `limit` bytes, when the
  // shell's bodies in all leave room for it.
  void ReadBody(size_t limit) {
    const uint64_t want = parser_->content_length().value_or(limit);
    if (want > limit) return Refuse(http::status::payload_too_large, "too large\n");
    if (shell_.bodiesHeld + want > shell_.opts.bodiesLimit)
      return Refuse(http::status::service_unavailable, "busy\n");
    held_ = want;
    shell_.bodiesHeld += held_;
    parser_->body_limit(limit);
    const auto expect = parser_->get().find(http::field::expect);
    if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadRest();
      });
    }
    ReadRest();
  }

  void ReadRest() {
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->Refuse(http::status::payload_too_large, "too large\n");
      if (ec) return self->Close();
      self->stream_.expires_never();
      self->Dispatch();
    });
  }

  // Whether the connection comes from this account; asked once for it.
  bool ownAccount() {
    if (peerChecked_) return peerOwn_;
    peerChecked_ = true;
    beast::error_code e1, e2;
    const auto peer = stream_.socket().remote_endpoint(e1), ours = stream_.socket().local_endpoint(e2);
    if (e1 || e2) return false;
    auto own = platform::ConnectionOfThisAccount({peer.address().to_string(), peer.port()},
                                                 {ours.address().to_string(), ours.port()});
    peerOwn_ = own && *own;
    if (!peerOwn_) log::Debug("a connection to the window shell from another account was refused");
    return peerOwn_;
  }

  // Answers a refusal and ends the connection without reading its body.
  void Refuse(http::status status, std::string text) {
    keepAlive_ = false;
    Answer(plain(status, std::move(text)));
  }

  // Ends a connection whose answer said so: what the client still sends is
  // dropped unread for a moment, so it reads the answer rather than a reset.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainTime);
    Drain();
  }
  void Drain() {
    stream_.async_read_some(asio::buffer(shell_.scratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->Close();
      self->Drain();
    });
  }

  void release() {
    shell_.bodiesHeld -= held_;
    held_ = 0;
  }

  void Dispatch() {
    Request& req = parser_->get();
    const std::string_view path = target();
    if (!path.starts_with("/api/")) return Answer(shell_.file(req));
    if (path == "/api/call") return shell_.call(shared_from_this(), std::move(req.body()));
    if (path == "/api/launch") return Answer(shell_.launch(req.body()));
    if (path == "/api/window") {
      shell_.window(req.body());
      return Answer(Response{http::status::no_content, 11});
    }
    release();
    shell_.sessions.erase(shared_from_this());
    shell_.listen(stream_.release_socket());
  }

  Shell::Impl& shell_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  bool waiting_ = false, admitted_ = false, peerChecked_ = false, peerOwn_ = false;
  Clock::time_point idleSince_ = Clock::now();
  size_t held_ = 0, drained_ = 0;
};

namespace {

Json runMethod(const Options& opts, const Json& body) {
  if (!body.is_object() || !body.contains("method") || !body["method"].is_string())
    return Json{{"error", "a call names its method"}};
  const std::string name = body["method"].get<std::string>();
  auto it = opts.methods.find(name);
  if (it == opts.methods.end()) return Json{{"error", fmt::format("there is no method {}", name)}};
  Json args = body.contains("args") && body["args"].is_array() ? body["args"] : Json::array();
  try {
    auto r = it->second(args);
    if (!r) return Json{{"error", r.error().Message()}};
    return Json{{"result", std::move(*r)}};
  } catch (const std::exception& e) {
    // A malformed argument (a string where a number belongs) is the page's
    // mistake, not a reason to end the program.
    return Json{{"error", fmt::format("the arguments of {} are not right: {}", name, e.what())}};
  }
}

// A request's JSON body, refused before parsing when it nests too deep.
Result<Json> parseBody(std::string_view body) {
  if (NestsDeeperThan(body, kDepthLimit))
    return Fail(Errorf("a call's arguments may nest at most {} levels deep", kDepthLimit));
  auto parsed = ParseJSON(body);
  if (!parsed || !parsed->is_object()) return Fail(Errorf("a call is a JSON object"));
  return parsed;
}

}  // namespace

void Shell::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (stopping) return;
    if (ec) return acceptFailed(ec);
    backoff = std::chrono::milliseconds(0);
    adopt(std::move(sock));
    accept();
  });
}

// Out of descriptors, or another passing fault: an idle stranger's
// connection makes room, and accepting starts again after a wait that grows
// while the fault lasts. The listener never stops for good.
void Shell::Impl::acceptFailed(const beast::error_code& ec) {
  if (ec == asio::error::connection_aborted) return accept();
  if (backoff.count() == 0) log::Warn("the window shell could not accept a connection; trying again", {{"err", ec.message()}});
  evictIdle();
  backoff = std::clamp(backoff * 2, std::chrono::milliseconds(kRetryFirst), std::chrono::milliseconds(kRetryLast));
  retry.expires_after(backoff);
  retry.async_wait([this](beast::error_code e) {
    if (!e && !stopping) accept();
  });
}

// Past the cap, the longest-idle connection that never proved itself makes
// room; when every connection is the page's own, the newcomer goes.
void Shell::Impl::adopt(tcp::socket sock) {
  if (sessions.size() >= connectionCap && !evictIdle()) {
    beast::error_code ec;
    sock.close(ec);
    return;
  }
  auto s = std::make_shared<Session>(*this, std::move(sock));
  sessions.insert(s);
  s->Read();
}

bool Shell::Impl::evictIdle() {
  std::shared_ptr<Session> oldest;
  for (const auto& s : sessions)
    if (s->Evictable() && (!oldest || s->IdleSince() < oldest->IdleSince())) oldest = s;
  if (!oldest) return false;
  oldest->Close();
  return true;
}

Response Shell::Impl::file(const Request& req) const {
  std::string_view path(req.target().data(), req.target().size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  path.remove_prefix(1);
  std::string_view data = opts.files ? opts.files(path) : std::string_view{};
  if (data.empty() || path.find("..") != std::string_view::npos) return plain(http::status::not_found, "not found\n");
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, ContentType(path));
  res.set("Content-Security-Policy", kContentSecurityPolicy);
  res.set("X-Frame-Options", "DENY");
  if (req.method() != http::verb::head) res.body() = std::string(data);
  return res;
}

Response Shell::Impl::launch(std::string_view body) {
  auto parsed = parseBody(body);
  const Json* code = parsed && parsed->contains("code") ? &(*parsed)["code"] : nullptr;
  if (!code || !code->is_string() || !codes.Redeem(code->get<std::string>()))
    return plain(http::status::forbidden, "this launch code was used already or never given\n");
  return jsonAnswer(Json{{"token", want.token}});
}

void Shell::Impl::call(const std::shared_ptr<Session>& s, std::string body) {
  asio::post(pool, [this, s, body = std::move(body)] {
    auto parsed = parseBody(body);
    const Json answer = parsed ? runMethod(opts, *parsed) : Json{{"error", parsed.error().Message()}};
    Response res = jsonAnswer(answer);
    asio::post(ioc, [s, res = std::move(res)]() mutable { s->Answer(std::move(res)); });
  });
}

void Shell::Impl::window(std::string_view body) {
  auto parsed = parseBody(body);
  if (!parsed || !(*parsed)["op"].is_string() || !opts.window) return;
  asio::post(pool, [this, op = (*parsed)["op"].get<std::string>()] { opts.window(op); });
}

void Shell::Impl::listen(tcp::socket sock) {
  auto st = std::make_shared<Stream>(std::move(sock));
  streams.insert(st);
  listeners = static_cast<int>(streams.size());
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::weak_ptr<Stream> weak = st;
  st->Send(head + chunk("{\"event\":\"ready\",\"data\":null}\n"), [this, weak] {
    if (auto s = weak.lock()) streams.erase(s);
    listeners = static_cast<int>(streams.size());
  });
}

void Shell::Impl::emit(std::string line) {
  for (const auto& s : streams) s->Send(chunk(line), [this, weak = std::weak_ptr<Stream>(s)] {
      if (auto s = weak.lock()) streams.erase(s);
      listeners = static_cast<int>(streams.size());
    });
}

Result<std::unique_ptr<Shell>> Shell::Start(Options opts) {
  auto impl = std::make_unique<Impl>(std::move(opts));
  impl->want.token = NewToken();
  if (impl->want.token.empty()) return Fail(Errorf("the random source failed"));
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Errorf("the window shell cannot listen: {}", ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->want.host = fmt::format("127.0.0.1:{}", impl->port);
  impl->want.origin = "http://" + impl->want.host;
  // A quarter of the descriptors this process may open, so a flood of
  // connections leaves the rest of the program, and the page, room.
  rlimit rl{};
  const size_t fds = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? static_cast<size_t>(rl.rlim_cur) : 1024;
  impl->connectionCap = std::min(impl->opts.connectionLimit, std::max<size_t>(16, fds / 4));
  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() { Stop(); }

uint16_t Shell::Port() const { return impl_->port; }
const std::string& Shell::Origin() const { return impl_->want.origin; }
std::string Shell::PageURL() { return impl_->want.origin + "/#launch=" + impl_->codes.Issue(); }
int Shell::Listeners() const { return impl_->listeners; }

void Shell::Emit(std::string_view event, const Json& data) {
  std::string line = CompactJSON(Json{{"event", std::string(event)}, {"data", data}}) + "\n";
  asio::post(impl_->ioc, [impl = impl_.get(), line = std::move(line)]() mutable { impl->emit(std::move(line)); });
}

void Shell::Stop() {
  std::call_once(impl_->stopOnce, [this] {
    Impl* impl = impl_.get();
    asio::post(impl->ioc, [impl] {
      impl->stopping = true;
      beast::error_code ec;
      impl->acceptor.close(ec);
      impl->retry.cancel();
      for (const auto& s : std::set(impl->streams)) s->Close();
      impl->streams.clear();
      for (const auto& s : std::set(impl->sessions)) s->Close();
    });
    impl->pool.join();
    impl->ioc.stop();
    if (impl->thread.joinable()) impl->thread.join();
  });
}

std::string_view ContentType(std::string_view path) {
  struct Row {
    std::string_view ending, type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".otf", "font/otf"},
      {".ogg", "audio/ogg"},                 {".json", "application/json"},
  };
  for (const Row& r : kTypes)
    if (path.ends_with(r.ending)) return r.type;
  return "application/octet-stream";
}

}  // namespace brisel::uishell
