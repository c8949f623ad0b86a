#include "internal/platform/sysprog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// A socket bound on loopback to an ephemeral port, closed on destruction.
struct BoundSocket {
  UniqueFd fd;
  uint16_t port = 0;
  BoundSocket(int family, int type) : fd(socket(family, type, 0)) {
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    if (fd.get() < 0 || bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      fd.reset();
      return;
    }
    if (type == SOCK_STREAM) listen(fd.get(), 4);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
};

// The netstat line whose local address ends in ":<port>" for the protocol.
std::vector<std::string> FindLine(const std::string& out, const std::string& proto, uint16_t port) {
  for (const std::string& line : Split(out, "\n")) {
    std::vector<std::string> f = Fields(line);
    if (f.size() > 2 && f[0] == proto && HasSuffix(f[1], ":" + std::to_string(port))) return f;
  }
  return {};
}

TEST(SysProg, NetstatReportsRealSockets) {
  ScopedMachine m;
  BoundSocket udp(AF_INET, SOCK_DGRAM), tcp(AF_INET, SOCK_STREAM), tcp6(AF_INET6, SOCK_STREAM);
  ASSERT_GE(udp.fd.get(), 0);
  ASSERT_GE(tcp.fd.get(), 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string proto;
    uint16_t port;
    std::vector<std::string> want;  // every field of the line
  };
  const std::string pid = std::to_string(getpid());
  std::vector<Case> cases = {
      {"udp on loopback", {"-ano", "-p", "udp"}, "UDP", udp.port,
       {"UDP", "127.0.0.1:" + std::to_string(udp.port), "*:*", pid}},
      {"tcp listener", {"-ano", "-p", "TCP"}, "TCP", tcp.port,
       {"TCP", "127.0.0.1:" + std::to_string(tcp.port), "0.0.0.0:0", "LISTENING", pid}},
      {"every protocol", {"-a", "-n", "-o"}, "UDP", udp.port,
       {"UDP", "127.0.0.1:" + std::to_string(udp.port), "*:*", pid}},
  };
  if (tcp6.fd.get() >= 0) {
    cases.push_back({"tcp over IPv6", {"-ano", "-p", "tcpv6"}, "TCP", tcp6.port,
                     {"TCP", "[::1]:" + std::to_string(tcp6.port), "[::]:0", "LISTENING", pid}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    auto run = RunProgram(Context::Background(), "C:\\Windows\\System32\\netstat.exe", c.args, &out);
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_NE(out.find("Proto  Local Address          Foreign Address        State           PID"),
              std::string::npos);
    EXPECT_EQ(FindLine(out, c.proto, c.port), c.want) << out;
  }
}

TEST(SysProg, NetstatFiltersByProtocol) {
  ScopedMachine m;
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  ASSERT_GE(udp.fd.get(), 0);
  auto run = RunProgram(Context::Background(), "netstat", {"-ano", "-p", "tcp"});
  ASSERT_TRUE(run);
  EXPECT_TRUE(FindLine(run->output, "UDP", udp.port).empty());
  auto bad = RunProgram(Context::Background(), "netstat", {"-ano", "-p", "sctp"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exit_code, 1);
}

TEST(SysProg, TasklistNamesRealProcess) {
  ScopedMachine m;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want_prefix;
  };
  const std::string pid = std::to_string(getpid());
  const Case cases[] = {
      {"csv without header", {"/FI", "PID eq " + pid, "/FO", "CSV", "/NH"},
       "\"platform_test\",\"" + pid + "\","},
      {"csv with header", {"/fi", "pid eq " + pid, "/fo", "csv"}, "\"Image Name\",\"PID\""},
      {"no such process", {"/FI", "PID eq 999999999", "/FO", "CSV", "/NH"},
       "INFO: No tasks are running which match the specified criteria."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunProgram(Context::Background(), "C:\\Windows\\System32\\tasklist.exe", c.args);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_TRUE(HasPrefix(run->output, c.want_prefix)) << run->output;
  }
}

// One run of the simulated netsh and what it must answer.
struct NetshCase {
  std::string name;
  std::vector<std::string> args;
  int want_code;
  std::string want_text;  // a part of the output
};

// Runs the cases in order against the current machine.
void ExpectNetsh(const std::vector<NetshCase>& cases) {
  for (const NetshCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunProgram(Context::Background(), "C:\\Windows\\System32\\netsh.exe", c.args);
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(run->exit_code, c.want_code) << run->output;
    EXPECT_NE(run->output.find(c.want_text), std::string::npos) << run->output;
  }
}

TEST(SysProg, NetshFirewallRules) {
  ScopedMachine m;
  const std::vector<NetshCase> cases = {
      {"show a missing rule", {"advfirewall", "firewall", "show", "rule", "name=Brisel x"}, 1,
       "No rules match the specified criteria."},
      {"a fresh machine has outbound rules", {"advfirewall", "firewall", "show", "rule", "name=all",
                                              "dir=out"}, 0, "Core Networking - DNS (UDP-Out)"},
      {"add", {"advfirewall", "firewall", "add", "rule", "name=Brisel DNS egress: port 53 udp (IPv4)",
               "dir=out", "action=block", "protocol=UDP", "remoteport=53"}, 0, "Ok."},
      {"add without action", {"advfirewall", "firewall", "add", "rule", "name=x", "dir=out"}, 1,
       "A specified value is not valid."},
      {"show outbound", {"advfirewall", "firewall", "show", "rule", "name=all", "dir=out"}, 0,
       "Rule Name:                            Brisel DNS egress: port 53 udp (IPv4)\r\n"},
      {"show inbound finds none", {"advfirewall", "firewall", "show", "rule", "name=all", "dir=in"}, 1,
       "No rules match"},
      {"delete", {"advfirewall", "firewall", "delete", "rule",
                  "name=Brisel DNS egress: port 53 udp (IPv4)"}, 0, "Deleted 1 rule(s)."},
      {"delete again", {"advfirewall", "firewall", "delete", "rule",
                        "name=Brisel DNS egress: port 53 udp (IPv4)"}, 1, "No rules match"},
      {"unknown command", {"interface", "frobnicate"}, 1, "The following command was not found"},
  };
  ExpectNetsh(cases);
}

TEST(SysProg, NetshSpeaksTheDisplayLanguageAndKeepsRulesAsGiven) {
  ScopedMachine m;
  const std::vector<std::string> add = {"advfirewall", "firewall", "add", "rule", "name=r 1", "dir=OUT",
                                        "action=Block", "remoteport=53", "protocol=udp"};
  ASSERT_TRUE(RunProgram(Context::Background(), "C:\\Windows\\System32\\netsh.exe", add));
  auto rules = script::FirewallRules();
  ASSERT_TRUE(rules) << rules.error().Message();
  ASSERT_FALSE(rules->empty());
  EXPECT_EQ(rules->back(), (script::FirewallRule{"name=r 1", "dir=out", "action=block", "remoteport=53",
                                                 "protocol=udp"}));

  ASSERT_TRUE(script::SetDisplayLanguage("de-DE"));
  const std::vector<NetshCase> cases = {
      {"listing labels", {"advfirewall", "firewall", "show", "rule", "name=all", "dir=out"}, 0,
       "Regelname:                            r 1\r\n"},
      {"deleted", {"advfirewall", "firewall", "delete", "rule", "name=r 1"}, 0, "1 Regel(n) gel\u00f6scht."},
      {"no match", {"advfirewall", "firewall", "delete", "rule", "name=r 1"}, 1,
       "Keine Regeln entsprechen den angegebenen Kriterien."},
  };
  ExpectNetsh(cases);
}

// Writes an executable shell script into the simulated machine.
std::string InstallScript(const ScopedMachine& m, const std::string& rel, const std::string& body) {
  std::string path = m.Root() + "/" + rel;
  EXPECT_TRUE(MakeDirs(DirName(path)));
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SysProg, RealFilesRunForReal) {
  ScopedMachine m;
  InstallScript(m, "Tools/echo.exe", "echo out \"$1\"; echo err >&2; exit 3\n");
  std::string out;
  auto run = RunProgram(Context::Background(), "C:\\Tools\\echo.exe", {"two words"}, &out);
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "out two words\nerr\n");
  EXPECT_EQ(out, run->output);
}

TEST(SysProg, KilledWhenContextEnds) {
  ScopedMachine m;
  InstallScript(m, "Windows/System32/netsh.exe", "echo started; exec sleep 30\n");
  // Long enough for a busy machine to start the script and let it print,
  // far short of the sleep it is killed in.
  Context ctx = Context::WithTimeout(Context::Background(), Second * 2);
  std::string out;
  auto run = RunProgram(ctx, "C:\\Windows\\System32\\netsh.exe", {}, &out);
  ASSERT_FALSE(run);
  EXPECT_TRUE(Is(run.error(), ErrDeadlineExceeded)) << run.error().Message();
  EXPECT_EQ(out, "started\n");
}

TEST(SysProg, MissingProgramsAndScriptedFailures) {
  ScopedMachine m;
  struct Case {
    std::string name;
    std::string path;
    uint32_t want_code;
  };
  ASSERT_TRUE(script::FailWith("RunProgram", kErrorAccessDenied, "C:\\Windows\\System32\\netstat.exe"));
  const Case cases[] = {
      {"unknown system tool", "C:\\Windows\\System32\\nosuch.exe", kErrorFileNotFound},
      {"simulated tool outside the system folder", "C:\\Temp\\netsh.exe", kErrorFileNotFound},
      {"scripted failure", "C:\\Windows\\System32\\netstat.exe", kErrorAccessDenied},
      {"empty path", "", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunProgram(Context::Background(), c.path, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(WinErrorCode(run.error()), c.want_code) << run.error().Message();
  }
}

TEST(SysProg, SystemDirectory) {
  ScopedMachine m;
  auto dir = SystemDirectory();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "C:\\Windows\\System32");
}

}  // namespace
}  // namespace brisel::platform
