// Whether a loopback connection comes from this account: this process's
// own connection does, one from a child that became another account does
// not, and a connection not in the table is an error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/connowner.h"
#include "internal/testsupport/children.h"

namespace brisel::platform {
namespace {

TcpEnd EndOf(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return {text, ntohs(a.sin_port)};
}

// Listens on 127.0.0.1; accepts one connection and asks whether the client
// is of this account.
class OneServer {
 public:
  OneServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0)
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~OneServer() { close(fd_); }
  uint16_t Port() const { return port_; }
  // The answer for the next connection accepted.
  Result<bool> AskNext() {
    sockaddr_in peer{}, ours{};
    socklen_t pl = sizeof peer, ol = sizeof ours;
    const int c = accept(fd_, reinterpret_cast<sockaddr*>(&peer), &pl);
    if (c < 0) return Fail(Errorf("accept failed"));
    getsockname(c, reinterpret_cast<sockaddr*>(&ours), &ol);
    auto own = ConnectionOfThisAccount(EndOf(peer), EndOf(ours));
    close(c);
    return own;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(ConnectionOfThisAccount, TellsThisAccountFromAnother) {
  OneServer server;
  ASSERT_NE(server.Port(), 0);
  Result<bool> mine = false;
  std::thread ask([&] { mine = server.AskNext(); });
  EXPECT_EQ(testsupport::AskAsAccount(geteuid(), server.Port(), "x", 1), "");
  ask.join();
  ASSERT_TRUE(mine) << mine.error().Message();
  EXPECT_TRUE(*mine);

  if (geteuid() == 0) {
    Result<bool> theirs = true;
    std::thread other([&] { theirs = server.AskNext(); });
    EXPECT_EQ(testsupport::AskAsAccount(65534, server.Port(), "x", 1), "");
    other.join();
    ASSERT_TRUE(theirs) << theirs.error().Message();
    EXPECT_FALSE(*theirs) << "a connection from uid 65534";
  }

  auto gone = ConnectionOfThisAccount({"127.0.0.1", 1}, {"127.0.0.1", 2});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "no connection from 127.0.0.1:1 to 127.0.0.1:2 in the table");
}

// A connection held open on the loopback address of a family: a listener,
// the client's socket and the accepted one.
struct Held {
  int listener = -1, client = -1, accepted = -1;
  TcpEnd listening, clientEnd, serverEnd;
  explicit Held(int family) {
    listener = socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
    }
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener, 4) != 0) return;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(family, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
    accepted = accept(listener, nullptr, nullptr);
    listening = EndOfFd(listener, true);
    clientEnd = EndOfFd(client, true);
    serverEnd = EndOfFd(client, false);
  }
  ~Held() {
    for (int fd : {accepted, client, listener}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Ok() const { return accepted >= 0; }

  static TcpEnd EndOfFd(int fd, bool local) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (local) {
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    } else {
      getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      return {text, ntohs(v4->sin_port)};
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, ntohs(v6->sin6_port)};
  }
};

// Only a socket with exactly both ends answers: not the listener on the
// local port (which the kernel's own look-up falls back to), not the same
// ends in the other family, not a neighbouring port; an IPv4-mapped
// address stands for its IPv4 address.
TEST(ConnectionOfThisAccount, OnlyTheSocketWithBothEndsAnswers) {
  Held v4(AF_INET);
  ASSERT_TRUE(v4.Ok());
  Held v6(AF_INET6);
  struct Case {
    const char* name;
    TcpEnd local, remote;
    bool found;
  };
  std::vector<Case> cases = {
      {"the client's socket", v4.clientEnd, v4.serverEnd, true},
      {"the accepted socket", v4.serverEnd, v4.clientEnd, true},
      {"by its IPv4-mapped address", {"::ffff:127.0.0.1", v4.clientEnd.port}, v4.serverEnd, true},
      {"the listener's port with another remote end", v4.listening, {"127.0.0.1", 1}, false},
      {"the listener's port with the client as remote", v4.listening, v4.clientEnd, true},
      {"a neighbouring port", v4.clientEnd, {"127.0.0.1", static_cast<uint16_t>(v4.serverEnd.port + 1)}, false},
      {"the same ends in the other family", {"::1", v4.clientEnd.port}, {"::1", v4.serverEnd.port}, false},
      {"families mixed", v4.clientEnd, {"::1", v4.serverEnd.port}, false},
  };
  if (v6.Ok()) {
    cases.push_back({"an IPv6 connection", v6.clientEnd, v6.serverEnd, true});
    cases.push_back({"in brackets", {"[::1]", v6.clientEnd.port}, v6.serverEnd, true});
    cases.push_back({"an IPv6 listener with another remote end", v6.listening, {"::1", 1}, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = ConnectionOfThisAccount(c.local, c.remote);
    EXPECT_EQ(own.has_value(), c.found) << (own ? "" : own.error().Message());
    if (own) {
      EXPECT_TRUE(*own);
    }
    if (c.found) {
      auto pid = ConnectionOwner(c.local, c.remote);
      ASSERT_TRUE(pid) << pid.error().Message();
      EXPECT_EQ(*pid, static_cast<uint32_t>(getpid()));
    }
  }
}

}  // namespace
}  // namespace brisel::platform
