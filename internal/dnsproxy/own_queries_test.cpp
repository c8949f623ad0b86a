#include "internal/dnsproxy/own_queries.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/dnsproxy/netutil.h"

namespace brisel::dnsproxy {
namespace {

sockaddr_storage Addr(const std::string& ip, uint16_t port) {
  socklen_t len = 0;
  return SockAddr(ip, port, &len).value();
}

// The interface's marked test lookup and the web filter's marked
// canonical-name look-ups are Brisel's own; the same questions unmarked (a
// person's lookups), the mark on any other name or type, or an option of
// another code, are not.
TEST(OwnQueries, OnlyAMarkedTestOrCanonicalNameLookupIsOwn) {
  const std::string probe = "bz-probe-0123456789abcdef.example.com.";
  struct Case {
    const char* name;
    std::string qname;
    uint16_t type;
    bool marked;
    bool want;
  };
  const Case cases[] = {
      {"marked test lookup", probe, qtype::A, true, true},
      {"in capitals", "BZ-PROBE-0123456789ABCDEF.Example.COM.", qtype::A, true, true},
      {"unmarked: a person's", probe, qtype::A, false, false},
      {"marked, another type", probe, qtype::AAAA, true, false},
      {"marked, a site", "example.com.", qtype::A, true, false},
      {"marked, a site under the probe's", "x." + probe, qtype::A, true, false},
      {"marked, fifteen digits", "bz-probe-0123456789abcde.example.com.", qtype::A, true, false},
      {"marked, not hexadecimal", "bz-probe-0123456789abcdeg.example.com.", qtype::A, true, false},
      {"marked, the engine's health name", "bz-health-0123456789abcdef.example.com.", qtype::A, true, false},
      {"marked canonical-name look-up", "shop.example.", qtype::CNAME, true, true},
      {"unmarked canonical-name look-up: a person's", "shop.example.", qtype::CNAME, false, false},
      {"marked address look-up of the same site", "shop.example.", qtype::A, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet q = BuildQuery(c.qname, c.type, 7);
    if (c.marked) MarkOwn(q);
    Question parsed;
    ASSERT_TRUE(ParseQuestion(q, &parsed));
    Edns e;
    ASSERT_TRUE(ReadEdns(q, parsed, &e));
    EXPECT_EQ(e.count, c.marked ? 1 : 0);
    EXPECT_EQ(IsMarkedOwn(q, parsed), c.want);
  }
  // The mark copied by another program, which cannot know this process's
  // secret: on the test lookup's name it is still the interface's (no site
  // has that name); on a canonical-name question it is a person's lookup,
  // recorded, so a tunnel through canonical names or a blocked site tried
  // stays in the record.
  struct Copied {
    const char* name;
    std::string qname;
    uint16_t type;
    bool want;
  };
  const Copied copied[] = {
      {"the test lookup, another secret", probe, qtype::A, true},
      {"a canonical-name question, another secret", "blocked.example.", qtype::CNAME, false},
  };
  for (const Copied& c : copied) {
    SCOPED_TRACE(c.name);
    Packet q = BuildQuery(c.qname, c.type, 7);
    MarkOwn(q);
    q.back() ^= 0x5a;
    Question parsed;
    ASSERT_TRUE(ParseQuestion(q, &parsed));
    EXPECT_EQ(IsMarkedOwn(q, parsed), c.want);
    // No data at all, as a hand-made copy of the option would have.
    Packet bare = BuildQuery(c.qname, c.type, 7);
    const uint8_t opt[15] = {0, 0, 41, 4, 208, 0, 0, 0, 0, 0, 4, kOwnQueryOption >> 8, kOwnQueryOption & 0xFF, 0, 0};
    bare.insert(bare.end(), opt, opt + sizeof opt);
    Put16(&bare[10], 1);
    ASSERT_TRUE(ParseQuestion(bare, &parsed));
    EXPECT_EQ(IsMarkedOwn(bare, parsed), c.want);
  }
  // Another option's code, however placed, is no mark.
  Packet other = BuildQuery(probe, qtype::A, 7);
  MarkOwn(other);
  Put16(&other[other.size() - 12], kOwnQueryOption - 1);  // the code, before its length and the secret
  Question parsed;
  ASSERT_TRUE(ParseQuestion(other, &parsed));
  EXPECT_FALSE(IsMarkedOwn(other, parsed));
}

// A port held by a probe is told from another machine's port of the same
// number, and from the other family's; once let go, it is nobody's.
TEST(OwnQueries, FromOwnKnowsAHeldPortOnThisMachineOnly) {
  OwnQueries own;
  const int v4 = own.Hold(AF_INET, 40000), v6 = own.Hold(AF_INET6, 40001);
  ASSERT_GE(v4, 0);
  ASSERT_GE(v6, 0);
  struct Case {
    const char* name;
    std::string peer;
    uint16_t port;
    std::string at;  // the listening socket's address
    bool want;
  };
  const Case cases[] = {
      {"from loopback", "127.0.0.1", 40000, "127.0.0.1", true},
      {"from another loopback address", "127.0.0.9", 40000, "127.0.0.1", true},
      {"from the listener's own address", "192.0.2.7", 40000, "192.0.2.7", true},
      {"from another machine", "192.0.2.8", 40000, "192.0.2.7", false},
      {"another port", "127.0.0.1", 40002, "127.0.0.1", false},
      {"the other family's held port", "127.0.0.1", 40001, "127.0.0.1", false},
      {"IPv6 loopback", "::1", 40001, "::1", true},
      {"IPv6, the port held for IPv4", "::1", 40000, "::1", false},
      {"IPv6 from another machine", "2001:db8::8", 40001, "2001:db8::7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(own.FromOwn(Addr(c.peer, c.port), Addr(c.at, 53)), c.want);
  }
  own.Release(v4);
  own.Release(v6);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", let go");
    EXPECT_FALSE(own.FromOwn(Addr(c.peer, c.port), Addr(c.at, 53)));
  }
  // Every slot taken: one more probe goes out unmarked, and a slot let go
  // is taken again.
  std::vector<int> slots;
  for (size_t i = 0; i < OwnQueries::kSlots; i++) slots.push_back(own.Hold(AF_INET, static_cast<uint16_t>(41000 + i)));
  for (int s : slots) EXPECT_GE(s, 0);
  EXPECT_EQ(own.Hold(AF_INET, 42000), -1);
  own.Release(slots[3]);
  EXPECT_EQ(own.Hold(AF_INET, 42000), slots[3]);
}

// A UDP socket on ip and a free port, which it writes to *port; it waits
// at most 5 s for a datagram.
UniqueFd Server(const std::string& ip, uint16_t* port) {
  socklen_t len = 0;
  auto sa = SockAddr(ip, 0, &len);
  if (!sa) return UniqueFd();
  UniqueFd fd(::socket(sa->ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), len) != 0) return UniqueFd();
  sockaddr_storage got{};
  socklen_t got_len = sizeof got;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &got_len);
  *port = PortOf(got);
  return fd;
}

// Tries to bind a UDP socket, as another program would, to ip:port,
// asking to share the address and the port; whether it was allowed.
bool OtherProgramBinds(const std::string& ip, uint16_t port) {
  socklen_t len = 0;
  auto sa = SockAddr(ip, port, &len);
  if (!sa) return false;
  UniqueFd fd(::socket(sa->ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1, zero = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (sa->ss_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), len) == 0;
}

// The mark rests on this: while a probe waits for its answer, no other
// socket can send from its port on any address of its family, however it
// asks to share; once the answer is in, the port is no longer held.
TEST(OwnQueries, AProbesPortIsNoOneElsesWhileItWaits) {
  struct Case {
    const char* server;
    std::vector<std::string> others;
  };
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1", "127.0.0.2", "0.0.0.0", "::ffff:127.0.0.1", "::"}},
      {"::1", {"::1", "::"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    OwnQueries own;
    uint16_t server_port = 0;
    UniqueFd server = Server(c.server, &server_port);
    ASSERT_GE(server.get(), 0);
    std::vector<std::string> bound;
    sockaddr_storage peer{};
    bool marked = false;
    std::thread answer([&] {
      uint8_t buf[512];
      socklen_t len = sizeof peer;
      ssize_t n = ::recvfrom(server.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 12) return;
      for (const std::string& ip : c.others) {
        if (OtherProgramBinds(ip, PortOf(peer))) bound.push_back(ip);
      }
      marked = own.FromOwn(peer, Addr(c.server, server_port));
      buf[2] |= 0x80;
      ::sendto(server.get(), buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), len);
    });
    auto r = own.Exchange(c.server, server_port, BuildQuery("bz-health-0011223344556677.example.com", qtype::A, 5),
                          Second * 5);
    answer.join();
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(bound.empty()) << "another socket took the probe's port on " << bound.front();
    EXPECT_TRUE(marked);
    EXPECT_FALSE(own.FromOwn(peer, Addr(c.server, server_port)));
  }
}

}  // namespace
}  // namespace brisel::dnsproxy
