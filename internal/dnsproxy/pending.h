// The exchanges a serving loop has sent to upstreams and not yet seen
// answered, found again by (socket, ID) when a reply comes. Open addressing
// with linear probing and backward-shift deletion: fixed memory, no
// allocation after construction, no tombstones to clean.
// Thread safety: confined to its loop.
#pragma once

#include <array>
#include <cstdint>

#include "internal/dnsproxy/probing.h"

namespace brisel::dnsproxy {

class PendingTable {
 public:
  static constexpr uint32_t kSlots = 4096;
  // At most half the slots are used, so probes stay short.
  static constexpr uint32_t kMaxLive = kSlots / 2;
  static constexpr uint32_t kNone = UINT32_MAX;

  // A key from a loop's upstream socket number and a DNS ID.
  static uint32_t Key(uint32_t socket, uint16_t id) { return socket << 16 | id; }

  bool Full() const { return live_ >= kMaxLive; }
  uint32_t Live() const { return live_; }

  // False when the key is taken or the table is full.
  bool Insert(uint32_t key, uint32_t value) {
    if (Full()) return false;
    uint32_t i = Home(key);
    for (; slots_[i].used; i = (i + 1) % kSlots) {
      if (slots_[i].key == key) return false;
    }
    slots_[i] = {key, value, true};
    live_++;
    return true;
  }

  uint32_t Find(uint32_t key) const {
    for (uint32_t i = Home(key); slots_[i].used; i = (i + 1) % kSlots) {
      if (slots_[i].key == key) return slots_[i].value;
    }
    return kNone;
  }

  // Removes the key; its value, or kNone when it was not there.
  uint32_t Erase(uint32_t key) {
    uint32_t i = Home(key);
    for (; slots_[i].used; i = (i + 1) % kSlots) {
      if (slots_[i].key == key) break;
    }
    if (!slots_[i].used) return kNone;
    const uint32_t value = slots_[i].value;
    EraseShifting(
        i, kSlots - 1, [&](size_t j) { return slots_[j].used; },
        [&](size_t j) { return Home(slots_[j].key); }, [&](size_t from, size_t to) { slots_[to] = slots_[from]; },
        [&](size_t j) { slots_[j].used = false; });
    live_--;
    return value;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t value = 0;
    bool used = false;
  };
  static uint32_t Home(uint32_t key) { return (key * 2654435761u) >> (32 - 12); }
  static_assert(kSlots == 1u << 12);

  std::array<Slot, kSlots> slots_{};
  uint32_t live_ = 0;
};

}  // namespace brisel::dnsproxy
