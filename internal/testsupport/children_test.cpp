// Children made by fork: those that run real code are refused while other
// threads run, and a request as another account is answered beside a
// server thread of the test.
#include "internal/testsupport/children.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace brisel::testsupport {
namespace {

TEST(Children, RealCodeIsForkedOnlyByALoneThread) {
  EXPECT_EQ(ThreadCount(), 1);
  EXPECT_TRUE(InChildren(2, [](int c) { return std::to_string(c).size() == 1; }));
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::thread other([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return go; });
  });
  EXPECT_EQ(ThreadCount(), 2);
  EXPECT_FALSE(OnlyThread());
  EXPECT_FALSE(InChildren(1, [](int) { return true; })) << "refused while another thread runs";
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  other.join();
  EXPECT_TRUE(OnlyThread());
}

// A server thread answers whoever connects; the request's sender is a child
// forked beside it.
TEST(Children, AskAsAccountBesideAServerThread) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming an account needs root";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string reply(64 * 1024, 'r');
  std::thread server([&] {
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char b[5];
    size_t n = 0;
    for (ssize_t r; n < sizeof b && (r = read(c, b + n, sizeof b - n)) > 0;) n += static_cast<size_t>(r);
    if (std::string(b, n) == "hello") (void)!write(c, reply.data(), reply.size());
    close(c);
  });
  EXPECT_EQ(AskAsAccount(65534, ntohs(a.sin_port), "hello", reply.size()), reply);
  server.join();
  close(listener);
}

}  // namespace
}  // namespace brisel::testsupport
