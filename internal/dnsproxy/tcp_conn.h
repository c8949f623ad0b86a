// One TCP client connection of the proxy, and how connections are admitted.
// Thread safety: a connection's state lives on its strand; the atomics are
// read by the accepting thread.
#pragma once

#include "internal/dnsproxy/proxy_impl.h"
#include "internal/dnsproxy/serve_loop.h"

namespace brisel::dnsproxy {

// A TCP client connection: reads length-prefixed queries one after another
// (pipelining, at most kMaxPendingPerConn at a time), serves each on a
// serving loop and writes answers in the order they finish, through a write
// queue. Everything but the atomics runs on the connection's strand.
struct TCPConn : std::enable_shared_from_this<TCPConn> {
  using Clock = std::chrono::steady_clock;
  TCPConn(Proxy::Impl* p, tcp::socket s)
      : impl(p), sock(std::move(s)), strand(asio::make_strand(p->io)), timer(p->io) {
    Touch();
  }

  void Start(std::chrono::nanoseconds first_query) {
    boost::system::error_code ec;
    auto ep = sock.remote_endpoint(ec);
    if (!ec) client_ip = ep.address().to_string();
    ArmTimer(first_query);
    ReadLength();
  }

  void Touch() { last_active.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

  // Closes the connection when nothing completes a query in time.
  void ArmTimer(std::chrono::nanoseconds d) {
    timer.expires_after(d);
    auto self = shared_from_this();
    timer.async_wait(asio::bind_executor(strand, [self](boost::system::error_code ec) {
      if (!ec) self->Close();
    }));
  }

  void ReadLength() {
    reading = true;
    auto self = shared_from_this();
    asio::async_read(sock, asio::buffer(lenbuf),
                     asio::bind_executor(strand, [self](boost::system::error_code ec, size_t) {
                       self->reading = false;
                       // A client that has said it sends no more (its write
                       // side shut between messages, or inside a length)
                       // still gets the answers to what it sent; the
                       // connection closes after them.
                       if (ec && ec != asio::error::eof) return self->Close();
                       if (ec || self->closing) {
                         self->closing = true;
                         return self->Resume();
                       }
                       const uint16_t len = Get16(self->lenbuf);
                       // Shorter than a header: malformed, so nothing more
                       // is read; the queries before it are still answered.
                       if (len < kHeaderSize) {
                         self->closing = true;
                         return self->Resume();
                       }
                       self->reading = true;
                       self->ReadBody(self->impl->pool.Get(), len);
                     }));
  }

  void ReadBody(std::unique_ptr<Job> ctx, size_t want) {
    const size_t have = ctx->req.size();
    const size_t chunk = std::min(want - have, kReadChunk);
    ctx->req.resize(have + chunk);
    auto* raw = ctx.release();
    auto self = shared_from_this();
    asio::async_read(sock, asio::buffer(raw->req.data() + have, chunk),
                     asio::bind_executor(strand, [self, raw, want](boost::system::error_code ec, size_t) {
                       std::unique_ptr<Job> ctx(raw);
                       if (ec || self->closing) {
                         self->reading = false;
                         self->impl->pool.Put(std::move(ctx));
                         // The stream ended inside a message (the client
                         // shut its write side, or a malformed query was
                         // met meanwhile): the part read is dropped, but
                         // every whole query before it is answered first.
                         if (ec && ec != asio::error::eof) return self->Close();
                         self->closing = true;
                         return self->Resume();
                       }
                       if (ctx->req.size() < want) return self->ReadBody(std::move(ctx), want);
                       self->reading = false;
                       self->Touch();
                       self->Dispatch(std::move(ctx));
                     }));
  }

  void Dispatch(std::unique_ptr<Job> ctx) {
    ctx->proto = Proto::TCP;
    ctx->client_ip = client_ip;
    pending.fetch_add(1, std::memory_order_relaxed);
    ArmTimer(impl->idle);
    // Served on a serving loop, which posts the answer back to the strand.
    ctx->conn = shared_from_this();
    const uint32_t n = impl->next_loop.fetch_add(1, std::memory_order_relaxed);
    impl->loops[n % impl->loops.size()]->Post(ctx.release());
    Resume();
  }

  // One query served: its answer (if any) joins the write queue; a
  // malformed message ends the connection once the answers are out.
  void Finished(const std::shared_ptr<Packet>& out, bool bad) {
    if (bad) closing = true;
    if (!out) {
      pending.fetch_sub(1, std::memory_order_relaxed);
      return Resume();
    }
    writeq.push_back(out);
    if (writeq.size() == 1) WriteNext();
  }

  void WriteNext() {
    auto self = shared_from_this();
    asio::async_write(sock, asio::buffer(*writeq.front()),
                      asio::bind_executor(strand, [self](boost::system::error_code ec, size_t) {
                        self->writeq.pop_front();
                        self->pending.fetch_sub(1, std::memory_order_relaxed);
                        self->Touch();
                        if (ec) return self->Close();
                        if (!self->writeq.empty()) return self->WriteNext();
                        self->Resume();
                      }));
  }

  // Reads the next query when the connection has room for it. A closing
  // connection ends once every query read has been answered (or dropped).
  void Resume() {
    if (closed) return;
    if (closing) {
      if (writeq.empty() && pending.load(std::memory_order_relaxed) == 0) Close();
      return;
    }
    if (!reading && pending.load(std::memory_order_relaxed) < kMaxPendingPerConn) ReadLength();
  }

  void Close() {
    closed = true;
    evicted.store(true, std::memory_order_relaxed);
    boost::system::error_code ec;
    timer.cancel();
    sock.close(ec);
  }

  Proxy::Impl* impl;
  tcp::socket sock;
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  uint8_t lenbuf[2] = {0, 0};
  std::deque<std::shared_ptr<Packet>> writeq;
  std::string client_ip;
  bool reading = false, closing = false, closed = false;
  // Read by the accepting thread when it must make room.
  std::atomic<int> pending{0};
  std::atomic<int64_t> last_active{0};
  std::atomic<bool> evicted{false};  // closed, or about to be
};

}  // namespace brisel::dnsproxy
