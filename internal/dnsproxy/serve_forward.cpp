// The serving loop's resolving: the cache, then the upstreams in the order
// of the two-random-choices pick, each plain UDP one asked from the loop's
// own sockets without waiting, every other kind on an exchange thread; the
// fallback upstreams when all fail.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/base/contain.h"
#include "internal/base/log.h"
#include "internal/dnsproxy/serve_loop.h"

namespace brisel::dnsproxy {

namespace {

// A failure counts as this much slower when choosing among upstreams.
constexpr int64_t kFailurePenaltyNs = 1'000'000'000;

uint32_t NextRandom(uint32_t& s) {  // xorshift32: IDs, not secrets
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

void ServeLoop::StartResolve(Job* j) {
  Cache* cache = impl_.CacheFor(*j);
  if (cache && cache->Get(j->req, j->q, &j->res)) {
    j->cached = true;
    return Resolved(j, Ok());
  }
  j->ups = &impl_.UpstreamsFor(*j).For(j->q.Name());
  if (j->ups->empty()) return Resolved(j, Fail(Error("no upstream servers")));
  if (impl_.cfg.upstream_mode == UpstreamMode::Parallel) {
    j->tried = j->ups->size();
    return Parallel(j, *j->ups, Job::Phase::Offloaded);
  }
  j->tried = 0;
  j->first = PickFirst(*j->ups);
  TryNext(j);
}

// Two random choices, the one with the faster replies first; then the rest
// in order, as the waiting exchange does.
size_t ServeLoop::PickFirst(const std::vector<UpstreamPtr>& ups) {
  if (ups.size() < 2) return 0;
  const size_t a = NextRandom(rng_) % ups.size(), b = NextRandom(rng_) % ups.size();
  auto rtt = [&](size_t i) {
    auto it = states_.find(ups[i].get());
    return it == states_.end() ? 0 : it->second.ewma_ns;
  };
  return rtt(a) <= rtt(b) ? a : b;
}

void ServeLoop::TryNext(Job* j) {
  const auto& ups = *j->ups;
  while (j->tried < ups.size()) {
    const size_t k = j->tried++;
    const size_t i = k == 0 ? j->first : (k <= j->first ? k - 1 : k);
    const Upstream* u = ups[i].get();
    if (const DatagramTarget* t = u->Datagram()) {
      if (SendDatagram(j, *u, *t)) return;
      continue;
    }
    // A chain whose first step is a plain UDP upstream: that step on the
    // loop's own sockets, the chain as a whole when it cannot be sent now.
    if (const Upstream* d = u->DirectFirst(); d && d->Datagram()) {
      j->chain = u;
      if (SendDatagram(j, *d, *d->Datagram())) return;
      j->chain = nullptr;
      j->errs.pop_back();
    }
    return Offload(j, u);
  }
  FallBack(j);
}

ServeLoop::UpState* ServeLoop::StateFor(const Upstream& u, const DatagramTarget* t) {
  UpState& s = states_[&u];
  // Reply times may be noted before any datagram is sent: the sockets are
  // made when the first one is.
  if (s.opened || !t) return &s;
  s.opened = true;
  for (int& sock : s.sockets) {
    UniqueFd fd(::socket(t->addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Connected, so the kernel takes replies from the upstream's address
    // only; each socket gets its own random source port.
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&t->addr), t->addr_len) != 0) {
      continue;
    }
    sock = static_cast<int>(upsocks_.size());
    epoll_event ev{EPOLLIN, {.u64 = Tag(kUpstream, static_cast<size_t>(sock))}};
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev);
    upsocks_.push_back({std::move(fd), &u, {}});
  }
  return &s;
}

// Sends j to u from one of the loop's sockets under a fresh random ID.
// False (with the reason among j's errors) when it cannot be sent now.
bool ServeLoop::SendDatagram(Job* j, const Upstream& u, const DatagramTarget& t) {
  UpState* s = StateFor(u, &t);
  auto fail = [&](std::string_view why) {
    j->errs.push_back(Errorf("upstream {}: {}", u.Address(), why));
    return false;
  };
  if (s->outstanding >= kMaxOutstanding || pending_.Full() || free_exchanges_.empty()) {
    return fail("too many queries waiting for it");
  }
  const int sock = s->sockets[s->next++ % kSocketsPerUpstream];
  if (sock < 0) return fail("no socket");
  const uint32_t ex = free_exchanges_.back();
  uint32_t key = 0;
  bool placed = false;
  for (int tries = 0; tries < 8 && !placed; tries++) {
    key = PendingTable::Key(static_cast<uint32_t>(sock), static_cast<uint16_t>(NextRandom(rng_)));
    placed = pending_.Insert(key, ex);
  }
  if (!placed) return fail("no free query ID");
  j->client_id = Get16(j->req.data());
  Put16(j->req.data(), static_cast<uint16_t>(key & 0xffff));
  free_exchanges_.pop_back();
  exchanges_[ex].job = j;
  exchanges_[ex].key = key;
  Link(ex, t.timeout.Std());
  s->outstanding++;
  j->phase = Job::Phase::Exchanging;
  j->asked = &u;
  j->sent = Clock::now();
  // Sent with the round's other queries to this socket (SendQueued).
  UpSocket& us = upsocks_[static_cast<size_t>(sock)];
  if (us.queued.empty()) dirty_.push_back(static_cast<uint32_t>(sock));
  us.queued.push_back(ex);
  return true;
}

// Sends the round's queries, a batch per socket; a query that cannot be
// sent goes on to the next upstream (which may queue it again).
void ServeLoop::SendQueued() {
  while (!dirty_.empty()) {
    const uint32_t sock = dirty_.back();
    dirty_.pop_back();
    UpSocket& us = upsocks_[sock];
    sending_.swap(us.queued);
    size_t done = 0;
    while (done < sending_.size()) {
      const size_t n = std::min<size_t>(kBatch, sending_.size() - done);
      for (size_t k = 0; k < n; k++) {
        Job* j = exchanges_[sending_[done + k]].job;
        riov_[k] = {j->req.data(), j->req.size()};
        rmsg_[k].msg_hdr = {nullptr, 0, &riov_[k], 1, nullptr, 0, 0};
      }
      int sent = batched_ ? ::sendmmsg(us.fd.get(), rmsg_.data(), static_cast<unsigned>(n), MSG_DONTWAIT) : -1;
      if (sent < 0 && (!batched_ || errno == ENOSYS)) {
        batched_ = false;
        sent = ::sendmsg(us.fd.get(), &rmsg_[0].msg_hdr, MSG_DONTWAIT) >= 0 ? 1 : -1;
      }
      if (sent <= 0) break;
      done += static_cast<size_t>(sent);
    }
    const int err = errno;
    for (size_t k = done; k < sending_.size(); k++) Unsent(sending_[k], err);
    sending_.clear();
  }
}

void ServeLoop::Link(uint32_t ex, Clock::duration timeout) {
  uint32_t li = 0;
  while (li < timeouts_.size() && timeouts_[li].timeout != timeout) li++;
  if (li == timeouts_.size()) timeouts_.push_back({timeout});
  TimeoutList& l = timeouts_[li];
  Exchange& e = exchanges_[ex];
  e.deadline = Clock::now() + timeout;
  e.list = li;
  e.prev = l.tail;
  e.next = kNil;
  if (l.tail != kNil) exchanges_[l.tail].next = ex;
  l.tail = ex;
  if (l.head == kNil) l.head = ex;
}

Job* ServeLoop::Retire(uint32_t ex) {
  Exchange& e = exchanges_[ex];
  TimeoutList& l = timeouts_[e.list];
  (e.prev != kNil ? exchanges_[e.prev].next : l.head) = e.next;
  (e.next != kNil ? exchanges_[e.next].prev : l.tail) = e.prev;
  pending_.Erase(e.key);
  Job* j = e.job;
  e.job = nullptr;
  free_exchanges_.push_back(ex);
  states_[j->asked].outstanding--;
  return j;
}

void ServeLoop::Unsent(uint32_t ex, int err) {
  Job* j = Retire(ex);
  Put16(j->req.data(), j->client_id);
  j->errs.push_back(Errorf("upstream {}: {}", j->asked->Address(), std::strerror(err)));
  ExchangeFailed(j);
}

void ServeLoop::ExchangeFailed(Job* j) {
  if (const Upstream* c = std::exchange(j->chain, nullptr)) return Offload(j, c, &j->errs.back());
  TryNext(j);
}

void ServeLoop::ReadUpstream(size_t sock) {
  const int fd = upsocks_[sock].fd.get();
  for (int k = 0; k < kBatch; k++) AimReceive(k, nullptr);
  int n = -1;
  if (batched_) n = ::recvmmsg(fd, rmsg_.data(), kBatch, MSG_DONTWAIT, nullptr);
  if (!batched_) {
    ssize_t got = ::recvmsg(fd, &rmsg_[0].msg_hdr, MSG_DONTWAIT);
    if (got >= 0) rmsg_[0].msg_len = static_cast<unsigned>(got);
    n = got >= 0 ? 1 : -1;
  }
  if (n < 0 && errno == ECONNREFUSED) return Refused(static_cast<uint32_t>(sock));
  for (int k = 0; k < n; k++) {
    const uint8_t* msg = rbuf_.data() + static_cast<size_t>(k) * kHeadRoom;
    const size_t len = rmsg_[k].msg_len;
    if (len < kHeaderSize) continue;
    const uint32_t key = PendingTable::Key(static_cast<uint32_t>(sock), Get16(msg));
    const uint32_t ex = pending_.Find(key);
    if (ex == PendingTable::kNone) continue;  // late, or not ours
    Job* j = exchanges_[ex].job;
    // Only a reply to this very question ends the exchange; anything else
    // under its ID is ignored until the real one or the time-out comes.
    Packet& got = j->res;
    TakeReceived(k, &got);
    if (!Matches(j->req, got)) {
      got.clear();
      continue;
    }
    Retire(ex);
    const bool truncated = (rmsg_[k].msg_hdr.msg_flags & MSG_TRUNC) || (got[2] & 0x02);
    Answered(j, truncated);
  }
}

// Nobody listens where the socket sends (the kernel passed on the port's
// refusal): every exchange waiting on it fails now, as a waiting exchange
// would, rather than at its time-out.
void ServeLoop::Refused(uint32_t sock) {
  // By index: a failed exchange sent on to another upstream may add a list.
  for (size_t li = 0; li < timeouts_.size(); li++) {
    uint32_t ex = timeouts_[li].head;
    while (ex != kNil) {
      const uint32_t next = exchanges_[ex].next;
      if (exchanges_[ex].key >> 16 == sock) {
        Job* j = Retire(ex);
        Put16(j->req.data(), j->client_id);
        j->errs.push_back(Errorf("upstream {}: {}", j->asked->Address(), std::strerror(ECONNREFUSED)));
        ExchangeFailed(j);
      }
      ex = next;
    }
  }
}

void ServeLoop::Answered(Job* j, bool truncated) {
  Put16(j->req.data(), j->client_id);
  NoteTime(j->asked, Clock::now() - j->sent, true);
  if (truncated) {
    // The whole answer comes over TCP, which waits: an exchange thread asks
    // the upstream again (its own exchange retries over TCP).
    j->res.clear();
    const Upstream* again = j->chain != nullptr ? j->chain : j->asked;
    j->chain = nullptr;
    return Offload(j, again);
  }
  Put16(j->res.data(), j->client_id);
  j->upstream = j->asked;
  Resolved(j, Ok());
}

void ServeLoop::Expire(Clock::time_point now) {
  for (size_t li = 0; li < timeouts_.size(); li++) {
    while (timeouts_[li].head != kNil && exchanges_[timeouts_[li].head].deadline <= now) Expired(timeouts_[li].head, now);
  }
}

void ServeLoop::Expired(uint32_t ex, Clock::time_point now) {
  Job* j = Retire(ex);
  NoteTime(j->asked, now - j->sent, false);
  Put16(j->req.data(), j->client_id);
  j->errs.push_back(Errorf("upstream {}: exchange timed out", j->asked->Address()));
  ExchangeFailed(j);
}

void ServeLoop::NoteTime(const Upstream* u, Clock::duration took, bool ok) {
  if (!u) return;
  UpState* s = StateFor(*u, nullptr);
  const int64_t sample = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() +
                         (ok ? 0 : kFailurePenaltyNs);
  s->ewma_ns = s->ewma_ns == 0 ? sample : (s->ewma_ns * 7 + sample * 3) / 10;
}

// Asks u without waiting; the answer comes back through the inbox. At most
// kMaxOffloaded such exchanges per upstream and loop wait at once, and a
// client address takes one only while it holds fewer than are free; else
// the query waits for one (serve_share.cpp).
void ServeLoop::Offload(Job* j, const Upstream* u, const Error* after) {
  int& waiting = offloaded_[u];
  j->client_key = ClientShares::Key(j->client_ip);
  if (!MayTake(j->client_key, u)) {
    if (Wait(j, u)) return;
    j->errs.push_back(Errorf("upstream {}: too many queries waiting for it", u->Address()));
    return TryNext(j);
  }
  waiting++;
  shares_.AddHeld(j->client_key, 1);
  j->offloaded_to = u;
  j->phase = Job::Phase::Offloaded;
  j->asked = u;
  j->sent = Clock::now();
  std::weak_ptr<Inbox> inbox = inbox_;
  auto back = [inbox, j, u](Result<Packet> r) {
    auto in = inbox.lock();
    if (!in) return;
    in->Hand(j, [&](Job* job) {
      job->offload_ok = r.has_value();
      if (r) job->res = std::move(*r);
      if (!r) job->errs.push_back(Wrapf(r.error(), "upstream {}", u->Address()));
    });
  };
  if (after) return const_cast<Upstream*>(u)->ContinueAsync(j->req, *after, std::move(back));
  const_cast<Upstream*>(u)->ExchangeAsync(j->req, std::move(back));
}

// Asks every upstream of ups at once (parallel mode, the fallback); the
// first good answer comes back through the inbox in the given phase.
void ServeLoop::Parallel(Job* j, const std::vector<UpstreamPtr>& ups, Job::Phase phase) {
  int& waiting = offloaded_[nullptr];
  if (waiting >= kMaxOffloaded) {
    j->errs.push_back(Error("too many queries waiting for the upstreams asked at once"));
    return phase == Job::Phase::FallingBack ? Resolved(j, Fail(Error::Join(std::move(j->errs)))) : FallBack(j);
  }
  waiting++;
  j->offloaded_to = nullptr;
  j->phase = phase;
  j->asked = nullptr;
  j->sent = Clock::now();
  std::weak_ptr<Inbox> inbox = inbox_;
  ExchangeParallelAsync(ups, j->req, [inbox, j](Result<Answer> r) {
    auto in = inbox.lock();
    if (!in) return;
    in->Hand(j, [&](Job* job) {
      job->offload_ok = r.has_value();
      if (r) {
        job->res = std::move(r->msg);
        job->asked = r->upstream.get();
      } else {
        job->errs.push_back(r.error());
      }
    });
  });
}

void ServeLoop::FallBack(Job* j) {
  const auto& fb = impl_.cfg.fallback_upstream_config;
  if (j->custom_upstream || !fb || j->phase == Job::Phase::FallingBack) {
    return Resolved(j, Fail(Error::Join(std::move(j->errs))));
  }
  Parallel(j, fb->For(j->q.Name()), Job::Phase::FallingBack);
}

void ServeLoop::Resolved(Job* j, Status st) {
  if (st && !j->cached) {
    if (Cache* c = impl_.CacheFor(*j)) c->Set(j->q, j->req, j->res);
  }
  if (!st) j->res.clear();
  if (RequestHandler* h = impl_.handler) {
    Status finished = Ok();
    if (Status c = Contain([&] { finished = h->Finish(*impl_.self, *j, std::move(st)); }); !c) {
      return Faulted(j, c.error());
    }
    st = std::move(finished);
  }
  impl_.Conclude(*j, std::move(st));
  Complete(j);
}

}  // namespace brisel::dnsproxy
