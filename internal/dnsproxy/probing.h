// Removing an entry from a linear-probing table without tombstones, shared
// by the tables of the serving loops and of the cache: the entries after
// the emptied slot in its run move back into the gap wherever their home
// slot allows, so every entry stays reachable from its home.
// Thread safety: a pure function over the caller's table.
#pragma once

#include <cstddef>

namespace brisel::dnsproxy {

// Empties slot i of a table of mask + 1 slots. used(j) tells a taken slot,
// home(j) the home slot of the entry in j, move(from, to) moves an entry,
// clear(j) empties a slot.
template <class Used, class Home, class Move, class Clear>
void EraseShifting(size_t i, size_t mask, Used used, Home home, Move move, Clear clear) {
  clear(i);
  for (size_t j = (i + 1) & mask; used(j); j = (j + 1) & mask) {
    const size_t h = home(j);
    // Stays where it is when its home lies cyclically within (i, j].
    const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    move(j, i);
    clear(j);
    i = j;
  }
}

}  // namespace brisel::dnsproxy
