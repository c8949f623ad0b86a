// Which program a client connection comes from: the owner of the client's
// end of the loopback connection, its image path cached for 30 s per
// process id; the User-Agent is the fallback when no owner is found.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/processes.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

constexpr Duration kFresh = std::chrono::seconds(30);
constexpr size_t kMaxCached = 512;

platform::TcpEnd EndOf(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return {buf, ntohs(a->sin_port)};
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  return {buf, ntohs(a->sin6_port)};
}

}  // namespace

ClientEnds EndsOf(int fd) {
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  return {EndOf(peer), EndOf(local)};
}

Result<std::string> ClientCache::exeOf(const ClientEnds& ends) {
  if (ends.proxy.addr.empty()) return Fail(Error("no local address for the connection"));
  auto pid = platform::ConnectionOwner(ends.client, ends.proxy);
  if (!pid) return Fail(pid.error());
  Time now = Time::Now();
  {
    std::lock_guard lock(mu_);
    auto it = exes_.find(*pid);
    if (it != exes_.end() && now - it->second.at < kFresh) return it->second.exe;
  }
  auto h = platform::OpenProcess(*pid, platform::process_access::kQueryLimitedInformation);
  if (!h) return Fail(Wrapf(h.error(), "opening process {}", *pid));
  auto exe = h->ImagePath();
  if (!exe) return Fail(Wrapf(exe.error(), "naming process {}", *pid));
  std::lock_guard lock(mu_);
  if (exes_.size() > kMaxCached) {
    std::erase_if(exes_, [&](const auto& e) { return now - e.second.at >= kFresh; });
  }
  exes_[*pid] = {*exe, now};
  return *exe;
}

// Whether the request comes from a browser; exe gets the program's path
// when it was found.
bool Proxy::fromBrowser(const Request& req, const ClientEnds& ends, std::string* exe) {
  if (!opts_.Browsers && !opts_.NetworkBlocked) return true;
  auto path = clients_.exeOf(ends);
  if (!path) {
    log::Debug("could not tell which program connected", {{"err", path.error()}});
    if (!opts_.Browsers) return true;
    return req[http::field::user_agent].find("Mozilla/") != std::string_view::npos;
  }
  *exe = *path;
  if (!opts_.Browsers) return true;
  size_t slash = path->find_last_of("\\/");
  return opts_.Browsers->contains(ToLower(slash == std::string::npos ? *path : path->substr(slash + 1)));
}

}  // namespace brisel::webproxy
