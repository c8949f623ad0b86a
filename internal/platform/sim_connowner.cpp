// The owner of a TCP connection: the row of /proc/net/tcp{,6} whose ends
// match gives the socket's inode (and its account), and the first process
// holding that inode among its descriptors owns it. Only the one inode is looked for, so a
// look-up stops at the first process that has it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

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
  auto row = RowOf(local, remote);
  if (!row) return Fail(row.error());
  if (row->empty()) return none();
  const std::string want = fmt::format("socket:[{}]", (*row)[9]);
  DIR* proc = opendir("/proc");
  if (!proc) return Fail(Errorf("reading the connection table: cannot list /proc"));
  uint32_t owner = 0;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (HoldsInode(e->d_name, want)) {
      owner = static_cast<uint32_t>(pid);
      break;
    }
  }
  closedir(proc);
  if (owner == 0) return none();
  return owner;
}

Result<bool> ConnectionOfThisAccount(const TcpEnd& local, const TcpEnd& remote) {
  auto row = RowOf(local, remote);
  if (!row) return Fail(row.error());
  if (row->empty()) return Fail(NoConnection(local, remote));
  char* end = nullptr;
  const unsigned long uid = std::strtoul((*row)[7].c_str(), &end, 10);
  return end != (*row)[7].c_str() && *end == '\0' && uid == static_cast<unsigned long>(geteuid());
}

}  // namespace brisel::platform
