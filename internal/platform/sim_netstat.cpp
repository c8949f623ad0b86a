// The simulated netstat: this machine's real TCP and UDP sockets from
// /proc/net/{tcp,udp}{,6}, each with the process that owns it (found by the
// socket's inode among /proc/<pid>/fd), printed as Windows' netstat prints
// them.
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/sim_programs.h"

namespace brisel::platform::sim {
namespace {

struct Socket {
  std::string proto;  // "TCP" or "UDP"
  bool v6 = false;
  std::string local, remote;
  uint16_t local_port = 0;
  std::string state;  // Windows' name; empty for UDP
  unsigned long inode = 0;
  int pid = 0;
};

// One address of /proc/net: hex words in host byte order.
std::string AddrText(const std::string& hex, bool v6) {
  unsigned char bytes[16] = {};
  size_t words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return "?";
  for (size_t w = 0; w < words; w++) {
    auto word = ParseHex<uint32_t>(std::string_view(hex).substr(w * 8, 8));
    if (!word) return "?";
    const uint32_t v = *word;
    std::memcpy(bytes + w * 4, &v, 4);  // the kernel printed the word as stored
  }
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
  return buf;
}

std::string Endpoint(const std::string& addr, uint16_t port, bool v6) {
  return (v6 ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
}

const char* TCPState(int st) {
  switch (st) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RECEIVED";
    case 0x04: return "FIN_WAIT_1";
    case 0x05: return "FIN_WAIT_2";
    case 0x06: return "TIME_WAIT";
    case 0x07: return "CLOSED";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTENING";
    case 0x0B: return "CLOSING";
  }
  return "UNKNOWN";
}

void ReadTable(const std::string& file, const std::string& proto, bool v6, std::vector<Socket>* out) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f = Fields(line);
    if (f.size() < 10) continue;
    auto split = [](const std::string& s, std::string* addr, uint16_t* port) {
      size_t c = s.find(':');
      if (c == std::string::npos) return false;
      *addr = s.substr(0, c);
      auto p = ParseHex<uint16_t>(std::string_view(s).substr(c + 1));
      if (p) *port = *p;
      return p.has_value();
    };
    std::string la, ra;
    uint16_t lp = 0, rp = 0;
    if (!split(f[1], &la, &lp) || !split(f[2], &ra, &rp)) continue;
    Socket s;
    s.proto = proto;
    s.v6 = v6;
    s.local_port = lp;
    s.local = Endpoint(AddrText(la, v6), lp, v6);
    auto st = ParseHex<uint8_t>(f[3]);
    auto inode = ParseInt<unsigned long>(f[9]);
    if (!st || !inode) continue;
    if (proto == "TCP") {
      s.remote = Endpoint(AddrText(ra, v6), rp, v6);
      s.state = TCPState(*st);
    } else {
      s.remote = "*:*";
    }
    s.inode = *inode;
    out->push_back(std::move(s));
  }
}

// socket inode -> owning process id, from every readable /proc/<pid>/fd.
std::map<unsigned long, int> SocketOwners() {
  std::map<unsigned long, int> owners;
  DIR* proc = opendir("/proc");
  if (!proc) return owners;
  while (dirent* e = readdir(proc)) {
    const auto pid = ParseInt<int>(e->d_name, 1);
    if (!pid) continue;
    std::string fddir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fddir.c_str());
    if (!fds) continue;
    while (dirent* fe = readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      char buf[PATH_MAX];
      std::string link = fddir + "/" + fe->d_name;
      ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      std::string_view target(buf, static_cast<size_t>(n));
      if (!HasPrefix(target, "socket:[")) continue;
      // "socket:[<inode>]"
      auto inode = ParseInt<unsigned long>(target.substr(8, target.find(']') - 8));
      if (inode) owners.emplace(*inode, *pid);
    }
    closedir(fds);
  }
  closedir(proc);
  return owners;
}

std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

int Usage(std::string* out) {
  *out +=
      "\r\nDisplays protocol statistics and current TCP/IP network connections.\r\n\r\n"
      "NETSTAT [-a] [-n] [-o] [-p proto]\r\n\r\n"
      "  -a            Displays all connections and listening ports.\r\n"
      "  -n            Displays addresses and port numbers in numerical form.\r\n"
      "  -o            Displays the owning process ID associated with each connection.\r\n"
      "  -p proto      Shows connections for the protocol specified by proto; proto\r\n"
      "                may be any of: TCP, UDP, TCPv6, or UDPv6.\r\n";
  return 1;
}

}  // namespace

int Netstat(const std::vector<std::string>& args, std::string* out) {
  bool all = false, pids = false;
  std::string proto;  // empty: every protocol
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) return Usage(out);
    for (size_t k = 1; k < a.size(); k++) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(a[k])));
      if (c == 'a') {
        all = true;
      } else if (c == 'n') {
      } else if (c == 'o') {
        pids = true;
      } else if (c == 'p' && k + 1 == a.size() && i + 1 < args.size()) {
        proto = ToLower(args[++i]);
      } else {
        return Usage(out);
      }
    }
  }
  if (!proto.empty() && proto != "tcp" && proto != "udp" && proto != "tcpv6" && proto != "udpv6") {
    return Usage(out);
  }
  std::vector<Socket> socks;
  auto want = [&](const char* p) { return proto.empty() || proto == p; };
  if (want("tcp")) ReadTable("/proc/net/tcp", "TCP", false, &socks);
  if (want("tcpv6")) ReadTable("/proc/net/tcp6", "TCP", true, &socks);
  if (want("udp")) ReadTable("/proc/net/udp", "UDP", false, &socks);
  if (want("udpv6")) ReadTable("/proc/net/udp6", "UDP", true, &socks);
  auto owners = SocketOwners();
  for (Socket& s : socks) {
    auto it = owners.find(s.inode);
    s.pid = it == owners.end() ? 0 : it->second;
  }
  std::stable_sort(socks.begin(), socks.end(), [](const Socket& a, const Socket& b) {
    if (a.proto != b.proto) return a.proto < b.proto;
    if (a.v6 != b.v6) return !a.v6;
    return a.local_port < b.local_port;
  });
  *out += "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State";
  *out += pids ? "           PID\r\n" : "\r\n";
  for (const Socket& s : socks) {
    bool listening = s.proto == "UDP" || s.state == "LISTENING";
    if (listening && !all) continue;
    std::string line = "  " + Pad(s.proto, 7) + Pad(s.local, 23) + Pad(s.remote, 23);
    if (pids) {
      line += Pad(s.state, 16) + std::to_string(s.pid);
    } else {
      line += s.state;
    }
    *out += line + "\r\n";
  }
  return 0;
}

}  // namespace brisel::platform::sim
