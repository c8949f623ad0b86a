// The engine's own queries to its listener: the self-test and the health
// probes ask the listener over UDP like any client, so they test the whole
// road (listener, handler, cache, upstreams), yet they are not a person's
// browsing and must not be recorded as such. Exchange sends one from a
// socket of its own and holds that socket's port here while it waits; the
// serving loops ask FromOwn of each datagram and mark those from a held
// port as the engine's own (DNSContext::own), which the handler answers
// like any other and leaves out of what it records.
//
// Why the port is a mark only the engine can set: the socket is bound to
// the wildcard address of its family, without address or port reuse, and
// never connected, so while it is held no other socket on this machine can
// bind that port on any address of that family, and a datagram from it
// must come from a local address. A name, by contrast, anyone can send.
// Thread safety: safe for concurrent use. FromOwn is lock-free and
// allocation-free (one atomic read while no probe is out).
#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

// Brisel's own lookups whose ports the engine cannot hold carry an EDNS
// option of ours (from the range kept for local use) instead: the
// interface's test lookup of the listener, from another process, and the
// web filter's canonical-name look-ups, from connected sockets of the
// engine's own process. The option's data is a secret of the process that
// marks, drawn as it starts. It counts only on the questions those lookups
// ask: an A question for "bz-probe-" and 16 hexadecimal digits under
// example.com, whatever the data (the interface cannot know the engine's
// secret, and copying the mark there hides nothing, as no site has such a
// name); or a question of type CNAME whose data is this process's secret,
// so another program cannot hide a person's lookups (a tunnel through
// canonical names, a blocked site tried) by copying the mark. A person's
// lookup of the same names without it is recorded as ever.
inline constexpr uint16_t kOwnQueryOption = 65431;

// Whether query (its question read into q) is such a marked lookup.
// Allocation-free.
bool IsMarkedOwn(std::span<const uint8_t> query, const Question& q);

// Gives query (one question, no other records) an OPT record carrying the
// mark, with this process's secret as its data.
void MarkOwn(Packet& query);

class OwnQueries {
 public:
  // Probes out at once; past this many a probe still goes out, unmarked.
  static constexpr size_t kSlots = 16;

  // One UDP exchange of query with ip:port from a socket held as the
  // engine's own for the exchange's length. The answer must come from
  // ip:port and match the query's ID and question; other datagrams are
  // ignored until the time-out.
  [[nodiscard]] Result<Packet> Exchange(const std::string& ip, uint16_t port, const Packet& query,
                                        Duration timeout);

  // Whether a datagram from peer, received on a socket bound to at, was
  // sent by a held socket: the family and port of one, and a loopback
  // address or at's own address.
  bool FromOwn(const sockaddr_storage& peer, const sockaddr_storage& at) const;

  // The slot holding family and port, or -1 when every slot is taken.
  // Exposed for tests; Exchange holds and releases on its own.
  int Hold(sa_family_t family, uint16_t port);
  void Release(int slot);

 private:
  static uint32_t key(sa_family_t family, uint16_t port) { return uint32_t{family} << 16 | port; }

  std::atomic<int> held_{0};
  std::array<std::atomic<uint32_t>, kSlots> slots_{};  // key, 0 when free
};

}  // namespace brisel::dnsproxy
