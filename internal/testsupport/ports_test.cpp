#include "internal/testsupport/ports.h"
#include "internal/testsupport/children.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

namespace brisel::testsupport {
namespace {

std::vector<uint16_t> TakePorts(int n) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < n; i++) ports.push_back(ReservedPort());
  return ports;
}

// Two test processes asking at the same time never get the same port, and
// no port is one the kernel could hand to a socket bound to port 0. Enough
// ports are taken to need a second block in each process.
TEST(ReservedPort, NoTwoProcessesShareAPortAndNoneIsEphemeral) {
  const std::vector<uint16_t> mine = TakePorts(40);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(OnlyThread()) << "the child runs real code";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<uint16_t> theirs = TakePorts(40);
    const ssize_t want = static_cast<ssize_t>(theirs.size() * sizeof(uint16_t));
    _exit(::write(fds[1], theirs.data(), want) == want ? 0 : 1);
  }
  ::close(fds[1]);
  std::vector<uint16_t> theirs(40);
  const ssize_t got = ::read(fds[0], theirs.data(), theirs.size() * sizeof(uint16_t));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(theirs.size() * sizeof(uint16_t)));

  int lo = 0, hi = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
  std::set<uint16_t> all;
  const std::vector<uint16_t>* lists[] = {&mine, &theirs};
  for (const std::vector<uint16_t>* list : lists) {
    for (uint16_t p : *list) {
      EXPECT_NE(p, 0);
      EXPECT_TRUE(p < lo || p > hi) << p << " is in the ephemeral range " << lo << "-" << hi;
      EXPECT_TRUE(all.insert(p).second) << p << " handed out twice";
    }
  }
}

}  // namespace
}  // namespace brisel::testsupport
