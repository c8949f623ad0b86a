#include "internal/preflight/preflight.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "internal/base/text.h"
#include "internal/base/file.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::preflight {
namespace {

// A real socket of this process holding a loopback port.
struct Holder {
  UniqueFd fd;
  uint16_t port = 0;
  Holder(int type, uint16_t want = 0) : fd(socket(AF_INET, type, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(want);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      fd.reset();
      return;
    }
    if (type == SOCK_STREAM) listen(fd.get(), 4);
    socklen_t len = sizeof sa;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  void Close() { fd.reset(); }
};

// Starts "sleep" with the environment of another simulated machine and the
// socket as an inherited descriptor, so that process holds the port; its
// id, or -1.
pid_t HoldInAnotherMachine(int fd, const std::string& root) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return -1;
  std::string env = "BRISEL_SIM_ROOT=" + root;
  char* envp[] = {env.data(), nullptr};
  char sleep[] = "sleep", secs[] = "120";
  char* argv[] = {sleep, secs, nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp) != 0) return -1;
  return pid;
}

TEST(CheckPort, FreePortStaysFree) {
  platform::ScopedMachine m;
  uint16_t port = testsupport::ReservedPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(CheckPort("127.0.0.1", port));
  Holder udp(SOCK_DGRAM, port), tcp(SOCK_STREAM, port);
  EXPECT_GE(udp.fd.get(), 0) << "the check left the UDP port bound";
  EXPECT_GE(tcp.fd.get(), 0) << "the check left the TCP port bound";
}

TEST(CheckPort, NamesTheRealHolder) {
  platform::ScopedMachine m;
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::string name;
    int type;
    std::string want_proto;
  };
  const Case cases[] = {
      {"udp taken", SOCK_DGRAM, "udp"},
      {"udp free but tcp taken", SOCK_STREAM, "tcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder h(c.type);
    ASSERT_GE(h.fd.get(), 0);
    Status st = CheckPort("127.0.0.1", h.port);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrPortBusy));
    const PortBusyError* b = As<PortBusyError>(st.error());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Proto, c.want_proto);
    EXPECT_EQ(b->Addr, "127.0.0.1:" + std::to_string(h.port));
    EXPECT_EQ(b->PID, getpid());
    EXPECT_EQ(b->Process, "preflight_test");
    EXPECT_NE(b->Unwrap().Message().find("bind"), std::string::npos);
    EXPECT_EQ(st.error().Message(), "cannot bind " + c.want_proto + " 127.0.0.1:" +
                                        std::to_string(h.port) + ": held by preflight_test (pid " +
                                        pid + ")");
  }
}

TEST(PortBusyError, Message) {
  struct Case {
    std::string name;
    PortBusyError in;
    std::string want;
  };
  const Case cases[] = {
      {"holder named with a hint", {"127.0.0.1:53", "udp", 4, "DNS.EXE", Error("bind: in use")},
       "cannot bind udp 127.0.0.1:53: held by DNS.EXE (pid 4)\n"
       "  hint: the Windows DNS Server role is installed. Stop it with: sc stop DNS"},
      {"pid only", {"[::1]:53", "tcp", 77, "", Error("bind: in use")},
       "cannot bind tcp [::1]:53: held by pid 77\n  hint: " + std::string(kNetstatHint)},
      {"nothing found", {"127.0.0.1:5353", "udp", 0, "", Error("bind: Address already in use")},
       "cannot bind udp 127.0.0.1:5353: bind: Address already in use\n  hint: " +
           std::string(kNetstatHint)},
      {"unknown holder has no hint", {"127.0.0.1:53", "udp", 9, "game.exe", Error("x")},
       "cannot bind udp 127.0.0.1:53: held by game.exe (pid 9)"},
      {"hints name port 53 whatever the port",
       {"127.0.0.1:5353", "udp", 9, "com.docker.backend.exe", Error("x")},
       "cannot bind udp 127.0.0.1:5353: held by com.docker.backend.exe (pid 9)\n"
       "  hint: Docker Desktop is binding :53. Quit Docker, or run Brisel on another port with -port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in.Message(), c.want);
  }
}

TEST(Hint, Table) {
  struct Case {
    std::string name, input;
    bool any;
  };
  const Case cases[] = {
      {"svchost", "svchost.exe", true},     {"capitals", "SvcHost.EXE", true},
      {"unbound", "unbound.exe", true},     {"vmmsp", "vmmsp.exe", true},
      {"adguard", "AdGuardSvc.exe", true},  {"empty gets netstat hint", "", true},
      {"unknown", "notepad.exe", false},
      {"a program without extension", "unbound", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!Hint(c.input).empty(), c.any);
  }
  EXPECT_EQ(Hint("SVCHOST.EXE"), Hint("svchost.exe"));
}

TEST(Parse, NetstatAndTasklist) {
  const std::string listing =
      "\r\nActive Connections\r\n\r\n"
      "  Proto  Local Address          Foreign Address        State           PID\r\n"
      "  UDP    0.0.0.0:5353           *:*                                    812\r\n"
      "  UDP    127.0.0.1:53           *:*                                    4012\r\n"
      "  UDP    127.0.0.1:530          *:*                                    9\r\n"
      "  TCP    127.0.0.1:53           0.0.0.0:0              LISTENING       77\r\n";
  struct Case {
    std::string name, proto;
    uint16_t port;
    int want;
  };
  const Case cases[] = {
      {"udp 53", "udp", 53, 4012}, {"case of protocol ignored", "UDP", 53, 4012},
      {"tcp 53", "tcp", 53, 77},   {"suffix must be the whole port", "udp", 30, 0},
      {"absent", "udp", 54, 0},    {"any address counts", "udp", 5353, 812},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNetstat(listing, c.proto, c.port), c.want);
  }
}

// The holder is named only from tasklist's row for its own id; tasklist's
// note that no process matched once stood in for the name.
TEST(Parse, TasklistNamesTheHolderOnlyFromItsRow) {
  struct Case {
    std::string name, output, want;
  };
  const Case cases[] = {
      {"a real match", "\"unbound.exe\",\"4012\",\"Services\",\"0\",\"9,000 K\"\r\n",
       "cannot bind udp 127.0.0.1:53: held by unbound.exe (pid 4012)\n"
       "  hint: another local DNS proxy is running; stop it before starting Brisel"},
      {"no process matched", "INFO: No tasks are running which match the specified criteria.\r\n",
       "cannot bind udp 127.0.0.1:53: held by pid 4012\n  hint: " + std::string(kNetstatHint)},
      {"no output", "", "cannot bind udp 127.0.0.1:53: held by pid 4012\n  hint: " + std::string(kNetstatHint)},
      {"a header and another process's row",
       "\"Image Name\",\"PID\",\"Session Name\"\r\n\"game.exe\",\"40120\",\"Console\"\r\n",
       "cannot bind udp 127.0.0.1:53: held by pid 4012\n  hint: " + std::string(kNetstatHint)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortBusyError b{"127.0.0.1:53", "udp", 4012, ParseTasklist(c.output, 4012), Error("bind: in use")};
    EXPECT_EQ(b.Message(), c.want);
  }
}

// A holder that the process list does not show (here a process of another
// simulated machine, which holds the port through a socket it inherited)
// is named by its id alone.
TEST(CheckPort, HolderTheProcessListDoesNotShow) {
  platform::ScopedMachine m;
  Holder h(SOCK_DGRAM);
  ASSERT_GE(h.fd.get(), 0);
  testsupport::TempDir other("othermachine");
  pid_t pid = HoldInAnotherMachine(h.fd.get(), other.Dir());
  ASSERT_GT(pid, 0);
  h.Close();
  Status st = CheckPort("127.0.0.1", h.port);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "cannot bind udp 127.0.0.1:" + std::to_string(h.port) + ": held by pid " +
                                      std::to_string(pid) + "\n  hint: " + std::string(kNetstatHint));
}

TEST(WaitForPort, NoWaitAndCancelled) {
  platform::ScopedMachine m;
  Holder h(SOCK_DGRAM);
  ASSERT_GE(h.fd.get(), 0);
  int notices = 0;
  auto notice = [&](const Error&, Duration) { notices++; };
  Status st = WaitForPort(Context::Background(), "127.0.0.1", h.port, Duration(0), notice);
  EXPECT_FALSE(st);
  EXPECT_EQ(notices, 0);
  Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  st = WaitForPort(cancelled, "127.0.0.1", h.port, Second * 60, notice);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrPortBusy));
  EXPECT_EQ(notices, 1);
}

TEST(WaitForPort, PortFreedWhileWaiting) {
  platform::ScopedMachine m;
  // A port of this test's own: one the kernel handed out could go to
  // another test's socket in the seconds between letting go and the retry.
  Holder h(SOCK_DGRAM, testsupport::ReservedPort());
  ASSERT_GE(h.fd.get(), 0);
  Duration retry;
  auto notice = [&](const Error& err, Duration d) {
    retry = d;
    EXPECT_TRUE(Is(err, ErrPortBusy));
    h.Close();  // the holder lets go
  };
  EXPECT_TRUE(WaitForPort(Context::Background(), "127.0.0.1", h.port, Second * 60, notice));
  EXPECT_EQ(retry, Second * 3);
}

TEST(CheckPort, BadAddress) {
  platform::ScopedMachine m;
  Status st = CheckPort("localhost", 53);
  ASSERT_FALSE(st);
  EXPECT_EQ(As<PortBusyError>(st.error())->Proto, "udp");
}

}  // namespace
}  // namespace brisel::preflight
