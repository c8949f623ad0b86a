// DNS-over-TLS upstream: one persistent TLS connection, pipelined (many
// queries in flight, matched by message ID), reconnected when the server
// closes it. All socket work runs on the upstream's own I/O thread.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/text.h"
#include "internal/dnsproxy/endpoint.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/upstream_internal.h"

namespace brisel::dnsproxy {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Packet> answer;
  std::optional<Error> err;

  void Finish(std::optional<Packet> a, std::optional<Error> e) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    answer = std::move(a);
    err = std::move(e);
    cv.notify_all();
  }
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(asio::io_context& io, ssl::context& ctx) : io_(io), stream_(io, ctx) {}

  // Connects and completes the handshake, verifying the certificate for
  // host (a name or an IP literal).
  Status Open(const std::vector<std::string>& ips, uint16_t port, const std::string& host,
              Duration timeout) {
    SSL* s = stream_.native_handle();
    if (IsIP(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str());
    } else {
      SSL_set_tlsext_host_name(s, host.c_str());
      SSL_set1_host(s, host.c_str());
    }
    stream_.set_verify_mode(ssl::verify_peer);
    std::vector<tcp::endpoint> eps;
    for (const auto& ip : ips) {
      boost::system::error_code ec;
      auto addr = asio::ip::make_address(ip, ec);
      if (!ec) eps.emplace_back(addr, port);
    }
    if (eps.empty()) return Fail(Error("no usable addresses"));
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto fut = done->get_future();
    auto self = shared_from_this();
    asio::post(io_, [self, eps, done] {
      asio::async_connect(self->stream_.lowest_layer(), eps,
                          [self, done](boost::system::error_code ec, const tcp::endpoint&) {
                            if (ec) return done->set_value(ec);
                            self->stream_.lowest_layer().set_option(tcp::no_delay(true));
                            self->stream_.async_handshake(
                                ssl::stream_base::client,
                                [done](boost::system::error_code ec2) { done->set_value(ec2); });
                          });
    });
    if (fut.wait_for(timeout.Std()) != std::future_status::ready) {
      Shutdown();
      fut.wait();
      return Fail(Error("i/o timeout during the TLS handshake"));
    }
    if (auto ec = fut.get()) {
      Shutdown();
      return Fail(Error(ec.category() == asio::error::get_ssl_category()
                            ? "tls handshake: " + ec.message()
                            : "connecting: " + ec.message()));
    }
    asio::post(io_, [self] { self->ReadHeader(); });
    return Ok();
  }

  bool Dead() {
    std::lock_guard lock(mu_);
    return dead_;
  }

  // Sends one query and waits for its answer. A connection failure is
  // marked retryable so the caller can try a fresh connection.
  Result<Packet> Exchange(const Packet& query, Duration timeout, bool* retryable) {
    auto p = std::make_shared<Pending>();
    auto buf = std::make_shared<Packet>(2 + query.size());
    uint16_t id;
    {
      std::lock_guard lock(mu_);
      if (dead_) {
        *retryable = true;
        return Fail(Error("connection closed"));
      }
      do id = next_id_++;
      while (pending_.count(id));
      pending_[id] = p;
    }
    Put16(buf->data(), static_cast<uint16_t>(query.size()));
    std::copy(query.begin(), query.end(), buf->begin() + 2);
    Put16(buf->data() + 2, id);
    auto self = shared_from_this();
    asio::post(io_, [self, buf] {
      self->writeq_.push_back(buf);
      if (self->writeq_.size() == 1) self->WriteNext();
    });
    std::unique_lock lock(p->mu);
    if (!p->cv.wait_for(lock, timeout.Std(), [&] { return p->done; })) {
      lock.unlock();
      std::lock_guard l2(mu_);
      pending_.erase(id);
      return Fail(Error("i/o timeout"));
    }
    if (p->err) {
      *retryable = true;
      return Fail(*p->err);
    }
    Packet answer = std::move(*p->answer);
    Put16(answer.data(), Get16(query.data()));
    // The ID only finds the waiting query; the answer must repeat its question.
    if (!Matches(query, answer)) return Fail(Error("answer does not match the query"));
    return answer;
  }

  void Shutdown() {
    auto self = shared_from_this();
    asio::post(io_, [self] {
      boost::system::error_code ec;
      self->stream_.lowest_layer().close(ec);
    });
  }

 private:
  void WriteNext() {
    auto self = shared_from_this();
    auto buf = writeq_.front();
    asio::async_write(stream_, asio::buffer(*buf), [self](boost::system::error_code ec, size_t) {
      self->writeq_.pop_front();
      if (ec) return self->FailAll(Error("writing: " + ec.message()));
      if (!self->writeq_.empty()) self->WriteNext();
    });
  }

  void ReadHeader() {
    auto self = shared_from_this();
    asio::async_read(stream_, asio::buffer(lenbuf_), [self](boost::system::error_code ec, size_t) {
      if (ec) return self->FailAll(Error("reading: " + ec.message()));
      self->body_.resize(Get16(self->lenbuf_));
      self->ReadBody();
    });
  }

  void ReadBody() {
    auto self = shared_from_this();
    asio::async_read(stream_, asio::buffer(body_), [self](boost::system::error_code ec, size_t) {
      if (ec) return self->FailAll(Error("reading: " + ec.message()));
      if (self->body_.size() >= kHeaderSize) {
        std::shared_ptr<Pending> p;
        {
          std::lock_guard lock(self->mu_);
          auto it = self->pending_.find(Get16(self->body_.data()));
          if (it != self->pending_.end()) {
            p = it->second;
            self->pending_.erase(it);
          }
        }
        if (p) p->Finish(self->body_, std::nullopt);
      }
      self->ReadHeader();
    });
  }

  void FailAll(const Error& err) {
    std::map<uint16_t, std::shared_ptr<Pending>> pending;
    {
      std::lock_guard lock(mu_);
      dead_ = true;
      pending.swap(pending_);
    }
    for (auto& [id, p] : pending) p->Finish(std::nullopt, err);
    boost::system::error_code ec;
    stream_.lowest_layer().close(ec);
  }

  asio::io_context& io_;
  ssl::stream<tcp::socket> stream_;
  std::deque<std::shared_ptr<Packet>> writeq_;  // I/O thread only
  uint8_t lenbuf_[2] = {0, 0};
  Packet body_;
  std::mutex mu_;
  bool dead_ = false;
  uint16_t next_id_ = 1;
  std::map<uint16_t, std::shared_ptr<Pending>> pending_;
};

class DoTUpstream final : public Upstream {
 public:
  DoTUpstream(std::string addr, Endpoint ep, const UpstreamOptions& opts)
      : addr_(std::move(addr)), ep_(std::move(ep)), timeout_(opts.timeout),
        ctx_(ssl::context::tls_client), work_(asio::make_work_guard(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DoTUpstream() override { (void)Close(); }

  Status Init(const std::string& ca_file) {
    boost::system::error_code ec;
    ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    if (!ca_file.empty()) {
      ctx_.load_verify_file(ca_file, ec);
    } else {
      ctx_.set_default_verify_paths(ec);
    }
    if (ec) return Fail(Errorf("loading trusted certificates: {}", ec.message()));
    return Ok();
  }

  Result<Packet> Exchange(const Packet& query) override {
    for (int attempt = 0; attempt < 2; attempt++) {
      auto conn = Connection();
      if (!conn) return Fail(conn.error());
      bool retryable = false;
      auto r = (*conn)->Exchange(query, timeout_, &retryable);
      if (r || !retryable) return r;
      // The server closed a reused connection: try once on a fresh one.
    }
    return Fail(Error("connection closed"));
  }

  std::string Address() const override { return addr_; }

  Status Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return Ok();
    closed_ = true;
    if (conn_) conn_->Shutdown();
    conn_.reset();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    return Ok();
  }

 private:
  Result<std::shared_ptr<Conn>> Connection() {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(Error("upstream closed"));
    if (conn_ && !conn_->Dead()) return conn_;
    auto ips = ep_.IPs();
    if (!ips) return Fail(ips.error());
    auto c = std::make_shared<Conn>(io_, ctx_);
    if (auto st = c->Open(*ips, ep_.Port(), ep_.Host(), timeout_); !st) {
      return Fail(Wrapf(st.error(), "connecting to {}", addr_));
    }
    conn_ = c;
    return c;
  }

  std::string addr_;
  Endpoint ep_;
  Duration timeout_;
  asio::io_context io_;
  ssl::context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::mutex mu_;  // guards conn_ and closed_; held while connecting
  std::shared_ptr<Conn> conn_;
  bool closed_ = false;
};

}  // namespace

Result<UpstreamPtr> NewDoTUpstream(std::string addr, Endpoint ep, const UpstreamOptions& opts) {
  auto u = std::make_shared<DoTUpstream>(std::move(addr), std::move(ep), opts);
  if (auto st = u->Init(opts.ca_file); !st) return Fail(st.error());
  return UpstreamPtr(u);
}

}  // namespace brisel::dnsproxy
