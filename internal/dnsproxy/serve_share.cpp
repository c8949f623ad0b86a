// The serving loop's exchange slots shared among client addresses. An
// upstream asked without waiting (a chain of tiers, DoH, DoT) has
// kMaxOffloaded slots per loop, each held until its exchange ends; a name
// no upstream answers holds one for the upstream's time-out. An address
// takes a slot only while it holds fewer than are left free, so one
// address sending such names a hundred times a second holds at most half
// the slots and another address finds one free at once; past that a query
// waits for a slot instead of failing, and a freed slot goes to the first
// waiting query whose address may take it.
#include "internal/dnsproxy/serve_loop.h"

namespace brisel::dnsproxy {

bool ServeLoop::MayTake(uint64_t client, const Upstream* u) {
  return static_cast<int64_t>(shares_.Held(client)) < kMaxOffloaded - offloaded_[u];
}

bool ServeLoop::Wait(Job* j, const Upstream* u) {
  WaitList& w = waiting_[u];
  const uint64_t c = j->client_key;
  if (shares_.Waiting(c) >= shares_.Share(c, kMaxWaiting)) return false;
  Job* evicted = nullptr;
  if (w.count >= kMaxWaiting) {
    // Full: the newest waiting query of an address past its share (j's
    // address counted among those asking) makes room, as that address
    // would not have been let in now.
    const uint32_t share = shares_.Share(c, kMaxWaiting);
    Job* prev = nullptr;
    Job* victim_prev = nullptr;
    bool found = false;
    for (Job* k = w.head; k; prev = k, k = k->wait_next) {
      if (shares_.Waiting(k->client_key) > share) {
        victim_prev = prev;
        found = true;
      }
    }
    if (!found) return false;
    evicted = Unlink(w, victim_prev);
  }
  j->wait_next = nullptr;
  j->offloaded_to = u;
  (w.tail ? w.tail->wait_next : w.head) = j;
  w.tail = j;
  w.count++;
  shares_.AddWaiting(c, 1);
  if (evicted) {
    evicted->errs.push_back(Errorf("upstream {}: too many queries waiting for it", u->Address()));
    TryNext(evicted);
  }
  return true;
}

Job* ServeLoop::Unlink(WaitList& w, Job* prev) {
  Job* j = prev ? prev->wait_next : w.head;
  (prev ? prev->wait_next : w.head) = j->wait_next;
  if (w.tail == j) w.tail = prev;
  j->wait_next = nullptr;
  w.count--;
  shares_.AddWaiting(j->client_key, -1);
  return j;
}

void ServeLoop::Unload(Job* j) {
  offloaded_[j->offloaded_to]--;
  shares_.AddHeld(j->client_key, -1);
  // An address's slots count across upstreams, so one freed here may let
  // it take a slot of another upstream too.
  for (auto& [u, w] : waiting_) {
    for (;;) {
      // The first waiting query whose address may take a slot; none may
      // when every slot is taken, or when each waiting address holds as
      // many as are free (its own slots, once freed, call this again).
      Job* prev = nullptr;
      Job* k = w.head;
      while (k && !MayTake(k->client_key, u)) {
        prev = k;
        k = k->wait_next;
      }
      if (!k) break;
      Offload(Unlink(w, prev), u);
    }
  }
}

void ServeLoop::FailWaiting() {
  for (auto& [u, w] : waiting_) {
    while (w.head) {
      Job* j = Unlink(w, nullptr);
      j->errs.push_back(Error("the proxy is stopping"));
      Resolved(j, Fail(Error::Join(std::move(j->errs))));
    }
  }
}

void ServeLoop::DropWaiting() {
  for (auto& [u, w] : waiting_) {
    while (w.head) {
      Job* j = Unlink(w, nullptr);
      if (j->pooled) delete j;
    }
  }
}

}  // namespace brisel::dnsproxy
