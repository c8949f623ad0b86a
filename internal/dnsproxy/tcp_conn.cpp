// Admitting TCP connections: the cap, the eviction of the connection idle
// longest and the wait for a first query.
#include "internal/dnsproxy/tcp_conn.h"

namespace brisel::dnsproxy {

// Registers a new connection. At the cap the connection idle longest (no
// query in flight) is closed to make room, as unbound does; when every one
// is busy the new connection is refused. Sets the wait for its first query.
bool Proxy::Impl::Admit(const std::shared_ptr<TCPConn>& conn, std::chrono::nanoseconds* first) {
  std::lock_guard lock(conns_mu);
  std::erase_if(conns, [](const auto& w) {
    auto c = w.lock();
    return !c || c->evicted.load(std::memory_order_relaxed);
  });
  if (static_cast<int>(conns.size()) >= max_conns) {
    std::shared_ptr<TCPConn> oldest;
    for (const auto& w : conns) {
      auto c = w.lock();
      if (!c || c->pending.load(std::memory_order_relaxed) > 0) continue;
      if (!oldest || c->last_active.load(std::memory_order_relaxed) <
                         oldest->last_active.load(std::memory_order_relaxed)) {
        oldest = c;
      }
    }
    if (!oldest) return false;
    oldest->evicted.store(true, std::memory_order_relaxed);
    asio::post(oldest->strand, [oldest] { oldest->Close(); });
    std::erase_if(conns, [&](const auto& w) { return w.lock() == oldest; });
  }
  conns.push_back(conn);
  const int used = static_cast<int>(conns.size() * 100 / static_cast<size_t>(max_conns));
  auto wait = first_query;
  if (used > 80) {
    wait = {};
  } else if (used > 65) {
    wait /= 500;
  } else if (used > 50) {
    wait /= 100;
  }
  *first = std::max<std::chrono::nanoseconds>(wait, std::min<std::chrono::nanoseconds>(first_query, kTCPFirstQueryFloor));
  return true;
}

void Proxy::Impl::Accept(tcp::acceptor* acc) {
  acc->async_accept([this, acc](boost::system::error_code ec, tcp::socket s) {
    if (ec) {
      if (ec == asio::error::operation_aborted || stopping) return;
      return Accept(acc);
    }
    auto conn = std::make_shared<TCPConn>(this, std::move(s));
    std::chrono::nanoseconds first{};
    if (Admit(conn, &first)) {
      asio::dispatch(conn->strand, [conn, first] { conn->Start(first); });
    } else {
      boost::system::error_code ignored;
      conn->sock.close(ignored);
    }
    Accept(acc);
  });
}

}  // namespace brisel::dnsproxy
