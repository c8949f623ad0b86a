// How many of a serving loop's exchange slots each client address holds
// and how many of its queries wait for one, so that the slots are shared
// fairly: one address that sends names no upstream answers holds at most
// its share while others ask, and a query of another address waits for the
// next free slot instead of failing. Open addressing with linear probing
// and backward-shift deletion: fixed memory, no allocation after
// construction.
// Thread safety: confined to its loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "internal/dnsproxy/probing.h"

namespace brisel::dnsproxy {

class ClientShares {
 public:
  // Clients with a slot or a waiting query; more than a loop's slots and
  // waiting places together can ever hold.
  static constexpr uint32_t kSlots = 4096;

  // The key of a client address (its text form).
  static uint64_t Key(std::string_view client) { return std::hash<std::string_view>{}(client) | 1; }

  uint32_t Held(uint64_t key) const { return at(key, &Entry::held); }
  uint32_t Waiting(uint64_t key) const { return at(key, &Entry::waiting); }
  // Clients with a slot or a waiting query, counting key's client too.
  uint32_t Clients(uint64_t key) const { return live_ + (find(key) == kSlots ? 1 : 0); }
  // Each client's share of n places among the clients now asking.
  uint32_t Share(uint64_t key, uint32_t n) const { return std::max<uint32_t>(1, n / Clients(key)); }

  void AddHeld(uint64_t key, int d) { add(key, &Entry::held, d); }
  void AddWaiting(uint64_t key, int d) { add(key, &Entry::waiting, d); }

 private:
  struct Entry {
    uint64_t key = 0;  // 0: free
    uint32_t held = 0, waiting = 0;
  };
  static uint32_t Home(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 52); }
  static_assert(kSlots == 1u << 12);

  uint32_t find(uint64_t key) const {
    for (uint32_t i = Home(key); slots_[i].key != 0; i = (i + 1) % kSlots) {
      if (slots_[i].key == key) return i;
    }
    return kSlots;
  }
  uint32_t at(uint64_t key, uint32_t Entry::*field) const {
    const uint32_t i = find(key);
    return i == kSlots ? 0 : slots_[i].*field;
  }
  void add(uint64_t key, uint32_t Entry::*field, int d) {
    uint32_t i = Home(key);
    while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) % kSlots;
    if (slots_[i].key == 0) {
      if (d <= 0 || live_ + 1 >= kSlots) return;  // never full: a loop holds far fewer
      slots_[i] = {key, 0, 0};
      live_++;
    }
    Entry& e = slots_[i];
    e.*field = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{e.*field} + d));
    if (e.held != 0 || e.waiting != 0) return;
    EraseShifting(
        i, kSlots - 1, [&](size_t j) { return slots_[j].key != 0; }, [&](size_t j) { return Home(slots_[j].key); },
        [&](size_t from, size_t to) { slots_[to] = slots_[from]; }, [&](size_t j) { slots_[j] = Entry{}; });
    live_--;
  }

  std::array<Entry, kSlots> slots_{};
  uint32_t live_ = 0;
};

}  // namespace brisel::dnsproxy
