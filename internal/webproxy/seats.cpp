// The client connections' seats: at most MaxConnections in all and
// MaxPerClient per client address. A connection that only waits for its
// client gives its seat to a newcomer, so connections that trickle a head
// or sit idle cannot lock other clients out.
#include <sys/socket.h>

#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {

bool Proxy::seat(int fd, const std::string& addr) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  int& mine = perClient_[addr];
  const bool full = seated_ >= opts_.MaxConnections;
  if (full || mine >= opts_.MaxPerClient) {
    // The longest-waiting connection, of this address when only its limit is reached.
    auto victim = seats_.end();
    for (auto it = seats_.begin(); it != seats_.end(); ++it) {
      const Seat& s = it->second;
      if (s.evicted || !s.waitingSince || (!full && s.addr != addr)) continue;
      if (victim == seats_.end() || *s.waitingSince < *victim->second.waitingSince) victim = it;
    }
    if (victim == seats_.end()) {
      if (mine == 0) perClient_.erase(addr);
      return false;
    }
    // Shut down, not closed: its own thread closes the descriptor after
    // giving the seat back, so the number is not reused meanwhile.
    ::shutdown(victim->first, SHUT_RDWR);
    victim->second.evicted = true;
    seated_--;
    if (--perClient_[victim->second.addr] == 0 && victim->second.addr != addr) perClient_.erase(victim->second.addr);
  }
  // A newcomer waits for its first head from the moment it is seated.
  seats_[fd] = Seat{addr, std::chrono::steady_clock::now(), false};
  perClient_[addr]++;
  seated_++;
  active_++;  // the thread about to serve it, counted under the same lock as the stop's check
  return true;
}

void Proxy::unseat(int fd) {
  std::lock_guard lock(mu_);
  auto it = seats_.find(fd);
  if (it == seats_.end()) return;
  if (!it->second.evicted) {
    seated_--;
    if (--perClient_[it->second.addr] == 0) perClient_.erase(it->second.addr);
  }
  seats_.erase(it);
}

void Proxy::waiting(int fd, bool on) {
  std::lock_guard lock(mu_);
  auto it = seats_.find(fd);
  if (it == seats_.end()) return;
  if (on && !it->second.waitingSince) it->second.waitingSince = std::chrono::steady_clock::now();
  if (!on) it->second.waitingSince.reset();
}

}  // namespace brisel::webproxy
