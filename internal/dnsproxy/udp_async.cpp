#include "internal/dnsproxy/udp_async.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/file.h"

namespace brisel::dnsproxy {
namespace {

using Clock = std::chrono::steady_clock;
using Done = std::function<void(Result<Packet>)>;

class Exchanger {
 public:
  // Made on first use and never destroyed: exchanges may still be waiting
  // while the process exits.
  static Exchanger& Get() {
    static auto* e = new Exchanger();
    return *e;
  }

  void Start(const DatagramTarget& t, Packet query, Done done) {
    UniqueFd fd(::socket(t.addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return done(Fail(FromErrno("socket", errno)));
    // Connected, so the kernel takes replies from the server's address only.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&t.addr), t.addr_len) != 0) {
      return done(Fail(FromErrno("connect", errno)));
    }
    if (::send(fd.get(), query.data(), query.size(), 0) < 0) return done(Fail(FromErrno("write", errno)));
    const Clock::time_point deadline = Clock::now() + t.timeout.Std();
    std::unique_lock lock(mu_);
    if (ops_.size() >= static_cast<size_t>(kMaxAsyncUDP)) {
      lock.unlock();
      return done(Fail(Error("too many exchanges in flight")));
    }
    const uint64_t id = next_++;
    const int raw = fd.get();
    auto when = deadlines_.emplace(deadline, id);
    ops_.emplace(id, Op{std::move(fd), std::move(query), std::move(done), when});
    epoll_event ev{EPOLLIN, {.u64 = id}};
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, raw, &ev);
    // A deadline earlier than every other shortens the thread's wait.
    if (when == deadlines_.begin()) {
      const uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    }
  }

 private:
  struct Op {
    UniqueFd fd;
    Packet query;
    Done done;
    std::multimap<Clock::time_point, uint64_t>::iterator when;
  };

  Exchanger() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    epoll_event ev{EPOLLIN, {.u64 = 0}};
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event evs[64];
    std::vector<std::pair<Done, Result<Packet>>> finished;
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), evs, 64, WaitMillis());
      for (int i = 0; i < n; i++) {
        if (evs[i].data.u64 == 0) {
          uint64_t v;
          (void)!::read(wake_.get(), &v, sizeof v);
          continue;
        }
        Read(evs[i].data.u64, &finished);
      }
      Expire(&finished);
      // Outside the lock: a callback may start the next exchange at once.
      for (auto& [done, r] : finished) done(std::move(r));
      finished.clear();
    }
  }

  int WaitMillis() {
    std::lock_guard lock(mu_);
    if (deadlines_.empty()) return -1;
    const auto left = deadlines_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  // Reads what came for one exchange; a reply to its question ends it,
  // anything else is dropped and the exchange goes on waiting.
  void Read(uint64_t id, std::vector<std::pair<Done, Result<Packet>>>* finished) {
    std::lock_guard lock(mu_);
    auto it = ops_.find(id);
    if (it == ops_.end()) return;
    Op& op = it->second;
    for (;;) {
      ssize_t got = ::recv(op.fd.get(), buf_, sizeof buf_, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Result<Packet> r = got < 0 ? Result<Packet>(Fail(FromErrno("read", errno))) : Packet(buf_, buf_ + got);
      if (r && !Matches(op.query, *r)) continue;
      finished->emplace_back(std::move(op.done), std::move(r));
      deadlines_.erase(op.when);
      ops_.erase(it);
      return;
    }
  }

  void Expire(std::vector<std::pair<Done, Result<Packet>>>* finished) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      auto it = ops_.find(deadlines_.begin()->second);
      finished->emplace_back(std::move(it->second.done), Fail(Error("i/o timeout")));
      ops_.erase(it);
      deadlines_.erase(deadlines_.begin());
    }
  }

  UniqueFd epoll_, wake_;
  std::mutex mu_;  // ops_, deadlines_, next_, and buf_ (read under it)
  std::unordered_map<uint64_t, Op> ops_;
  std::multimap<Clock::time_point, uint64_t> deadlines_;
  uint64_t next_ = 1;  // 0 tags the wake-up descriptor
  uint8_t buf_[65535];
};

}  // namespace

void ExchangeUDPAsync(const DatagramTarget& target, Packet query, Done done) {
  Exchanger::Get().Start(target, std::move(query), std::move(done));
}

}  // namespace brisel::dnsproxy
