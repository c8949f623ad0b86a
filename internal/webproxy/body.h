// Reading a client's requests: the head within a time limit and a size
// limit (answered 431 or 400 when it breaks them, or when its framing is
// not one this proxy can pass on safely), and the body streamed as the
// upstream takes it, so that an upload of any size holds one piece in
// memory at a time.
// Thread safety: a reader and its body belong to the connection's thread.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/base/error.h"
#include "internal/webproxy/stream.h"

namespace brisel::webproxy {

using BodyParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// What became of reading a request's head.
enum class HeadRead {
  kRead,      // a head that can be served
  kAnswered,  // a bad head, answered and to be closed
  kEnded,     // the client went away, was too slow, or sent nothing more
};

// Reads the next request head from s into parser. The whole head must
// arrive before the stream's deadline (set by the caller); one over 64 KiB
// is answered 431, a malformed one or one with transfer codings other than
// chunked alone 400.
HeadRead ReadHead(Stream& s, boost::beast::flat_buffer& buf, BodyParser& parser);

// The body behind a head just read, read on demand.
class RequestBody {
 public:
  RequestBody(Stream& s, boost::beast::flat_buffer& buf, BodyParser& parser);
  ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  // Whether the request has a body at all.
  bool present() const { return present_; }
  // The body's length when its head gave one; none for a chunked body.
  std::optional<uint64_t> length() const;
  // Up to n bytes of the body (decoded from chunks), 0 at its end; an
  // error when the client failed or broke the framing. A client waiting
  // for "100 Continue" is told to go on at the first read.
  [[nodiscard]] Result<size_t> read(char* out, size_t n);
  // Bytes handed out so far.
  uint64_t taken() const { return taken_; }
  // Whether all of the body has been read.
  bool done() const;
  // Reads and drops what is left (at most 256 KiB), so that the
  // connection can carry another request; false when it cannot.
  bool finish();

 private:
  Stream& s_;
  boost::beast::flat_buffer& buf_;
  BodyParser& parser_;
  Result<size_t> readCounted(char* out, size_t n);
  Result<size_t> readChunked(char* out, size_t n);

  bool present_ = false;
  bool continued_ = false;
  std::optional<uint64_t> left_;  // bytes still to come of a body of known length
  uint64_t taken_ = 0;
};

}  // namespace brisel::webproxy
