// A blocking byte stream over one socket, plain or TLS, shaped for
// Boost.Beast's synchronous reads and writes; bytes already read from the
// socket by someone else (behind a CONNECT request) come first. Relay moves
// bytes both ways between two streams until either ends.
// Thread safety: one thread uses a stream at a time; Shutdown may be called
// from any thread to wake it.
#pragma once

#include <openssl/types.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/file.h"

namespace brisel::webproxy {

class RequestBody;

class Stream {
 public:
  explicit Stream(UniqueFd fd, std::string prefix = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_.get(); }
  SSL* ssl() const { return ssl_; }
  // Makes this stream TLS: ssl is owned from here on and reads the prefix
  // first. Callers run the handshake themselves.
  void AttachTLS(SSL* ssl);
  // Receive time-out; zero: none.
  void SetReadTimeout(int seconds);
  // Reads fail as timed out once this moment has passed, however the bytes
  // trickle in; none: no deadline.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }
  bool HasDeadline() const { return deadline_.has_value(); }
  // Waits until the socket has bytes (or has ended); false when the
  // deadline passes first.
  bool AwaitReadable() const;
  // Wakes any blocked read or write (the fd stays open until destruction).
  void Shutdown();

  size_t Read(void* p, size_t n, boost::system::error_code& ec);
  size_t Write(const void* p, size_t n, boost::system::error_code& ec);
  bool WriteAll(std::string_view data);
  // Bytes readable without touching the socket (prefix or TLS records).
  bool Pending() const;

  template <class MB>
  size_t read_some(const MB& buffers, boost::system::error_code& ec) {
    auto b = *boost::asio::buffer_sequence_begin(buffers);
    return Read(b.data(), b.size(), ec);
  }
  template <class MB>
  size_t read_some(const MB& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class CB>
  size_t write_some(const CB& buffers, boost::system::error_code& ec) {
    auto b = *boost::asio::buffer_sequence_begin(buffers);
    return Write(b.data(), b.size(), ec);
  }
  template <class CB>
  size_t write_some(const CB& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::string prefix_;  // bytes read before this stream took the socket over
  // The body of the request being served on this client stream, read as
  // the upstream takes it; null when none is being served.
  RequestBody* body = nullptr;

 private:
  UniqueFd fd_;
  SSL* ssl_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Copies both ways until either side ends or fails; a and b may carry
// already-read bytes in front (from_a, from_b) that go first.
void Relay(Stream& a, Stream& b, std::string_view from_a = {}, std::string_view from_b = {});

// The socket address of an IPv4 or IPv6 address text and a port.
[[nodiscard]] Result<sockaddr_storage> SockAddr(const std::string& addr, uint16_t port, socklen_t* len);
// Whether an address reaches this computer itself: a loopback address
// (127.0.0.0/8, ::1), an unspecified one (0.0.0.0/8, ::), or either
// written as an IPv4-mapped or IPv4-compatible IPv6 address. The text form
// is false for what is not an address.
bool ThisComputer(const sockaddr* a);
bool ThisComputer(const std::string& addr);

// Connects to addr:port with a time-out; errors carry the cause.
[[nodiscard]] Result<UniqueFd> Dial(const std::string& addr, uint16_t port, int timeout_seconds);

}  // namespace brisel::webproxy
