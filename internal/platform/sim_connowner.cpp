// The owner of a TCP connection: the kernel's socket diagnostics asked for
// the one socket with both ends (the /proc/net/tcp{,6} row whose ends match
// where they cannot be asked) give its account and inode, and the
// first process holding that inode among its descriptors owns it. Only the
// one inode is looked for, so a look-up stops at the first process that
// has it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/connowner.h"

namespace brisel::platform {
namespace {

// The address as /proc/net prints it: each 32-bit word in host order as hex.
std::string ProcAddr(const std::string& text, bool* v6) {
  unsigned char b[16] = {};
  std::string a = text;
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  if (inet_pton(AF_INET, a.c_str(), b) == 1) {
    *v6 = false;
  } else if (inet_pton(AF_INET6, a.c_str(), b) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    *v6 = std::memcmp(b, mapped, 12) != 0;
    if (!*v6) std::memmove(b, b + 12, 4);
  } else {
    return "";
  }
  std::string out;
  for (int w = 0; w < (*v6 ? 4 : 1); w++) {
    uint32_t v = 0;
    std::memcpy(&v, b + w * 4, 4);
    out += fmt::format("{:08X}", v);
  }
  return out;
}

std::string EndText(const TcpEnd& e) {
  return e.addr.find(':') != std::string::npos ? fmt::format("[{}]:{}", e.addr, e.port)
                                               : fmt::format("{}:{}", e.addr, e.port);
}

// One connection table, read through a descriptor kept open from its first
// use and read again from the start each time. The call this stands for
// needs no handle, so a process that has run out of descriptors (a flood
// of connections) can still tell its own account's connections apart.
class Table {
 public:
  explicit Table(const char* path) : path_(path) {}
  // Opens the descriptor without reading: reading walks every socket on
  // the machine, which is the slow part and is done when a question comes.
  void Open() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) fd_ = open(path_, O_RDONLY | O_CLOEXEC);
  }
  Result<std::string> Read() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) fd_ = open(path_, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(Errorf("reading the connection table: cannot open {}: {}", path_, std::strerror(errno)));
    std::string out;
    char buf[64 * 1024];
    for (ssize_t n; (n = pread(fd_, buf, sizeof buf, static_cast<off_t>(out.size()))) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(Errorf("reading the connection table: {}: {}", path_, std::strerror(errno)));
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  const char* path_;
  std::mutex mu_;
  int fd_ = -1;  // never closed: the table is read for the process's life
};

Table& TableOf(bool v6) {
  static Table v4("/proc/net/tcp"), v6table("/proc/net/tcp6");
  return v6 ? v6table : v4;
}

// The fields of the matching row, empty when there is none.
Result<std::vector<std::string>> FindRow(bool v6, const std::string& local, const std::string& remote) {
  auto text = TableOf(v6).Read();
  if (!text) return Fail(text.error());
  std::string_view rest = *text;
  rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the heading
  while (!rest.empty()) {
    const size_t end = std::min(rest.size(), rest.find('\n'));
    std::vector<std::string> f = Fields(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (f.size() < 10) continue;
    if (f[1] == local && f[2] == remote) return f;
  }
  return std::vector<std::string>{};
}

// The row of the connection in the table of its address family.
Result<std::vector<std::string>> RowOf(const TcpEnd& local, const TcpEnd& remote) {
  bool v6l = false, v6r = false;
  std::string la = ProcAddr(local.addr, &v6l), ra = ProcAddr(remote.addr, &v6r);
  if (la.empty() || ra.empty() || v6l != v6r) return std::vector<std::string>{};
  return FindRow(v6l, fmt::format("{}:{:04X}", la, local.port),
                 fmt::format("{}:{:04X}", ra, remote.port));
}

// The account and inode of a socket, as the connection table gives them.
struct Socket {
  unsigned long uid = 0;
  std::string inode;
};

// One end as the socket diagnostics take it: the family, the address
// in network order and the port.
struct DiagEnd {
  int family = 0;
  uint32_t addr[4] = {};
  uint16_t port = 0;
};

// The end's family and address; IPv4-mapped IPv6 addresses count as IPv4.
bool ToDiag(const TcpEnd& e, DiagEnd* out) {
  std::string a = e.addr;
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  unsigned char b[16] = {};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (inet_pton(AF_INET, a.c_str(), b) == 1) {
    out->family = AF_INET;
  } else if (inet_pton(AF_INET6, a.c_str(), b) == 1) {
    out->family = std::memcmp(b, mapped, 12) == 0 ? AF_INET : AF_INET6;
    if (out->family == AF_INET) std::memmove(b, b + 12, 4);
  } else {
    return false;
  }
  std::memcpy(out->addr, b, out->family == AF_INET ? 4 : 16);
  out->port = htons(e.port);
  return true;
}

bool SameEnd(const DiagEnd& e, const uint32_t (&addr)[4], uint16_t port) {
  return e.port == port && std::memcmp(e.addr, addr, e.family == AF_INET ? 4 : 16) == 0;
}

// Asks the kernel for the one socket with these ends. Gives no socket when
// there is none, and an error when the diagnostics cannot be asked. The
// kernel's look-up falls back to a listening socket on the local port: only
// a socket of the asked family with exactly both ends counts, as a row of
// the table would.
Result<std::optional<Socket>> AskKernel(const DiagEnd& l, const DiagEnd& r) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Fail(Errorf("socket diagnostics unavailable"));
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<uint8_t>(l.family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = l.port;
  msg.req.id.idiag_dport = r.port;
  std::memcpy(msg.req.id.idiag_src, l.addr, sizeof l.addr);
  std::memcpy(msg.req.id.idiag_dst, r.addr, sizeof r.addr);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = -1;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
    n = ::recv(fd, buf, sizeof buf, 0);
  }
  ::close(fd);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return Fail(Errorf("socket diagnostics unavailable"));
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<size_t>(n))) return Fail(Errorf("socket diagnostics unavailable"));
  if (h->nlmsg_type == NLMSG_ERROR) {
    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
    if (e->error == -ENOENT) return std::optional<Socket>();
    return Fail(Errorf("socket diagnostics unavailable"));
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return Fail(Errorf("socket diagnostics unavailable"));
  }
  const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  if (d->idiag_family != l.family || !SameEnd(l, d->id.idiag_src, d->id.idiag_sport) ||
      !SameEnd(r, d->id.idiag_dst, d->id.idiag_dport)) {
    return std::optional<Socket>();
  }
  return std::optional<Socket>(Socket{d->idiag_uid, std::to_string(d->idiag_inode)});
}

// The socket from the table's row, where the kernel cannot be asked.
Result<std::optional<Socket>> FromTable(const TcpEnd& local, const TcpEnd& remote) {
  auto row = RowOf(local, remote);
  if (!row) return Fail(row.error());
  if (row->empty()) return std::optional<Socket>();
  // A uid column that does not read as a number matches no account.
  const auto id = ParseInt<unsigned long>((*row)[7]);
  return std::optional<Socket>(Socket{id.value_or(ULONG_MAX), (*row)[9]});
}

// The socket whose local end is `local` and whose remote end is `remote`:
// one question to the kernel, else the table read through.
Result<std::optional<Socket>> SocketOf(const TcpEnd& local, const TcpEnd& remote) {
  DiagEnd l, r;
  if (!ToDiag(local, &l) || !ToDiag(remote, &r) || l.family != r.family) return std::optional<Socket>();
  auto asked = AskKernel(l, r);
  if (asked) return asked;
  return FromTable(local, remote);
}

Error NoConnection(const TcpEnd& local, const TcpEnd& remote) {
  return Errorf("no connection from {} to {} in the table", EndText(local), EndText(remote));
}

bool HoldsInode(const std::string& pid, const std::string& want) {
  std::string dir = "/proc/" + pid + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (!fds) return false;
  bool found = false;
  char buf[64];
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = readlinkat(dirfd(fds), e->d_name, buf, sizeof buf);
    if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) == want) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

}  // namespace

Result<uint32_t> ConnectionOwner(const TcpEnd& local, const TcpEnd& remote) {
  auto none = [&] { return Fail(NoConnection(local, remote)); };
  auto sock = SocketOf(local, remote);
  if (!sock) return Fail(sock.error());
  if (!*sock) return none();
  const std::string want = fmt::format("socket:[{}]", (*sock)->inode);
  DIR* proc = opendir("/proc");
  if (!proc) return Fail(Errorf("reading the connection table: cannot list /proc"));
  uint32_t owner = 0;
  while (dirent* e = readdir(proc)) {
    const auto pid = ParseInt<uint32_t>(e->d_name, 1);
    if (!pid) continue;
    if (HoldsInode(e->d_name, want)) {
      owner = *pid;
      break;
    }
  }
  closedir(proc);
  if (owner == 0) return none();
  return owner;
}

Result<bool> ConnectionOfThisAccount(const TcpEnd& local, const TcpEnd& remote) {
  auto sock = SocketOf(local, remote);
  if (!sock) return Fail(sock.error());
  if (!*sock) return Fail(NoConnection(local, remote));
  return (*sock)->uid == static_cast<unsigned long>(geteuid());
}

void PrepareConnectionChecks() {
  TableOf(false).Open();
  TableOf(true).Open();
}

}  // namespace brisel::platform
