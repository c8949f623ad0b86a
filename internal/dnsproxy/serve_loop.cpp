// The serving loop: sockets, the round of events, receiving queries and
// sending answers in batches. Resolving is in serve_forward.cpp.
#include "internal/dnsproxy/serve_loop.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "internal/base/contain.h"
#include "internal/base/log.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/tcp_conn.h"

namespace brisel::dnsproxy {

// The client address as text, into out (no allocation once out has grown).
// A loop's clients are few (the machine's own programs), so the text is
// written out only when the address differs from the last one.
void ServeLoop::PeerText(const sockaddr_storage& a, std::string* out) {
  const void* raw = nullptr;
  const size_t len = PeerBytes(a, &raw);
  LastPeer& l = last_peer_;
  if (l.family != a.ss_family || std::memcmp(l.addr, raw, len) != 0) {
    char ip[INET6_ADDRSTRLEN];
    l.family = a.ss_family;
    std::memcpy(l.addr, raw, len);
    if (inet_ntop(a.ss_family, raw, ip, sizeof ip)) {
      l.text.assign(ip);
    } else {
      l.text.clear();
    }
  }
  out->assign(l.text);
}

ServeLoop::ServeLoop(Proxy::Impl& impl)
    : impl_(impl), rng_(std::random_device{}() | 1), inbox_(std::make_shared<Inbox>()) {
  exchanges_.resize(PendingTable::kMaxLive);
  for (uint32_t i = PendingTable::kMaxLive; i-- > 0;) free_exchanges_.push_back(i);
  rbuf_.resize(static_cast<size_t>(kBatch) * kHeadRoom);
  rtail_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBatch) * kTailRoom);
  rmsg_.resize(kBatch);
  riov_.resize(2 * kBatch);
  raddr_.resize(kBatch);
  inbox_->jobs.reserve(64);
  inbox_taken_.reserve(64);
}

ServeLoop::~ServeLoop() {
  {
    std::lock_guard lock(inbox_->mu);
    inbox_->closed = true;
    inbox_->wake_fd = -1;
  }
  // Pooled (TCP) contexts left behind by an abandoned shutdown are ours to
  // free now; the loop's own are in jobs_. One still out with an exchange
  // is left to it (its callback finds the inbox closed).
  auto drop = [](Job* j) {
    if (j && j->pooled) delete j;
  };
  for (Job* j : inbox_->jobs) drop(j);
  for (const Exchange& e : exchanges_) drop(e.job);
  DropWaiting();
}

Status ServeLoop::Open(const std::vector<ListenAddr>& addrs, std::vector<ListenAddr>* bound) {
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (epoll_.get() < 0 || wake_.get() < 0) return Fail(FromErrno("creating the serving loop", errno));
  inbox_->wake_fd = wake_.get();
  epoll_event ev{EPOLLIN, {.u64 = Tag(kWake, 0)}};
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
  for (size_t i = 0; i < addrs.size(); i++) {
    const ListenAddr& a = addrs[i];
    const uint16_t port = i < bound->size() ? (*bound)[i].port : a.port;
    auto fail = [&](const char* what) {
      return Fail(Wrapf(FromErrno(what, errno), "listening on udp {}", a.String()));
    };
    socklen_t len = 0;
    auto sa = SockAddr(a.ip, port, &len);
    if (!sa) return Fail(Wrapf(sa.error(), "listening on udp {}", a.String()));
    UniqueFd fd(::socket(sa->ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail("socket");
    const int one = 1;
    // The first loop's socket is bound alone, so it never joins a group
    // another process made on the port (nor does a free port the kernel
    // picks for it); only then is the port opened to this proxy's other
    // loops.
    const bool first = i >= bound->size();
    if (!first) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // A burst of queries waits in the socket while the loop finishes its
    // round; the system's default room (about 200 KB) holds few hundred.
    // The kernel caps the request at its limit unless we may exceed it.
    const int room = kReceiveBuffer;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    if (sa->ss_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), len) != 0) return fail("bind");
    if (first) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_storage got{};
    socklen_t got_len = sizeof got;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &got_len);
    if (first) bound->push_back({a.ip, PortOf(got)});
    epoll_event cev{EPOLLIN, {.u64 = Tag(kClient, clients_.size())}};
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &cev);
    Client c;
    c.fd = std::move(fd);
    c.local = got;
    c.out.resize(kBatch);
    c.out_iov.resize(kBatch);
    c.out_jobs.reserve(kBatch);
    clients_.push_back(std::move(c));
  }
  return Ok();
}

void ServeLoop::Stop(bool abandon) {
  std::lock_guard lock(inbox_->mu);
  inbox_->stop = true;
  inbox_->abandon = inbox_->abandon || abandon;
  const uint64_t one = 1;
  (void)!::write(inbox_->wake_fd, &one, sizeof one);
}

void ServeLoop::Post(Job* j) {
  if (!inbox_->Hand(j, [](Job*) {})) delete j;  // a posted job is always pooled
}

bool ServeLoop::Idle() const { return busy_ == 0; }

void ServeLoop::Run() {
  epoll_event events[16];
  for (;;) {
    const int n = ::epoll_wait(epoll_.get(), events, 16, WaitMillis(Clock::now()));
    for (int i = 0; i < n; i++) {
      const uint64_t kind = events[i].data.u64 >> 32;
      const size_t idx = events[i].data.u64 & 0xffffffffu;
      if (kind == kClient) ReadClients(idx);
      if (kind == kUpstream) ReadUpstream(idx);
      if (kind == kWake) DrainInbox();
    }
    Expire(Clock::now());
    SendQueued();
    SendRound();
    bool abandon;
    {
      std::lock_guard lock(inbox_->mu);
      abandon = inbox_->abandon;
    }
    if (abandon || (stopping_ && Idle())) return;
  }
}

void ServeLoop::DrainInbox() {
  uint64_t v;
  (void)!::read(wake_.get(), &v, sizeof v);
  {
    std::lock_guard lock(inbox_->mu);
    inbox_taken_.swap(inbox_->jobs);
    if (inbox_->stop && !stopping_) {
      stopping_ = true;
      // No new queries: the sockets go, what is in flight is finished.
      for (Client& c : clients_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    }
  }
  for (Job* j : inbox_taken_) {
    switch (j->phase) {
      case Job::Phase::New:
        busy_++;
        Serve(j);
        break;
      case Job::Phase::Offloaded:
        Unload(j);
        NoteTime(j->asked, Clock::now() - j->sent, j->offload_ok);
        if (j->offload_ok) {
          j->upstream = j->asked;
          Resolved(j, Ok());
        } else {
          TryNext(j);
        }
        break;
      case Job::Phase::FallingBack:
        offloaded_[nullptr]--;
        if (j->offload_ok) j->upstream = j->asked;
        Resolved(j, j->offload_ok ? Ok() : Fail(Error::Join(std::move(j->errs))));
        break;
      default:
        break;
    }
  }
  inbox_taken_.clear();
  if (stopping_) FailWaiting();
}

Job* ServeLoop::NewJob() {
  if (free_jobs_.empty()) {
    if (jobs_.size() >= kMaxJobs) return nullptr;
    jobs_.push_back(std::make_unique<Job>());
    free_jobs_.push_back(jobs_.back().get());
  }
  Job* j = free_jobs_.back();
  free_jobs_.pop_back();
  busy_++;
  return j;
}

void ServeLoop::Release(Job* j) {
  busy_--;
  j->Reset();
  if (j->pooled) {
    impl_.pool.Put(std::unique_ptr<Job>(j));
    return;
  }
  free_jobs_.push_back(j);
}

void ServeLoop::ReadClients(size_t i) {
  if (stopping_) return;
  Client& c = clients_[i];
  const int want = static_cast<int>(std::min<size_t>(kBatch, kMaxJobs - std::min(kMaxJobs, busy_)));
  if (want == 0) return;  // every context busy: the socket's queue waits
  for (int k = 0; k < want; k++) AimReceive(k, &raddr_[k]);
  int n = -1;
  if (batched_) {
    n = ::recvmmsg(c.fd.get(), rmsg_.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == ENOSYS) batched_ = false;
  }
  if (!batched_) {
    ssize_t got = ::recvmsg(c.fd.get(), &rmsg_[0].msg_hdr, MSG_DONTWAIT);
    if (got >= 0) rmsg_[0].msg_len = static_cast<unsigned>(got);
    n = got >= 0 ? 1 : -1;
  }
  for (int k = 0; k < n; k++) {
    Job* j = NewJob();
    if (!j) break;
    TakeReceived(k, &j->req);
    j->peer = raddr_[k];
    j->peer_len = rmsg_[k].msg_hdr.msg_namelen;
    j->reply_fd = static_cast<int>(i);
    j->proto = Proto::UDP;
    j->own = impl_.cfg.own_queries && impl_.cfg.own_queries->FromOwn(j->peer, c.local);
    PeerText(j->peer, &j->client_ip);
    Serve(j);
  }
}

void ServeLoop::AimReceive(int k, sockaddr_storage* addr) {
  const auto i = static_cast<size_t>(k);
  iovec* iov = &riov_[2 * i];
  iov[0] = {rbuf_.data() + i * kHeadRoom, kHeadRoom};
  iov[1] = {rtail_.get() + i * kTailRoom, kTailRoom};
  rmsg_[i].msg_hdr = {addr, addr ? static_cast<socklen_t>(sizeof *addr) : 0, iov, 2, nullptr, 0, 0};
}

void ServeLoop::TakeReceived(int k, Packet* out) const {
  const auto i = static_cast<size_t>(k);
  const size_t len = rmsg_[i].msg_len;
  const uint8_t* head = rbuf_.data() + i * kHeadRoom;
  out->assign(head, head + std::min(len, kHeadRoom));
  if (len > kHeadRoom) {
    const uint8_t* tail = rtail_.get() + i * kTailRoom;
    out->insert(out->end(), tail, tail + (len - kHeadRoom));
  }
}

void ServeLoop::Serve(Job* j) {
  j->phase = Job::Phase::Deciding;
  if (impl_.Prepare(*j)) return Complete(j);
  RequestHandler* h = impl_.handler;
  auto step = RequestHandler::Step::Resolve;
  if (h) {
    if (Status st = Contain([&] { step = h->Begin(*impl_.self, *j); }); !st) return Faulted(j, st.error());
  }
  if (step == RequestHandler::Step::Answered) {
    impl_.Conclude(*j, Ok());
    return Complete(j);
  }
  StartResolve(j);
}

void ServeLoop::Faulted(Job* j, const Error& err) {
  log::Error("a DNS query met an unexpected error; it is answered SERVFAIL", {{"client", j->client_ip}, {"err", err}});
  j->res.clear();
  j->malformed = true;  // a TCP connection ends once this answer is out
  impl_.Conclude(*j, Fail(err));
  Complete(j);
}

void ServeLoop::Complete(Job* j) {
  // Like the UDP answers, a TCP answer leaves at the end of the round,
  // after the round's events.
  if (j->conn) return tcp_out_.push_back(j);
  if (j->res.empty() || j->reply_fd < 0) return Release(j);
  const size_t room = j->edns.count > 0 ? std::max<size_t>(512, j->edns.udp_size) : 512;
  if (j->res.size() > room) Truncate(j->res);
  Client& c = clients_[static_cast<size_t>(j->reply_fd)];
  if (c.out_jobs.size() == static_cast<size_t>(kBatch)) SendRound();
  const size_t k = c.out_jobs.size();
  c.out_iov[k] = {j->res.data(), j->res.size()};
  c.out[k].msg_hdr = {&j->peer, j->peer_len, &c.out_iov[k], 1, nullptr, 0, 0};
  c.out_jobs.push_back(j);
}

void ServeLoop::SendTCP(Job* j) {
  std::shared_ptr<Packet> out;
  if (!j->res.empty()) {
    out = std::make_shared<Packet>(2 + j->res.size());
    Put16(out->data(), static_cast<uint16_t>(j->res.size()));
    std::copy(j->res.begin(), j->res.end(), out->begin() + 2);
  }
  const bool bad = j->malformed;
  auto conn = std::move(j->conn);
  asio::post(conn->strand, [conn, out, bad] { conn->Finished(out, bad); });
  Release(j);
}

// The round's events are handed on before its answers go out, so an asker
// who has its answer finds its query recorded.
void ServeLoop::SendRound() {
  if (impl_.handler) impl_.handler->Flush();
  FlushSends();
}

void ServeLoop::FlushSends() {
  for (Job* j : tcp_out_) SendTCP(j);
  tcp_out_.clear();
  for (Client& c : clients_) {
    const unsigned n = static_cast<unsigned>(c.out_jobs.size());
    unsigned done = 0;
    while (batched_ && done < n) {
      int sent = ::sendmmsg(c.fd.get(), c.out.data() + done, n - done, MSG_DONTWAIT);
      if (sent < 0 && errno == ENOSYS) batched_ = false;
      if (sent <= 0) break;
      done += static_cast<unsigned>(sent);
    }
    // One at a time where the batch stopped: a full send buffer drops
    // that answer only, as any datagram may be lost.
    for (unsigned k = done; k < n; k++) ::sendmsg(c.fd.get(), &c.out[k].msg_hdr, MSG_DONTWAIT);
    for (Job* j : c.out_jobs) Release(j);
    c.out_jobs.clear();
  }
}

bool SpreadAcrossLoops(int fd, unsigned n) {
  if (n < 2) return true;
  // A random number, modulo n, is the index of the socket to take it.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, n),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof prog) == 0;
}

int ServeLoop::WaitMillis(Clock::time_point now) const {
  Clock::time_point first = Clock::time_point::max();
  for (const TimeoutList& l : timeouts_) {
    if (l.head != kNil) first = std::min(first, exchanges_[l.head].deadline);
  }
  if (first == Clock::time_point::max()) return -1;
  const auto left = first - now;
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace brisel::dnsproxy
