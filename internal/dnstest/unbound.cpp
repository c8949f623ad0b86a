#include "internal/dnstest/unbound.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/testsupport/ports.h"

namespace brisel::dnstest {

std::string TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

void RemoveAll(const std::string& dir) {
  if (dir.size() > 5 && HasPrefix(dir, "/tmp/")) RunCommand({"rm", "-rf", dir});
}

UniqueFd LoopbackUDP(uint16_t* port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

uint16_t FreePort() { return testsupport::ReservedPort(); }

std::string RunCommand(const std::vector<std::string>& argv, int* status) {
  // Spawned, not forked: a forked child of a threaded test that allocates
  // before exec can find the allocator's lock held by a thread that no
  // longer exists in it, and hang for good with this pipe open. Close-on-
  // exec, so a child another thread starts meanwhile does not keep the pipe
  // open either: its output would never end while that child runs.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_adddup2(&acts, fds[1], 1);
  posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &acts, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acts);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  if (spawned == 0) waitpid(pid, &st, 0);
  if (status) *status = spawned == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : (spawned == 0 ? -1 : 127);
  return out;
}

int CountConnectionsTo(uint16_t port) {
  int n = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      auto f = Fields(line);
      if (f.size() < 4) continue;
      // f[2] is the remote address "HEX:PORT", f[3] the state (01 established).
      auto colon = f[2].rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(f[2].substr(colon + 1), nullptr, 16) == port && f[3] == "01") n++;
    }
  }
  return n;
}

namespace {
bool IsIPLiteral(const std::string& s) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

Status Run(const std::vector<std::string>& argv) {
  int st = 0;
  RunCommand(argv, &st);
  if (st != 0) return Fail(Errorf("{} exited with {}", argv[0] + " " + argv[1], st));
  return Ok();
}
}  // namespace

Result<std::string> MakeTestCertificates(const std::string& dir, const std::vector<std::string>& names) {
  std::string san;
  for (const auto& n : names) {
    san += (san.empty() ? "" : ",") + std::string(IsIPLiteral(n) ? "IP:" : "DNS:") + n;
  }
  std::string ext = dir + "/server.ext";
  if (auto st = WriteFileAtomic(ext, "subjectAltName=" + san +
                                         "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                         "extendedKeyUsage=serverAuth\n");
      !st) {
    return Fail(st.error());
  }
  const std::string ca = dir + "/ca.pem";
  std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir + "/ca.key", "-out", ca, "-days", "2", "-subj", "/CN=Brisel Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=" + names.front()},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", ca, "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", ext},
  };
  for (const auto& s : steps) {
    if (auto st = Run(s); !st) return Fail(Wrapf(st.error(), "making test certificates"));
  }
  return ca;
}

std::unique_ptr<Unbound> StartForSuite(const UnboundOptions& opts, std::string* error) {
  auto u = Unbound::Start(opts);
  if (!u) {
    *error = u.error().Message();
    return nullptr;
  }
  return std::move(*u);
}

std::string Unbound::PlainAddr() const { return "127.0.0.1:" + std::to_string(port_); }
std::string Unbound::TLSAddr() const { return "tls://" + Host() + ":" + std::to_string(tls_port_); }
std::string Unbound::HTTPSAddr() const {
  return "https://" + Host() + ":" + std::to_string(https_port_) + "/dns-query";
}

Result<std::unique_ptr<Unbound>> Unbound::Start(const UnboundOptions& opts) {
  // Tests run in parallel: a port found free may be taken by another test
  // before unbound binds it, so a server that exits at once is tried again
  // on other ports.
  Result<std::unique_ptr<Unbound>> r = Fail(Error("unbound was not started"));
  for (int attempt = 0; attempt < 4; attempt++) {
    r = StartOnce(opts);
    if (r) return r;
  }
  return r;
}

namespace {

bool AcceptsTCP(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Whether a query for the server's own name over UDP gets an answer within
// 200 ms.
bool AnswersUDP(uint16_t port) {
  static const unsigned char kQuery[] = {0x42, 0x42, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                                         3, 'd', 'n', 's', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  timeval tv{0, 200 * 1000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::sendto(fd.get(), kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return false;
  unsigned char reply[512];
  const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
  return n >= 12 && reply[0] == 0x42 && reply[1] == 0x42;
}

}  // namespace

Result<std::unique_ptr<Unbound>> Unbound::StartOnce(const UnboundOptions& opts) {
  std::unique_ptr<Unbound> u(new Unbound());
  auto ca = MakeTestCertificates(u->dir_, {Host(), "127.0.0.1"});
  if (!ca) return Fail(ca.error());
  u->ca_file_ = *ca;
  u->port_ = FreePort();
  u->tls_port_ = FreePort();
  u->https_port_ = FreePort();
  std::ostringstream conf;
  conf << "server:\n"
       << "  interface: 127.0.0.1@" << u->port_ << "\n"
       << "  interface: 127.0.0.1@" << u->tls_port_ << "\n"
       << "  interface: 127.0.0.1@" << u->https_port_ << "\n"
       << "  port: " << u->port_ << "\n"
       << "  tls-port: " << u->tls_port_ << "\n"
       << "  https-port: " << u->https_port_ << "\n"
       << "  tls-service-key: \"" << u->dir_ << "/server.key\"\n"
       << "  tls-service-pem: \"" << u->dir_ << "/server.pem\"\n"
       << "  do-ip6: no\n"
       << "  username: \"\"\n  chroot: \"\"\n"
       << "  directory: \"" << u->dir_ << "\"\n"
       << "  pidfile: \"" << u->dir_ << "/unbound.pid\"\n"
       << "  use-syslog: no\n"
       << "  logfile: \"" << u->dir_ << "/unbound.log\"\n"
       << "  verbosity: 1\n"
       << "  num-threads: 2\n"
       << "  access-control: 127.0.0.0/8 allow\n"
       << "  module-config: \"iterator\"\n"
       << "  incoming-num-tcp: 200\n"
       << "  tcp-idle-timeout: 120000\n"
       << "  local-zone: \".\" static\n";
  // The server's own name, for upstreams that reach it by name.
  conf << "  local-data: '" << Host() << ". 300 IN A 127.0.0.1'\n";
  // Single quotes, so records with quoted text (TXT) need no escaping.
  for (const auto& d : opts.local_data) conf << "  local-data: '" << d << "'\n";
  for (const auto& e : opts.extra) conf << "  " << e << "\n";
  conf << "remote-control:\n  control-enable: no\n";
  const std::string path = u->dir_ + "/unbound.conf";
  if (auto st = WriteFileAtomic(path, conf.str()); !st) return Fail(st.error());
  // Everything the child needs is made before the fork: it must not
  // allocate (see RunCommand).
  const std::string errPath = u->dir_ + "/unbound.stderr";
  u->pid_ = fork();
  if (u->pid_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err, 2);
    execlp("unbound", "unbound", "-d", "-c", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready when every port accepts connections and a plain query is
  // answered: the kernel accepts connections as soon as unbound listens,
  // which on a loaded machine can be seconds before it serves.
  for (int poll = 0; poll < 1500; poll++) {  // counts polls, so a loaded machine gets more time
    int status = 0;
    if (waitpid(u->pid_, &status, WNOHANG) == u->pid_) {
      u->pid_ = -1;
      auto log = ReadFile(u->dir_ + "/unbound.stderr");
      return Fail(Errorf("unbound exited: {}", log ? *log : std::string("no output")));
    }
    bool up = true;
    for (uint16_t p : {u->port_, u->tls_port_, u->https_port_}) up = up && AcceptsTCP(p);
    if (up && AnswersUDP(u->port_)) return u;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail(Error("unbound did not start serving within 30 s"));
}

void Unbound::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

Unbound::~Unbound() { Stop(); }

std::string DigStatus(uint16_t port, const std::string& name) {
  std::string out = RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), name, "+tries=1", "+time=2"});
  size_t at = out.find("status: ");
  if (at == std::string::npos) return "no answer";
  return out.substr(at + 8, out.find(',', at) - at - 8);
}

}  // namespace brisel::dnstest
