// The shell on Boost.Beast: one I/O thread owns the acceptor, the
// connections (session.cpp) and the event streams; calls and window
// operations run on a thread pool and post their answers back to the I/O
// thread.
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>

#include <fmt/format.h>

#include "internal/base/contain.h"
#include "internal/base/log.h"
#include "internal/platform/connowner.h"
#include "internal/uishell/depth.h"
#include "internal/uishell/shell_impl.h"

namespace brisel::uishell {
namespace {

// The page batches only its first few reads; a larger batch is refused
// rather than flooding the calls' threads.
constexpr size_t kBatchLimit = 64;
constexpr auto kRetryFirst = std::chrono::milliseconds(10), kRetryLast = std::chrono::milliseconds(1000);

}  // namespace

Response PlainAnswer(http::status status, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

Response JsonAnswer(const Json& j) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = CompactJSON(j);
  return res;
}

std::string Chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

std::string LinesHead(bool keepAlive) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nCache-Control: no-store\r\n"
                     "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                     "Cross-Origin-Resource-Policy: same-origin\r\nTransfer-Encoding: chunked\r\n";
  return head + (keepAlive ? "\r\n" : "Connection: close\r\n\r\n");
}

void CommonHeaders(Response& res) {
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.prepare_payload();
}

// An event stream: a connection kept open, written to on the I/O thread.
// The page sends nothing more on it, so a read that ends means the page
// has gone (its browser closed, the page reloaded): the stream ends then,
// not only when a later write fails, so a page that left is never counted
// as one listening.
class Shell::Impl::Stream : public std::enable_shared_from_this<Stream> {
 public:
  // onEnd runs once, on the I/O thread, when the stream ends.
  Stream(tcp::socket sock, std::function<void(const std::shared_ptr<Stream>&)> onEnd)
      : sock_(std::move(sock)), onEnd_(std::move(onEnd)) {}
  void Send(std::string data) {
    queue_.push_back(std::move(data));
    if (!writing_) next();
  }
  // Reads until the page ends the stream (whatever it sends is dropped);
  // called once, after the stream is kept.
  void Watch() {
    sock_.async_read_some(asio::buffer(drop_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->End();
      self->Watch();
    });
  }
  // Whether the page has hung up, as the socket shows it now, before the
  // I/O thread has heard of it.
  bool Gone() {
    char c;
    const ssize_t n = ::recv(sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  void Close() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }
  // Closes the stream and tells its owner, once.
  void End() {
    Close();
    if (auto f = std::exchange(onEnd_, nullptr)) f(shared_from_this());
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
      if (ec) return self->End();
      self->next();
    });
  }
  tcp::socket sock_;
  std::function<void(const std::shared_ptr<Stream>&)> onEnd_;  // once
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::array<char, 64> drop_{};
};

namespace {

Json runMethod(const Options& opts, const Json& body) {
  if (!body.is_object() || !body.contains("method") || !body["method"].is_string())
    return Json{{"error", "a call names its method"}};
  const std::string name = body["method"].get<std::string>();
  auto it = opts.methods.find(name);
  if (it == opts.methods.end()) return Json{{"error", fmt::format("there is no method {}", name)}};
  // The arguments as sent (the method reads them); none is an empty list.
  Json args = body.contains("args") && !body["args"].is_null() ? body["args"] : Json::array();
  try {
    auto r = it->second(args);
    if (!r) return Json{{"error", r.error().Message()}};
    return Json{{"result", std::move(*r)}};
  } catch (const std::exception& e) {
    // A malformed argument (a string where a number belongs) is the page's
    // mistake, not a reason to end the program.
    return Json{{"error", fmt::format("the arguments of {} are not right: {}", name, e.what())}};
  } catch (...) {
    log::Error("a call of the window met an unexpected error", {{"method", name}});
    return Json{{"error", fmt::format("{} met an unexpected error", name)}};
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

// Whether j is a batch: a JSON array of at most kBatchLimit calls.
Status batchShape(const Json& j) {
  if (!j.is_array()) return Fail(Errorf("a batch of calls is a JSON array"));
  if (j.size() > kBatchLimit) return Fail(Errorf("a batch holds at most {} calls", kBatchLimit));
  return Ok();
}

// A batch's body, parsed.
Result<Json> parseBatch(std::string_view body) {
  if (NestsDeeperThan(body, kDepthLimit))
    return Fail(Errorf("a call's arguments may nest at most {} levels deep", kDepthLimit));
  auto parsed = ParseJSON(body);
  if (!parsed) return Fail(Errorf("a batch of calls is a JSON array"));
  if (Status st = batchShape(*parsed); !st) return Fail(st.error());
  return parsed;
}

}  // namespace

// Connections are taken with accept4 rather than asio's accept, so each is
// close-on-exec from its first instant: a window the program starts on
// another thread meanwhile never holds one.
void Shell::Impl::accept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stopping) return;
    if (ec) return acceptFailed(ec);
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return accept();
      return acceptFailed(beast::error_code(errno, asio::error::get_system_category()));
    }
    tcp::socket sock(ioc);
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return acceptFailed(ec);
    }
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

Shell::Impl::FileAnswer Shell::Impl::file(const Request& req) const {
  std::string_view path(req.target().data(), req.target().size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  path.remove_prefix(1);
  std::string_view data = opts.files ? opts.files(path) : std::string_view{};
  if (data.empty() || path.find("..") != std::string_view::npos)
    return {PlainAnswer(http::status::not_found, "not found\n"), {}};
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, ContentType(path));
  res.set("Content-Security-Policy", kContentSecurityPolicy);
  res.set("X-Frame-Options", "DENY");
  return {std::move(res), req.method() == http::verb::head ? std::string_view{} : data};
}

// The trade of a launch code. Calls sent beside the code ("calls", a batch
// as /api/calls takes) run once the code is good, so the page's first reads
// need not wait for the token's round trip: the answer is then a stream of
// lines, the token's first and each call's as it is done. Calls that are
// not a batch are refused before the code is spent.
void Shell::Impl::launch(const std::shared_ptr<Session>& s, std::string_view body) {
  auto parsed = parseBody(body);
  const Json* code = parsed && parsed->contains("code") ? &(*parsed)["code"] : nullptr;
  const Json* batch = parsed && parsed->contains("calls") ? &(*parsed)["calls"] : nullptr;
  if (Status st = batch ? batchShape(*batch) : Status(Ok()); !st)
    return s->Answer(PlainAnswer(http::status::bad_request, st.error().Message() + "\n"));
  if (!code || !code->is_string() || !codes.Redeem(code->get<std::string>()))
    return s->Answer(PlainAnswer(http::status::forbidden, "this launch code was used already or never given\n"));
  if (!batch) return s->Answer(JsonAnswer(Json{{"token", want.token}}));
  s->BeginLines(batch->size() + 1);
  s->SendLine(CompactJSON(Json{{"token", want.token}}) + "\n");
  runEach(s, std::move((*parsed)["calls"]));
}

void Shell::Impl::call(const std::shared_ptr<Session>& s, std::string body) {
  asio::post(*pool, [this, s, body = std::move(body)] {
    auto parsed = parseBody(body);
    const Json answer = parsed ? runMethod(opts, *parsed) : Json{{"error", parsed.error().Message()}};
    Response res = JsonAnswer(answer);
    asio::post(ioc, [s, res = std::move(res)]() mutable { s->Answer(std::move(res)); });
  });
}

void Shell::Impl::calls(const std::shared_ptr<Session>& s, std::string body) {
  asio::post(*pool, [this, s, body = std::move(body)] {
    auto batch = parseBatch(body);
    if (!batch) {
      Response res = PlainAnswer(http::status::bad_request, batch.error().Message() + "\n");
      return asio::post(ioc, [s, res = std::move(res)]() mutable { s->Answer(std::move(res)); });
    }
    asio::post(ioc, [s, n = batch->size()] { s->BeginLines(n); });
    runEach(s, std::move(*batch));
  });
}

void Shell::Impl::runEach(const std::shared_ptr<Session>& s, Json batch) {
  for (size_t i = 0; i < batch.size(); i++)
    asio::post(*pool, [this, s, i, one = std::move(batch[i])] {
      // The index leads its line, so a reader sees whose answer it is first.
      std::string line = fmt::format("{{\"i\":{},{}\n", i, CompactJSON(runMethod(opts, one)).substr(1));
      asio::post(ioc, [s, line = std::move(line)]() mutable { s->SendLine(std::move(line)); });
    });
}

void Shell::Impl::window(const std::shared_ptr<Session>& s, std::string_view body) {
  auto parsed = parseBody(body);
  std::string op = parsed && (*parsed)["op"].is_string() ? (*parsed)["op"].get<std::string>() : "";
  asio::post(*pool, [this, s, op = std::move(op)] {
    Response res{http::status::no_content, 11};
    Status st = Contain([&] {
      if (op == "state") res = JsonAnswer(opts.windowState ? opts.windowState() : Json::object());
      else if (!op.empty() && opts.window) opts.window(op);
    });
    if (!st) {
      log::Error("a window operation met an unexpected error", {{"op", op}, {"err", st.error()}});
      res = PlainAnswer(http::status::internal_server_error, "the window operation failed\n");
    }
    asio::post(ioc, [s, res = std::move(res)]() mutable { s->Answer(std::move(res)); });
  });
}

void Shell::Impl::listen(tcp::socket sock) {
  auto st = std::make_shared<Stream>(std::move(sock), [this](const std::shared_ptr<Stream>& s) { drop(s); });
  streams.insert(st);
  listeners = static_cast<int>(streams.size());
  st->Send(LinesHead(true) + Chunk("{\"event\":\"ready\",\"data\":null}\n"));
  st->Watch();
}

void Shell::Impl::drop(const std::shared_ptr<Stream>& s) {
  streams.erase(s);
  listeners = static_cast<int>(streams.size());
}

void Shell::Impl::emit(std::string line) {
  for (const auto& s : std::set(streams)) s->Send(Chunk(line));
}

int Shell::Impl::liveListeners() {
  if (stopping) return listeners;
  auto counted = std::make_shared<std::promise<int>>();
  auto answer = counted->get_future();
  asio::post(ioc, [this, counted] {
    for (const auto& s : std::set(streams))
      if (s->Gone()) s->End();
    counted->set_value(static_cast<int>(streams.size()));
  });
  // An I/O thread that does not answer in time (the shell stopping) leaves
  // the count as it last stood.
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return listeners;
  return answer.get();
}

Result<std::unique_ptr<Shell>> Shell::Start(Options opts) {
  auto impl = std::make_unique<Impl>(std::move(opts));
  impl->want.token = NewToken();
  if (impl->want.token.empty()) return Fail(Errorf("the random source failed"));
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  // Close-on-exec from the start, so no program this one starts holds the
  // window's port.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return Fail(Errorf("the window shell cannot listen: {}", std::strerror(errno)));
  impl->acceptor.assign(ep.protocol(), listener, ec);
  if (ec) ::close(listener);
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
  // Telling a connection's account may need a descriptor of its own: open
  // what it falls back on now, while descriptors are plenty, so a flood
  // before the page's first request cannot keep the page's own connections
  // from being told apart.
  platform::PrepareConnectionChecks();
  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::Impl::serve() {
  pool.emplace(std::max(1, opts.callThreads));
  poolMade.count_down();
  // The last wall: a fault no handler caught is logged and serving goes on
  // (the connection it hit is closed by its own time-out).
  for (;;) {
    Status st = Contain([&] { ioc.run(); });
    if (st) return;
    log::Error("the window shell met an unexpected error and serves on", {{"err", st.error()}});
  }
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() { Stop(); }

uint16_t Shell::Port() const { return impl_->port; }
const std::string& Shell::Origin() const { return impl_->want.origin; }
std::string Shell::PageURL() { return impl_->want.origin + "/#launch=" + impl_->codes.Issue(); }
int Shell::Listeners() const { return impl_->liveListeners(); }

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
    impl->poolMade.wait();
    impl->pool->join();
    impl->ioc.stop();
    if (impl->thread.joinable()) impl->thread.join();
  });
}

void PrepareRandom() {
  unsigned char b[1];
  (void)RAND_bytes(b, sizeof b);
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
