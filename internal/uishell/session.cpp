// One connection's requests: read the head, admit or refuse it, read an
// admitted body within the limits, answer, and linger over a refused
// connection's leftovers before closing it.
#include <limits>

#include "internal/base/contain.h"
#include "internal/base/http_header.h"
#include "internal/base/log.h"
#include "internal/platform/connowner.h"
#include "internal/uishell/shell_impl.h"

namespace brisel::uishell {
namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::string_view kTokenHeader = "X-Brisel-Token";
// What one connection may hold before its request is admitted: the head
// (the parser's limit) inside a read buffer of bounded size.
constexpr uint32_t kHeadLimit = 8 * 1024;
constexpr size_t kBufferLimit = 64 * 1024;
// The body of a launch-code trade (a request for a file has none).
constexpr size_t kLaunchBodyLimit = 1024;
// A refused connection is answered, then what it still sends is read and
// dropped for a moment (so its client sees the answer rather than a reset)
// and the connection closed.
constexpr size_t kDrainLimit = 8 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);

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

}  // namespace

// An answer on its way: the answer, and its header as sent.
struct Shell::Impl::Session::Outgoing {
  explicit Outgoing(Response r) : res(std::move(r)) {}
  Response res;
  std::string head;
};

Shell::Impl::Session::Session(Shell::Impl& shell, tcp::socket sock)
    : shell_(shell), stream_(std::move(sock)), buf_(kBufferLimit) {}

void Shell::Impl::Session::Read() {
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
void Shell::Impl::Session::Answer(Response res, std::string_view fixed) {
  release();
  CommonHeaders(res);
  if (!fixed.empty()) res.content_length(fixed.size());
  res.keep_alive(keepAlive_ && !shell_.stopping);
  auto out = std::make_shared<Outgoing>(std::move(res));
  out->head = HeaderBytes(out->res);  // CommonHeaders gave it a Content-Length
  const std::string_view body = fixed.empty() ? std::string_view(out->res.body()) : fixed;
  const std::array<asio::const_buffer, 2> bytes{asio::buffer(out->head), asio::buffer(body.data(), body.size())};
  asio::async_write(stream_, bytes, [self = shared_from_this(), out](beast::error_code ec, size_t) {
    if (ec) return self->Close();
    if (!out->res.keep_alive()) return self->Linger();
    self->Read();
  });
}

void Shell::Impl::Session::Close() {
  closed_ = true;
  release();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
  shell_.sessions.erase(shared_from_this());
}


std::string_view Shell::Impl::Session::target() const {
  const auto& t = parser_->get().target();
  return std::string_view(t.data(), t.size());
}

void Shell::Impl::Session::OnHead() {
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
  if (path != "/api/call" && path != "/api/calls" && path != "/api/window" && path != "/api/events")
    return Refuse(http::status::not_found, "not found\n");
  admitted_ = true;
  ReadBody(shell_.opts.bodyLimit);
}

// Reads the admitted request's body of at most `limit` bytes, when the
// shell's bodies in all leave room for it.
void Shell::Impl::Session::ReadBody(size_t limit) {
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

void Shell::Impl::Session::ReadRest() {
  http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec == http::error::body_limit) return self->Refuse(http::status::payload_too_large, "too large\n");
    if (ec) return self->Close();
    self->stream_.expires_never();
    self->Dispatch();
  });
}

// Whether the connection comes from this account; asked once for it.
bool Shell::Impl::Session::ownAccount() {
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
void Shell::Impl::Session::Refuse(http::status status, std::string text) {
  keepAlive_ = false;
  Answer(PlainAnswer(status, std::move(text)));
}

// Ends a connection whose answer said so: what the client still sends is
// dropped unread for a moment, so it reads the answer rather than a reset.
void Shell::Impl::Session::Linger() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kDrainTime);
  Drain();
}

void Shell::Impl::Session::Drain() {
  stream_.async_read_some(asio::buffer(shell_.scratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kDrainLimit) return self->Close();
    self->Drain();
  });
}

void Shell::Impl::Session::release() {
  shell_.bodiesHeld -= held_;
  held_ = 0;
}

void Shell::Impl::Session::Dispatch() {
  Request& req = parser_->get();
  const std::string_view path = target();
  if (!path.starts_with("/api/")) {
    std::optional<FileAnswer> f;
    if (Status st = Contain([&] { f.emplace(shell_.file(req)); }); !st) {
      log::Error("a file of the window met an unexpected error", {{"err", st.error()}});
      return Refuse(http::status::internal_server_error, "internal error\n");
    }
    return Answer(std::move(f->head), f->bytes);
  }
  if (path == "/api/call") return shell_.call(shared_from_this(), std::move(req.body()));
  if (path == "/api/calls") return shell_.calls(shared_from_this(), std::move(req.body()));
  if (path == "/api/launch") return shell_.launch(shared_from_this(), req.body());
  if (path == "/api/window") return shell_.window(shared_from_this(), req.body());
  release();
  shell_.sessions.erase(shared_from_this());
  shell_.listen(stream_.release_socket());
}

void Shell::Impl::Session::BeginLines(size_t lines) {
  linesLeft_ = lines;
  keepAlive_ = keepAlive_ && !shell_.stopping;
  std::string head = LinesHead(keepAlive_);
  if (lines == 0) head += "0\r\n\r\n";
  lines_.push_back(std::move(head));
  WriteLines();
}

void Shell::Impl::Session::SendLine(std::string line) {
  if (closed_ || linesLeft_ == 0) return;
  std::string bytes = Chunk(line);
  if (--linesLeft_ == 0) bytes += "0\r\n\r\n";
  lines_.push_back(std::move(bytes));
  WriteLines();
}

// Writes the waiting bytes one piece at a time; after the last line the
// body held is given back and the next request read.
void Shell::Impl::Session::WriteLines() {
  if (writingLines_ || closed_) return;
  if (lines_.empty()) {
    if (linesLeft_ > 0) return;
    release();
    return keepAlive_ ? Read() : Linger();
  }
  writingLines_ = true;
  asio::async_write(stream_, asio::buffer(lines_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    self->writingLines_ = false;
    self->lines_.pop_front();
    if (ec) return self->Close();
    self->WriteLines();
  });
}

}  // namespace brisel::uishell
