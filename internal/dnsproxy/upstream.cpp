#include "internal/dnsproxy/upstream.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "internal/base/text.h"
#include "internal/dnsproxy/endpoint.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/udp_async.h"
#include "internal/dnsproxy/upstream_internal.h"

namespace brisel::dnsproxy {

bool Matches(const Packet& query, const Packet& answer) {
  Question q, a;
  const bool bare = ParseNoQuestion(query, &q);
  if ((!bare && !ParseQuestion(query, &q)) || answer.size() < kHeaderSize) return false;
  if (Get16(answer.data()) != q.id || !(answer[2] & 0x80)) return false;
  // An answer must repeat the question: one without it (even a FORMERR)
  // could be anyone's, and the checks of its records need the question.
  // A query without a question is answered without one.
  if (bare) return ParseNoQuestion(answer, &a);
  if (!ParseQuestion(answer, &a)) return false;
  return SameQuestion(a, q);
}

namespace {

class PlainUpstream final : public Upstream {
 public:
  PlainUpstream(std::string addr, Endpoint ep, bool tcp_only, Duration timeout)
      : addr_(std::move(addr)), ep_(std::move(ep)), tcp_only_(tcp_only), timeout_(timeout) {
    if (tcp_only_ || !IsIP(ep_.Host())) return;
    if (auto sa = SockAddr(ep_.Host(), ep_.Port(), &target_.addr_len)) {
      target_.addr = *sa;
      target_.timeout = timeout_;
      datagram_ = true;
    }
  }

  const DatagramTarget* Datagram() const override {
    return datagram_ && !closed_.load(std::memory_order_relaxed) ? &target_ : nullptr;
  }

  // At a fixed address over UDP the exchange waits on no thread (see
  // udp_async.h); a truncated answer is asked again over TCP on the shared
  // threads for exchanges that wait, as that one does wait.
  void ExchangeAsync(Packet query, ExchangeDone done) override {
    if (!Datagram()) return Upstream::ExchangeAsync(std::move(query), std::move(done));
    Packet q = query;
    ExchangeUDPAsync(target_, std::move(query), [self = shared_from_this(), q = std::move(q),
                                                 done = std::move(done)](Result<Packet> r) mutable {
      auto* up = static_cast<PlainUpstream*>(self.get());
      if (r && ((*r)[2] & 0x02) != 0) {
        return RunWaiting([self, up, q = std::move(q), done = std::move(done)] {
          done(up->named(up->overTCP(up->ep_.Host(), q)));
        });
      }
      done(up->named(std::move(r)));
    });
  }

  Result<Packet> Exchange(const Packet& query) override {
    if (closed_) return Fail(Error("upstream closed"));
    auto ips = ep_.IPs();
    if (!ips) return Fail(ips.error());
    std::vector<Error> errs;
    for (const std::string& ip : *ips) {
      auto r = tcp_only_ ? ExchangeTCP(ip, ep_.Port(), query, timeout_)
                         : ExchangeUDP(ip, ep_.Port(), query, timeout_);
      if (r && !tcp_only_ && (((*r)[2] & 0x02) != 0)) r = overTCP(ip, query);
      if (r) return r;
      errs.push_back(Wrapf(r.error(), "exchanging with {}", JoinHostPort(ip, ep_.Port())));
    }
    return Fail(Error::Join(std::move(errs)));
  }
  std::string Address() const override { return addr_; }
  Status Close() override {
    closed_ = true;
    return Ok();
  }

 private:
  // Truncated: the whole answer comes over TCP.
  Result<Packet> overTCP(const std::string& ip, const Packet& query) const {
    return ExchangeTCP(ip, ep_.Port(), query, timeout_);
  }
  Result<Packet> named(Result<Packet> r) const {
    if (!r) return Fail(Wrapf(r.error(), "exchanging with {}", JoinHostPort(ep_.Host(), ep_.Port())));
    return r;
  }

  std::string addr_;
  Endpoint ep_;
  bool tcp_only_;
  Duration timeout_;
  DatagramTarget target_;
  bool datagram_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace

UpstreamPtr NewPlainUpstream(std::string addr, Endpoint ep, bool tcp_only, Duration timeout) {
  return std::make_shared<PlainUpstream>(std::move(addr), std::move(ep), tcp_only, timeout);
}

Result<UpstreamPtr> AddressToUpstream(const std::string& raw, const UpstreamOptions& opts) {
  std::string addr(TrimSpace(raw));
  auto unsupported = [&] { return Fail(Errorf("unsupported upstream address {}", Quote(addr))); };
  std::string_view rest = addr;
  std::string scheme;
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    scheme = ToLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  if (scheme == "https") {
    size_t slash = rest.find('/');
    std::string_view hostport = rest.substr(0, slash);
    auto hp = SplitHostPort(hostport, 443);
    if (!hp) return Fail(Wrapf(hp.error(), "parsing {}", Quote(addr)));
    return NewDoHUpstream(addr, addr, Endpoint(hp->host, hp->port, opts.bootstrap), opts);
  }
  if (!scheme.empty() && scheme != "udp" && scheme != "tcp" && scheme != "tls") return unsupported();
  if (rest.find('/') != std::string_view::npos) return unsupported();
  auto hp = SplitHostPort(rest, scheme == "tls" ? 853 : 53);
  if (!hp) return Fail(Wrapf(hp.error(), "parsing {}", Quote(addr)));
  Endpoint ep(hp->host, hp->port, opts.bootstrap);
  if (scheme == "tls") return NewDoTUpstream(addr, std::move(ep), opts);
  if (!IsIP(hp->host) && !opts.bootstrap) {
    return Fail(Errorf("upstream {} names a host but there is no bootstrap resolver", Quote(addr)));
  }
  return NewPlainUpstream(addr, std::move(ep), scheme == "tcp", opts.timeout);
}

const std::vector<UpstreamPtr>& UpstreamConfig::For(std::string_view name) const {
  if (domain_reserved.empty() && specified_domain.empty()) return upstreams;
  // Walk from the full name up to its parents; the longest match wins.
  std::string_view n = name;
  for (;;) {
    for (const auto* m : {&domain_reserved, &specified_domain}) {
      if (auto it = m->find(std::string(n)); it != m->end()) {
        return it->second.empty() ? upstreams : it->second;
      }
    }
    size_t dot = n.find('.');
    if (dot == std::string_view::npos) return upstreams;
    n.remove_prefix(dot + 1);
  }
}

Status UpstreamConfig::Close() {
  std::vector<Error> errs;
  auto close_all = [&](const std::vector<UpstreamPtr>& ups) {
    for (const auto& u : ups) {
      if (auto st = u->Close(); !st) errs.push_back(st.error());
    }
  };
  close_all(upstreams);
  for (const auto* m : {&domain_reserved, &specified_domain}) {
    for (const auto& [d, ups] : *m) close_all(ups);
  }
  return JoinStatus(std::move(errs));
}

Result<std::shared_ptr<UpstreamConfig>> ParseUpstreamsConfig(const std::vector<std::string>& lines,
                                                             const UpstreamOptions& opts) {
  auto cfg = std::make_shared<UpstreamConfig>();
  for (const std::string& raw : lines) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (!HasPrefix(line, "[/")) {
      auto u = AddressToUpstream(std::string(line), opts);
      if (!u) return Fail(u.error());
      cfg->upstreams.push_back(*u);
      continue;
    }
    size_t close = line.find("/]");
    if (close == std::string_view::npos) {
      return Fail(Errorf("bad domain-specific upstream {}", Quote(line)));
    }
    std::vector<std::string> domains = Split(line.substr(2, close - 2), "/");
    std::string_view addr = TrimSpace(line.substr(close + 2));
    std::vector<UpstreamPtr> ups;
    if (addr != "#") {
      auto u = AddressToUpstream(std::string(addr), opts);
      if (!u) return Fail(u.error());
      ups.push_back(*u);
    }
    for (std::string d : domains) {
      d = ToLower(TrimSpace(d));
      while (!d.empty() && d.back() == '.') d.pop_back();
      if (d.empty()) continue;
      auto& target = HasPrefix(d, "*.") ? cfg->specified_domain : cfg->domain_reserved;
      if (HasPrefix(d, "*.")) d.erase(0, 2);
      auto& list = target[d];
      list.insert(list.end(), ups.begin(), ups.end());
    }
  }
  return cfg;
}

namespace {

bool GoodAnswer(const Packet& p) { return p.size() >= kHeaderSize && (p[3] & 0x0F) != rcode::ServFail; }

}  // namespace

Result<Answer> ExchangeParallel(const std::vector<UpstreamPtr>& ups, const Packet& query) {
  if (ups.empty()) return Fail(Error("no upstreams"));
  if (ups.size() == 1) {
    auto r = ups[0]->Exchange(query);
    if (!r) return Fail(r.error());
    return Answer{std::move(*r), ups[0]};
  }
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> best;
    std::optional<Answer> servfail;
    std::vector<Error> errs;
    size_t done = 0;
  };
  auto sh = std::make_shared<Shared>();
  for (const UpstreamPtr& u : ups) {
    std::thread([sh, u, query] {
      auto r = u->Exchange(query);
      std::lock_guard lock(sh->mu);
      if (r && GoodAnswer(*r)) {
        if (!sh->best) sh->best = Answer{std::move(*r), u};
      } else if (r) {
        if (!sh->servfail) sh->servfail = Answer{std::move(*r), u};
      } else {
        sh->errs.push_back(r.error());
      }
      sh->done++;
      sh->cv.notify_all();
    }).detach();
  }
  std::unique_lock lock(sh->mu);
  sh->cv.wait(lock, [&] { return sh->best || sh->done == ups.size(); });
  if (sh->best) return *sh->best;
  if (sh->servfail) return *sh->servfail;
  return Fail(Error::Join(sh->errs));
}

void RunWaiting(std::function<void()> work) {
  // Made on first use and never destroyed: exchanges may still be running
  // on it while the process exits.
  static auto* pool = new boost::asio::thread_pool(16);
  boost::asio::post(*pool, std::move(work));
}

void Upstream::ExchangeAsync(Packet query, ExchangeDone done) {
  // Kept alive by the exchange when it is shared (as every upstream made
  // here is), so a configuration dropped meanwhile cannot free it.
  RunWaiting([self = weak_from_this().lock(), raw = this, q = std::move(query), done = std::move(done)] {
    done(raw->Exchange(q));
  });
}

void Upstream::ContinueAsync(Packet, Error err, ExchangeDone done) { done(Fail(std::move(err))); }

void ExchangeParallelAsync(const std::vector<UpstreamPtr>& ups, Packet query,
                           std::function<void(Result<Answer>)> done) {
  if (ups.empty()) return done(Fail(Error("no upstreams")));
  struct Shared {
    std::mutex mu;
    std::optional<Answer> servfail;
    std::vector<Error> errs;
    size_t left;
    bool told = false;
    std::function<void(Result<Answer>)> done;
  };
  auto sh = std::make_shared<Shared>();
  sh->left = ups.size();
  sh->done = std::move(done);
  for (const UpstreamPtr& u : ups) {
    u->ExchangeAsync(query, [sh, u](Result<Packet> r) {
      std::unique_lock lock(sh->mu);
      sh->left--;
      if (sh->told) return;
      if (r && GoodAnswer(*r)) {
        sh->told = true;
        lock.unlock();
        return sh->done(Answer{std::move(*r), u});
      }
      if (r && !sh->servfail) sh->servfail = Answer{std::move(*r), u};
      if (!r) sh->errs.push_back(r.error());
      if (sh->left > 0) return;
      sh->told = true;
      lock.unlock();
      if (sh->servfail) return sh->done(std::move(*sh->servfail));
      sh->done(Fail(Error::Join(std::move(sh->errs))));
    });
  }
}

// ---- bootstrap resolvers ----

namespace {

class BootstrapResolver final : public HostResolver {
 public:
  BootstrapResolver(std::string ip, uint16_t port, Duration timeout)
      : ip_(std::move(ip)), port_(port), timeout_(timeout) {}

  Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    std::vector<std::string> out;
    std::vector<Error> errs;
    for (uint16_t type : {qtype::A, qtype::AAAA}) {
      Packet q = BuildQuery(host, type, RandomID());
      auto r = ExchangeUDP(ip_, port_, q, timeout_);
      if (r && ((*r)[2] & 0x02)) r = ExchangeTCP(ip_, port_, q, timeout_);
      if (!r) {
        errs.push_back(r.error());
        continue;
      }
      Collect(*r, type, &out);
    }
    if (out.empty()) {
      if (!errs.empty()) return Fail(Error::Join(std::move(errs)));
      return Fail(Errorf("no addresses for {}", Quote(host)));
    }
    return out;
  }

 private:
  static void Collect(const Packet& msg, uint16_t type, std::vector<std::string>* out) {
    Question q;
    if (!ParseQuestion(msg, &q)) return;
    ForEachRecord(std::span<const uint8_t>(msg), q, [&](const Record& r) {
      if (r.section != 1 || r.type != type) return true;
      char buf[INET6_ADDRSTRLEN];
      int af = type == qtype::A ? AF_INET : AF_INET6;
      size_t want = type == qtype::A ? 4 : 16;
      if (r.rdlength == want && inet_ntop(af, &msg[r.rdata_off], buf, sizeof buf)) {
        out->emplace_back(buf);
      }
      return true;
    });
  }

  std::string ip_;
  uint16_t port_;
  Duration timeout_;
};

class CachingResolver final : public HostResolver {
 public:
  explicit CachingResolver(std::shared_ptr<HostResolver> inner) : inner_(std::move(inner)) {}
  Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      if (auto it = cache_.find(host); it != cache_.end() && it->second.expires > now) {
        return it->second.ips;
      }
    }
    auto r = inner_->LookupHost(host);
    if (r) {
      std::lock_guard lock(mu_);
      cache_[host] = {*r, now + std::chrono::minutes(10)};
    }
    return r;
  }

 private:
  struct Entry {
    std::vector<std::string> ips;
    std::chrono::steady_clock::time_point expires;
  };
  std::shared_ptr<HostResolver> inner_;
  std::mutex mu_;
  std::map<std::string, Entry> cache_;
};

class ParallelResolver final : public HostResolver {
 public:
  explicit ParallelResolver(std::vector<std::shared_ptr<HostResolver>> all) : all_(std::move(all)) {}
  Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    if (all_.size() == 1) return all_[0]->LookupHost(host);
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<std::vector<std::string>> ips;
      std::vector<Error> errs;
      size_t done = 0;
    };
    auto sh = std::make_shared<Shared>();
    for (const auto& r : all_) {
      std::thread([sh, r, host] {
        auto got = r->LookupHost(host);
        std::lock_guard lock(sh->mu);
        if (got && !sh->ips) sh->ips = *got;
        if (!got) sh->errs.push_back(got.error());
        sh->done++;
        sh->cv.notify_all();
      }).detach();
    }
    std::unique_lock lock(sh->mu);
    sh->cv.wait(lock, [&] { return sh->ips || sh->done == all_.size(); });
    if (sh->ips) return *sh->ips;
    if (sh->errs.empty()) return Fail(Error("no bootstrap resolvers"));
    return Fail(Error::Join(sh->errs));
  }

 private:
  std::vector<std::shared_ptr<HostResolver>> all_;
};

}  // namespace

Result<std::shared_ptr<HostResolver>> NewBootstrapResolver(const std::string& addr, Duration timeout) {
  auto hp = SplitHostPort(addr, 53);
  if (!hp || !IsIP(hp->host)) return Fail(Errorf("invalid bootstrap address {}", Quote(addr)));
  return std::shared_ptr<HostResolver>(std::make_shared<BootstrapResolver>(hp->host, hp->port, timeout));
}

std::shared_ptr<HostResolver> NewCachingResolver(std::shared_ptr<HostResolver> inner) {
  return std::make_shared<CachingResolver>(std::move(inner));
}

std::shared_ptr<HostResolver> NewParallelResolver(std::vector<std::shared_ptr<HostResolver>> all) {
  return std::make_shared<ParallelResolver>(std::move(all));
}

}  // namespace brisel::dnsproxy
