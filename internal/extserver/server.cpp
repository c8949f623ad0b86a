// The server on Boost.Beast: one I/O thread, one session per connection
// (read a request with a 5 s deadline, answer, keep the connection while
// the client wants it), the acceptor and the sessions touched only on that
// thread.
#include <sys/stat.h>

// Only the parts of Asio and Beast this file uses: their umbrella headers
// cost seconds of parsing on every clean build.
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "internal/base/contain.h"
#include "internal/base/file.h"
#include "internal/base/http_header.h"
#include "internal/base/log.h"
#include "internal/extserver/extserver.h"
#include "internal/extserver/static_file.h"

namespace brisel::extserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

using Request = http::request<http::string_body>;

constexpr auto kHeaderTimeout = std::chrono::seconds(5);
// A request body is read and dropped; a larger one is answered 413.
constexpr uint64_t kBodyLimit = 64 * 1024;
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr std::string_view kNotFound = "404 page not found\n";

}  // namespace

struct Server::Impl {
  class Session;  // one connection

  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string addr, updateURL, crxPath, id, version, manifest, packageTarget;
  std::set<std::shared_ptr<Session>> sessions;  // I/O thread only
  bool stopping = false;                         // I/O thread only
  std::thread thread;
  std::promise<void> ended;
  std::once_flag stopOnce;

  void accept();
  Response answer(const Request& req) const;
  Response serveFile(const Request& req) const;
};

namespace {

Response text(http::status status, std::string_view content_type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  return res;
}

Response notFound() {
  Response res = text(http::status::not_found, "text/plain; charset=utf-8", std::string(kNotFound));
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

// An answer with a status and no body.
Response empty(http::status status) {
  Response res{status, 11};
  res.content_length(0);
  return res;
}

// The answer to a request that could not be read whole, before the
// connection closes: 413 for a body over the limit, 400 for one that is not
// HTTP. Nothing for a client that went away or stayed silent.
std::optional<Response> readFailure(beast::error_code ec) {
  if (ec == http::error::body_limit) return text(http::status::payload_too_large, "text/plain; charset=utf-8", "");
  if (ec.category() != beast::error_code(http::error::bad_target).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  return text(http::status::bad_request, "text/plain; charset=utf-8", "");
}

}  // namespace

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& srv, tcp::socket sock) : srv_(srv), stream_(std::move(sock)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    reading_ = true;
    stream_.expires_after(kHeaderTimeout);
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (!ec) return self->answer();
      if (auto res = readFailure(ec)) return self->respond(std::move(*res), false);
      self->close();
    });
  }
  bool idle() const { return reading_; }
  // Answers the request read; a fault nobody expected is answered 500 and
  // ends this connection, never the server.
  void answer() {
    const Request& req = parser_->get();
    std::optional<Response> res;
    if (Status st = Contain([&] { res.emplace(srv_.answer(req)); }); !st) {
      log::Error("a request to the extension server met an unexpected error", {{"err", st.error()}});
      return respond(text(http::status::internal_server_error, "text/plain; charset=utf-8", "internal error\n"), false);
    }
    respond(std::move(*res), req.keep_alive());
  }
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    srv_.sessions.erase(shared_from_this());
  }

 private:
  // An answer on its way: the answer, and its header as sent.
  struct Outgoing {
    explicit Outgoing(Response r) : res(std::move(r)) {}
    Response res;
    std::string head;
  };

  void respond(Response answer, bool keep_alive) {
    auto out = std::make_shared<Outgoing>(std::move(answer));
    Response& res = out->res;
    if (!res.has_content_length()) res.prepare_payload();
    res.keep_alive(keep_alive && !srv_.stopping);
    out->head = HeaderBytes(res);  // every answer here has a Content-Length
    stream_.expires_never();
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(out->head), asio::buffer(res.body())};
    asio::async_write(stream_, bytes, [self = shared_from_this(), out](beast::error_code ec, size_t) {
      if (ec || self->srv_.stopping) return self->close();
      if (!out->res.keep_alive()) return self->linger();
      self->read();
    });
  }

  // Ends the sending side and reads what the client still sends until it
  // closes (at most the header deadline), so that an answer given before a
  // body was read whole reaches the client instead of being lost to a reset.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    reading_ = true;
    stream_.expires_after(kHeaderTimeout);
    drain_.consume(drain_.size());
    stream_.async_read_some(drain_.prepare(16 * 1024), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (ec || self->srv_.stopping) return self->close();
      self->linger();
    });
  }

  Server::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  beast::flat_buffer drain_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool reading_ = false;
};

namespace {

// A body-less answer keeps the length the body would have had.
void headOnly(Response& res) {
  res.content_length(res.body().size());
  res.body().clear();
}

Status listenOn(tcp::acceptor& a, uint16_t port) {
  beast::error_code ec;
  a.close(ec);
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Errorf("listen tcp 127.0.0.1:{}: {}", port, ec.message()));
  return Ok();
}

Status listenExt(tcp::acceptor& a, uint16_t port) {
  Status st = listenOn(a, port);
  if (st) return st;
  log::Warn("the extension port is taken; serving from a temporary one",
            {{"port", port},
             {"err", st.error()},
             {"note", "the update URL will not survive a restart of this service, so a browser may have to be "
                      "restarted for the filter extension to install"}});
  if (Status tmp = listenOn(a, 0); !tmp) return Fail(Wrapf(tmp.error(), "serving the extension package"));
  return Ok();
}

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (stopping) return;
    if (ec == asio::error::connection_aborted) return accept();
    if (ec) {
      log::Error("the extension package server stopped; browsers will not be able to install the page filter",
                 {{"err", ec.message()}});
      return;
    }
    auto s = std::make_shared<Session>(*this, std::move(sock));
    sessions.insert(s);
    s->read();
    accept();
  });
}

Response Server::Impl::answer(const Request& req) const {
  const std::string_view target = TargetPath(req.target());
  const bool known = target == "/update.xml" || target == packageTarget;
  const bool readOnly = req.method() == http::verb::get || req.method() == http::verb::head;
  Response res = !known                   ? notFound()
                 : !readOnly              ? empty(http::status::method_not_allowed)
                 : target == packageTarget ? serveFile(req)
                                           : text(http::status::ok, "application/xml", manifest);
  if (!readOnly && known) res.set(http::field::allow, "GET, HEAD");
  if (req.method() == http::verb::head) {
    if (!res.has_content_length()) headOnly(res);
  } else if (!res.has_content_length()) {
    res.prepare_payload();
  }
  return res;
}

Response Server::Impl::serveFile(const Request& req) const {
  struct stat st{};
  auto bytes = ReadFile(crxPath);
  if (::stat(crxPath.c_str(), &st) != 0 || !bytes) return notFound();
  const std::time_t modified = st.st_mtim.tv_sec;
  const Conditions c{req[http::field::if_match], req[http::field::if_unmodified_since], req[http::field::if_none_match],
                     req[http::field::if_modified_since], req[http::field::if_range], true};
  if (Precondition p = Evaluate(c, modified); p != Precondition::kProceed) {
    Response res = empty(p == Precondition::kFailed ? http::status::precondition_failed : http::status::not_modified);
    res.set(http::field::last_modified, HTTPDate(modified));
    return res;
  }
  const bool ranged = RangeHolds(req[http::field::if_range], modified, std::time(nullptr));
  const ByteRange r = ranged ? ParseRange(req[http::field::range], bytes->size()) : ByteRange{};
  Response res = text(http::status::ok, "application/x-chrome-extension", "");
  res.set(http::field::last_modified, HTTPDate(modified));
  res.set(http::field::accept_ranges, "bytes");
  if (r.kind == ByteRange::kUnsatisfiable) {
    res.result(http::status::range_not_satisfiable);
    res.set(http::field::content_range, fmt::format("bytes */{}", bytes->size()));
    return res;
  }
  if (r.kind == ByteRange::kPart) {
    res.result(http::status::partial_content);
    res.set(http::field::content_range,
            fmt::format("bytes {}-{}/{}", r.first, r.first + r.length - 1, bytes->size()));
    res.body() = bytes->substr(r.first, r.length);
    return res;
  }
  res.body() = std::move(*bytes);
  return res;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }

Result<std::shared_ptr<Server>> Server::Start(const std::string& crx_path, const std::string& id,
                                              const std::string& version, uint16_t port) {
  struct stat st{};
  if (::stat(crx_path.c_str(), &st) != 0) {
    return Fail(Wrapf(FromErrno("stat " + crx_path, errno), "the extension package is missing"));
  }
  auto impl = std::make_unique<Impl>();
  if (Status s = listenExt(impl->acceptor, port); !s) return Fail(s.error());
  impl->addr = fmt::format("127.0.0.1:{}", impl->acceptor.local_endpoint().port());
  impl->updateURL = "http://" + impl->addr + "/update.xml";
  impl->packageTarget = "/" + BaseName(crx_path);
  auto manifest = Manifest(id, "http://" + impl->addr + impl->packageTarget, version);
  if (!manifest) return Fail(manifest.error());
  impl->manifest = std::move(*manifest);
  impl->crxPath = crx_path;
  impl->id = id;
  impl->version = version;
  Impl* s = impl.get();
  s->accept();
  s->thread = std::thread([s] {
    // The last wall: a fault no handler caught is logged and serving goes
    // on (the connection it hit is closed by its own time-out).
    for (;;) {
      Status st = Contain([&] { s->ioc.run(); });
      if (st) break;
      log::Error("the extension package server met an unexpected error and serves on", {{"err", st.error()}});
    }
    s->ended.set_value();
  });
  log::Info("serving the page filter extension to this machine's browsers", {{"addr", s->addr}});
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

void Server::Stop() {
  std::call_once(impl_->stopOnce, [this] {
    Impl* s = impl_.get();
    if (!s->thread.joinable()) return;
    asio::post(s->ioc, [s] {
      s->stopping = true;
      beast::error_code ec;
      s->acceptor.close(ec);
      std::vector<std::shared_ptr<Impl::Session>> idle;
      for (const auto& x : s->sessions) {
        if (x->idle()) idle.push_back(x);
      }
      for (const auto& x : idle) x->close();
    });
    if (s->ended.get_future().wait_for(kStopWait) == std::future_status::timeout) s->ioc.stop();
    s->thread.join();
  });
}

const std::string& Server::Addr() const { return impl_->addr; }
const std::string& Server::UpdateURL() const { return impl_->updateURL; }
const std::string& Server::CrxPath() const { return impl_->crxPath; }
const std::string& Server::ID() const { return impl_->id; }
const std::string& Server::Version() const { return impl_->version; }

bool Server::Serves(const std::string& crx_path, const std::string& id, const std::string& version) const {
  return impl_->crxPath == crx_path && impl_->id == id && impl_->version == version &&
         impl_->addr == fmt::format("127.0.0.1:{}", kPort);
}

bool Serves(const std::shared_ptr<Server>& srv, const std::string& crx_path, const std::string& id,
            const std::string& version) {
  return srv && srv->Serves(crx_path, id, version);
}

}  // namespace brisel::extserver
