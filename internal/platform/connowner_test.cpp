// Whether a loopback connection comes from this account: this process's
// own connection does, one from a child that became another account does
// not, and a connection not in the table is an error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

}  // namespace
}  // namespace brisel::platform
