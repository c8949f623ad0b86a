// Request heads with their limits, and bodies streamed into the caller's
// buffer: one of known length straight from the socket, a chunked one
// through Beast's parser.
#include "internal/webproxy/body.h"

#include <boost/beast/http/read.hpp>
#include <cstring>

#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

namespace beast = boost::beast;

constexpr size_t kHeadLimit = 64 * 1024;
constexpr size_t kDrainLimit = 256 * 1024;
constexpr size_t kPiece = 64 * 1024;

// Chunked alone is the one transfer coding passed on: anything after it
// leaves the body's end unknown, anything else (with or without a length)
// would be read one way here and another way upstream.
bool CodingsAccepted(const BodyParser::value_type& head) {
  if (head.find(http::field::transfer_encoding) == head.end()) return true;
  std::vector<std::string> codings;
  auto [from, to] = head.equal_range(http::field::transfer_encoding);
  for (auto f = from; f != to; ++f) {
    for (auto part : Split(std::string_view(f->value().data(), f->value().size()), ",")) {
      if (!TrimSpace(part).empty()) codings.push_back(ToLower(TrimSpace(part)));
    }
  }
  return codings.size() == 1 && codings[0] == "chunked" && head.find(http::field::content_length) == head.end();
}

// Whether a parse error is the client's malformed request (answered 400)
// rather than a connection that ended or timed out.
bool Malformed(const boost::system::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more &&
         ec != http::error::need_buffer;
}

}  // namespace

HeadRead ReadHead(Stream& s, beast::flat_buffer& buf, BodyParser& parser) {
  parser.header_limit(kHeadLimit);
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  http::read_header(s, buf, parser, ec);
  if (ec == http::error::header_limit) {
    (void)s.WriteAll(PlainAnswer(431, "The request's header fields are too large.", true));
    return HeadRead::kAnswered;
  }
  if (!ec && !CodingsAccepted(parser.get())) ec = http::error::bad_transfer_encoding;
  if (ec && Malformed(ec)) {
    (void)s.WriteAll(PlainAnswer(400, "Bad request: " + ec.message(), true));
    return HeadRead::kAnswered;
  }
  return ec ? HeadRead::kEnded : HeadRead::kRead;
}

RequestBody::RequestBody(Stream& s, beast::flat_buffer& buf, BodyParser& parser)
    : s_(s), buf_(buf), parser_(parser), present_(!parser.is_done()) {
  if (present_ && !parser.chunked()) left_ = parser.content_length().value_or(0);
}

RequestBody::~RequestBody() {
  // The larger buffer a chunked body read through goes back between requests.
  if (buf_.capacity() > kPiece && buf_.size() < kPiece) buf_.shrink_to_fit();
}

std::optional<uint64_t> RequestBody::length() const {
  if (parser_.chunked()) return std::nullopt;
  return parser_.content_length().value_or(0);
}

bool RequestBody::done() const { return !present_ || (left_ ? *left_ == 0 : parser_.is_done()); }

Result<size_t> RequestBody::read(char* out, size_t n) {
  if (done() || n == 0) return size_t{0};
  if (!continued_) {
    continued_ = true;
    const auto& head = parser_.get();
    if (head.version() >= 11 && EqualFold(head[http::field::expect], "100-continue") &&
        !s_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return Fail(Error("the client went away"));
    }
  }
  return left_ ? readCounted(out, n) : readChunked(out, n);
}

// A body of known length comes straight from the socket (after what the
// head's read took in already): no parser, no copy.
Result<size_t> RequestBody::readCounted(char* out, size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, *left_));
  size_t got = 0;
  if (buf_.size() > 0) {
    got = std::min(n, buf_.size());
    std::memcpy(out, buf_.data().data(), got);
    buf_.consume(got);
  } else {
    boost::system::error_code ec;
    got = s_.Read(out, n, ec);
    if (ec) return Fail(Errorf("reading the request body: {}", ec.message()));
  }
  *left_ -= got;
  taken_ += got;
  return got;
}

Result<size_t> RequestBody::readChunked(char* out, size_t n) {
  // Reads of a piece at a time, not the few hundred bytes Beast would
  // take into a buffer that holds only the head.
  if (buf_.capacity() < kPiece) buf_.reserve(kPiece);
  auto& body = parser_.get().body();
  body.data = out;
  body.size = n;
  body.more = true;
  while (body.size == n && !parser_.is_done()) {
    boost::system::error_code ec;
    http::read_some(s_, buf_, parser_, ec);
    if (ec == http::error::need_buffer) break;
    if (ec) return Fail(Errorf("reading the request body: {}", ec.message()));
  }
  const size_t got = n - body.size;
  body.data = nullptr;
  taken_ += got;
  return got;
}

bool RequestBody::finish() {
  if (done()) return true;
  // A client that waits for "100 Continue" and was answered without it
  // sends no body; the connection cannot be reused safely.
  if (!continued_ && EqualFold(parser_.get()[http::field::expect], "100-continue")) return false;
  std::vector<char> sink(64 * 1024);
  size_t dropped = 0;
  while (!done() && dropped <= kDrainLimit) {
    auto got = read(sink.data(), sink.size());
    if (!got || *got == 0) return false;
    dropped += *got;
  }
  return done();
}

}  // namespace brisel::webproxy
