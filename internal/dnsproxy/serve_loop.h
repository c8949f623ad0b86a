// One serving thread of the proxy: an epoll loop over its own UDP socket on
// every UDP listen address, its own sockets to the plain upstreams and an
// inbox, so no query waits behind another's upstream exchange. Queries are
// received and answered in batches (recvmmsg, sendmmsg; one datagram at a
// time where the kernel lacks them); a query for a plain upstream is sent
// under a random ID and finished when its reply comes or its time runs out,
// then tried on the next upstream. Other upstreams are asked without
// waiting too (Upstream::ExchangeAsync); their answers come back through
// the inbox, as do TCP queries.
// Thread safety: Run is the loop's own thread; Post and Stop, and the
// inbox, are safe from any thread; everything else is confined to the
// loop's thread.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/file.h"
#include "internal/dnsproxy/fair_share.h"
#include "internal/dnsproxy/pending.h"
#include "internal/dnsproxy/proxy_impl.h"

namespace brisel::dnsproxy {

class ServeLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Datagrams taken or sent per system call. Under a flood each call's
  // cost is shared by more queries: 64 answered more queries a second
  // than 32 on shared cores, for 128 KiB more receive buffer a loop.
  static constexpr int kBatch = 64;
  // Sockets each loop keeps to one plain upstream, so replies are spread
  // over several source ports.
  static constexpr int kSocketsPerUpstream = 4;
  static_assert(kSocketsPerUpstream == 4, "UpState::sockets starts with one -1 per socket");
  // Exchanges one loop keeps waiting on one upstream; past it the query
  // goes to the next upstream, or fails.
  static constexpr int kMaxOutstanding = 1024;
  // Exchanges one loop keeps waiting on one upstream's exchange threads
  // (or on the parallel exchange); past it the query moves on, as above.
  static constexpr int kMaxOffloaded = 256;
  // Queries that wait for such an exchange to end when all are taken,
  // per upstream and loop; each client address may fill its share.
  static constexpr int kMaxWaiting = 512;
  // The receive buffer asked for on each listening socket.
  static constexpr int kReceiveBuffer = 4 << 20;
  // Query contexts one loop makes at most; at the cap it stops reading
  // until some are done.
  static constexpr size_t kMaxJobs = 8192;

  explicit ServeLoop(Proxy::Impl& impl);
  ~ServeLoop();
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  // Binds this loop's socket on every address (SO_REUSEPORT); a port of 0
  // is taken from bound, as the first loop bound it. Error: "listening on
  // udp {addr}: <cause>".
  [[nodiscard]] Status Open(const std::vector<ListenAddr>& addrs, std::vector<ListenAddr>* bound);
  void Run();
  // Stops reading; the loop ends once what is in flight is done, or at
  // once when abandon is set.
  void Stop(bool abandon);
  // A TCP query to serve here (owned by the caller's pool until done).
  void Post(Job* j);
  // This loop's socket on the i-th listen address.
  int ListenFd(size_t i) const { return clients_[i].fd.get(); }

  // Where other threads hand jobs back: posted queries and finished
  // exchanges. Shared with the exchanges' callbacks, so one that comes
  // after the loop is gone finds it closed and leaves the job alone.
  struct Inbox {
    std::mutex mu;
    std::vector<Job*> jobs;
    bool closed = false;
    bool stop = false, abandon = false;
    int wake_fd = -1;  // the loop's eventfd, while not closed
    // Under mu, unless closed: fill(j) writes the job's result, then the
    // job joins the inbox. False when the loop is gone.
    template <class Fill>
    bool Hand(Job* j, Fill&& fill);
  };

 private:
  // epoll tags: the kind in the high half, an index in the low.
  static constexpr uint64_t kWake = 0, kClient = 1, kUpstream = 2;
  static uint64_t Tag(uint64_t kind, size_t i) { return kind << 32 | i; }

  struct Client {  // a listening socket of this loop
    UniqueFd fd;
    sockaddr_storage local{};  // the address it is bound to
    std::vector<mmsghdr> out;  // answers gathered this round
    std::vector<iovec> out_iov;
    std::vector<Job*> out_jobs;
  };
  struct UpSocket {
    UniqueFd fd;
    const Upstream* up = nullptr;
    std::vector<uint32_t> queued;  // exchanges to send this round
  };
  struct UpState {  // one upstream, as this loop sees it
    int sockets[kSocketsPerUpstream] = {-1, -1, -1, -1};
    bool opened = false;  // the sockets were made (the first datagram)
    int next = 0;
    int outstanding = 0;
    int64_t ewma_ns = 0;  // reply time, for choosing among upstreams
  };
  static constexpr uint32_t kNil = UINT32_MAX;
  struct Exchange {  // one query waiting on an upstream socket
    Job* job = nullptr;
    uint32_t key = 0;
    Clock::time_point deadline;
    uint32_t prev = kNil, next = kNil;  // in its time-out's list
    uint32_t list = 0;
  };
  // The exchanges of one time-out, oldest first: with one time-out their
  // deadlines come in the order they were sent, so the list is in deadline
  // order and an answered exchange leaves it at once.
  struct TimeoutList {
    Clock::duration timeout;
    uint32_t head = kNil, tail = kNil;
  };

  // The client address last written out as text (PeerText).
  struct LastPeer {
    sa_family_t family = AF_UNSPEC;
    uint8_t addr[16] = {};
    std::string text;
  };

  // serve_loop.cpp: the loop, receiving and answering.
  void PeerText(const sockaddr_storage& a, std::string* out);
  void Round(int n_events);
  // Aims datagram k of the next batch at its slots (its sender into addr,
  // when given); TakeReceived copies it whole into out.
  void AimReceive(int k, sockaddr_storage* addr);
  void TakeReceived(int k, Packet* out) const;
  void ReadClients(size_t i);
  void ReadUpstream(size_t sock);
  void DrainInbox();
  Job* NewJob();
  void Release(Job* j);
  void Serve(Job* j);
  // A handler's exception fails its own query (SERVFAIL) and, over TCP,
  // ends that connection once the answer is out; the loop serves on.
  void Faulted(Job* j, const Error& err);
  void Complete(Job* j);
  void SendTCP(Job* j);
  void SendRound();
  void FlushSends();
  void Expire(Clock::time_point now);
  void Expired(uint32_t exchange, Clock::time_point now);
  int WaitMillis(Clock::time_point now) const;
  bool Idle() const;

  // serve_forward.cpp: resolving through the upstreams.
  void StartResolve(Job* j);
  void TryNext(Job* j);
  bool SendDatagram(Job* j, const Upstream& u, const DatagramTarget& t);
  void SendQueued();
  void Unsent(uint32_t exchange, int err);
  // Ends an exchange: out of the pending table and its time-out list, its
  // slot free again. Returns its job.
  Job* Retire(uint32_t exchange);
  void Link(uint32_t exchange, Clock::duration timeout);
  // after: the failure of the loop's own exchange with u's first step,
  // so u goes on down its chain (ContinueAsync) instead of starting it.
  void Offload(Job* j, const Upstream* u, const Error* after = nullptr);
  // A failed exchange: on down the job's chain, else the next upstream.
  void ExchangeFailed(Job* j);
  void Refused(uint32_t sock);
  void Parallel(Job* j, const std::vector<UpstreamPtr>& ups, Job::Phase phase);
  void FallBack(Job* j);
  // serve_share.cpp: the exchange slots shared fairly among client
  // addresses. MayTake: whether client may take one of u's slots now;
  // Wait queues j for u's next free slot (false: past its client's share
  // of waiting places); Unload frees j's slot and hands it on.
  struct WaitList {
    Job* head = nullptr;
    Job* tail = nullptr;
    int count = 0;
  };
  bool MayTake(uint64_t client, const Upstream* u);
  bool Wait(Job* j, const Upstream* u);
  void Unload(Job* j);
  Job* Unlink(WaitList& w, Job* prev);
  void FailWaiting();  // at stop: no query waits for a slot any more
  void DropWaiting();
  void Answered(Job* j, bool truncated);
  void Resolved(Job* j, Status st);
  void NoteTime(const Upstream* u, Clock::duration took, bool ok);
  size_t PickFirst(const std::vector<UpstreamPtr>& ups);
  UpState* StateFor(const Upstream& u, const DatagramTarget* t);

  Proxy::Impl& impl_;
  UniqueFd epoll_, wake_;
  std::vector<Client> clients_;
  std::vector<UpSocket> upsocks_;
  std::vector<uint32_t> dirty_;    // sockets with queries queued
  std::vector<uint32_t> sending_;  // the batch being sent
  std::unordered_map<const Upstream*, UpState> states_;
  std::unordered_map<const Upstream*, int> offloaded_;  // null: the parallel exchange
  std::unordered_map<const Upstream*, WaitList> waiting_;
  ClientShares shares_;
  PendingTable pending_;
  std::vector<Exchange> exchanges_;
  std::vector<uint32_t> free_exchanges_;
  std::vector<TimeoutList> timeouts_;  // one per distinct time-out; few
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Job*> free_jobs_;
  size_t busy_ = 0;  // jobs of this loop or posted to it, not yet done
  // Receive buffers for one batch.
  // Each datagram of a batch lands in two slots: its first kHeadRoom bytes
  // in rbuf_, packed, and the rest of a longer one in rtail_, whose memory
  // is never cleared. A batch of ordinary queries then touches 32 KiB
  // rather than a page per datagram; rtail_'s pages are touched only by
  // long datagrams.
  static constexpr size_t kHeadRoom = 512, kTailRoom = kMaxUDPQuery - kHeadRoom;
  std::vector<uint8_t> rbuf_;
  std::unique_ptr<uint8_t[]> rtail_;
  std::vector<mmsghdr> rmsg_;
  std::vector<iovec> riov_;
  std::vector<sockaddr_storage> raddr_;
  bool batched_ = true;  // recvmmsg and sendmmsg work here
  uint32_t rng_;
  bool stopping_ = false;
  LastPeer last_peer_;

  std::shared_ptr<Inbox> inbox_;
  std::vector<Job*> inbox_taken_;
  std::vector<Job*> tcp_out_;  // TCP answers of this round
};

// Hands each datagram that reaches fd's port to one of the first n sockets
// that joined its group (the loops' own, in the order they bound) at
// random, rather than by the sender's address and port: a few busy clients
// would otherwise load one loop and leave another idle, and all of one
// client's queries would queue behind each other on one loop. False when
// the system refuses (then the kernel's spread by address goes on).
bool SpreadAcrossLoops(int fd, unsigned n);

template <class Fill>
bool ServeLoop::Inbox::Hand(Job* j, Fill&& fill) {
  bool was_empty;
  {
    std::lock_guard lock(mu);
    if (closed) return false;
    fill(j);
    was_empty = jobs.empty();
    jobs.push_back(j);
    if (was_empty) {
      const uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
    }
  }
  return true;
}

}  // namespace brisel::dnsproxy
