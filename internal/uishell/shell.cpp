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
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "internal/base/http_header.h"
#include "internal/base/log.h"
#include "internal/uishell/admit.h"

namespace brisel::uishell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::string_view kTokenHeader = "X-Brisel-Token";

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
  uint16_t port = 0;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool pool;
  std::thread thread;
  std::set<std::shared_ptr<Session>> sessions;  // I/O thread only
  std::set<std::shared_ptr<Stream>> streams;    // I/O thread only
  std::atomic<int> listeners{0};
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;

  explicit Impl(Options o) : opts(std::move(o)), pool(std::max(1, opts.callThreads)) {}
  void accept();
  Response file(const Request& req) const;
  void call(const std::shared_ptr<Session>& s, const Request& req);
  void window(const Request& req);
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

class Shell::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Shell::Impl& shell, tcp::socket sock) : shell_(shell), stream_(std::move(sock)) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(shell_.opts.bodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->Answer(plain(http::status::payload_too_large, "too large\n"));
      if (ec) return self->Close();
      self->stream_.expires_never();
      self->Dispatch();
    });
  }

  // Writes an answer (on the I/O thread) and reads the next request.
  void Answer(Response res) {
    common(res);
    res.keep_alive(keepAlive_ && !shell_.stopping);
    auto out = std::make_shared<Outgoing>(std::move(res));
    out->head = HeaderBytes(out->res);  // common() gave it a Content-Length
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(out->head), asio::buffer(out->res.body())};
    asio::async_write(stream_, bytes, [self = shared_from_this(), out](beast::error_code ec, size_t) {
      if (ec || !out->res.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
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

  void Dispatch() {
    const Request& req = parser_->get();
    keepAlive_ = req.keep_alive();
    std::string_view target(req.target().data(), req.target().size());
    const bool api = target.starts_with("/api/");
    const Refusal r = api ? AdmitCall(shell_.want, presented(req)) : AdmitFile(shell_.want, presented(req));
    if (r != Refusal::kNone) {
      log::Debug("a request to the window shell was refused", {{"reason", static_cast<int>(r)}});
      return Answer(plain(http::status::forbidden, "forbidden\n"));
    }
    if (!api) {
      if (req.method() != http::verb::get && req.method() != http::verb::head)
        return Answer(plain(http::status::method_not_allowed, "method not allowed\n"));
      return Answer(shell_.file(req));
    }
    if (req.method() != http::verb::post) return Answer(plain(http::status::method_not_allowed, "method not allowed\n"));
    if (target == "/api/call") return shell_.call(shared_from_this(), req);
    if (target == "/api/window") {
      shell_.window(req);
      return Answer(Response{http::status::no_content, 11});
    }
    if (target == "/api/events") {
      shell_.sessions.erase(shared_from_this());
      return shell_.listen(stream_.release_socket());
    }
    Answer(plain(http::status::not_found, "not found\n"));
  }

  Shell::Impl& shell_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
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

}  // namespace

void Shell::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (stopping) return;
    if (ec == asio::error::connection_aborted) return accept();
    if (ec) {
      log::Error("the window shell stopped accepting", {{"err", ec.message()}});
      return;
    }
    auto s = std::make_shared<Session>(*this, std::move(sock));
    sessions.insert(s);
    s->Read();
    accept();
  });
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

void Shell::Impl::call(const std::shared_ptr<Session>& s, const Request& req) {
  asio::post(pool, [this, s, body = req.body()] {
    Json answer;
    auto parsed = ParseJSON(body);
    answer = parsed ? runMethod(opts, *parsed) : Json{{"error", "a call is a JSON object"}};
    Response res = jsonAnswer(answer);
    asio::post(ioc, [s, res = std::move(res)]() mutable { s->Answer(std::move(res)); });
  });
}

void Shell::Impl::window(const Request& req) {
  auto parsed = ParseJSON(req.body());
  if (!parsed || !parsed->is_object() || !(*parsed)["op"].is_string() || !opts.window) return;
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
  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() { Stop(); }

uint16_t Shell::Port() const { return impl_->port; }
const std::string& Shell::Origin() const { return impl_->want.origin; }
std::string Shell::PageURL() const { return impl_->want.origin + "/#token=" + impl_->want.token; }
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
