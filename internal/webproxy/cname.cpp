#include "internal/webproxy/cname.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/own_queries.h"
#include "internal/dnsproxy/upstream.h"
#include "internal/dnsproxy/wire.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

namespace dns = dnsproxy;

const std::string_view kEdgeSuffixes[] = {".akamaiedge.net", ".akamai.net",     ".edgekey.net",
                                          ".edgesuite.net",  ".akamaized.net", ".akamaihd.net"};
constexpr int kMaxLookups = 8;

// One UDP socket per server, each connected to its server, so only its
// answers arrive.
Result<std::vector<UniqueFd>> Dialled(const std::vector<std::string>& servers) {
  std::vector<UniqueFd> out;
  for (const std::string& server : servers) {
    std::string host, port;
    SplitHostPort(server, &host, &port, "53");
    auto number = AddressPort(server, port);
    if (!number) return Fail(Wrapf(number.error(), "asking {} for a canonical name", server));
    socklen_t len = 0;
    auto at = SockAddr(host, *number, &len);
    if (!at) return Fail(Wrapf(at.error(), "asking {} for a canonical name", server));
    UniqueFd fd(::socket(at->ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*at), len) != 0) {
      return Fail(Errorf("asking {} for a canonical name: {}", server, std::strerror(errno)));
    }
    out.push_back(std::move(fd));
  }
  return out;
}

// The canonical name an answer to query gives; "" for none. False when
// msg is not an answer to query.
bool CNAMEIn(const dns::Packet& query, const dns::Packet& msg, std::string* out) {
  dns::Question q;
  if (!dns::Matches(query, msg) || !dns::ParseQuestion(msg, &q)) return false;
  out->clear();
  if (q.Rcode() != dns::rcode::NoError) return true;
  dns::ForEachRecord(msg, q, [&](const dns::Record& r) {
    if (r.section != 1 || r.type != dns::qtype::CNAME) return true;
    std::string name;
    if (dns::ReadName(msg, r.rdata_off, &name) != 0) *out = ToLower(name);
    return false;
  });
  return true;
}

}  // namespace

std::vector<std::string> SystemNameServers() {
  std::vector<std::string> out;
  struct __res_state st{};
  if (res_ninit(&st) == 0) {
    for (int i = 0; i < st.nscount; i++) {
      const sockaddr_in& a = st.nsaddr_list[i];
      char buf[INET_ADDRSTRLEN] = {};
      if (a.sin_family == AF_INET && inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) {
        out.push_back(fmt::format("{}:{}", buf, ntohs(a.sin_port)));
      }
    }
    res_nclose(&st);
  }
  if (out.empty()) out.emplace_back("127.0.0.1:53");
  return out;
}

Result<std::string> LookupCNAME(const Context& ctx, const std::string& name, const std::vector<std::string>& servers) {
  if (servers.empty()) return Fail(Error("no name server to ask"));
  auto socks = Dialled(servers);
  if (!socks) return Fail(socks.error());
  UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (cancel.get() < 0) return Fail(Errorf("asking for a canonical name: {}", std::strerror(errno)));
  const int wake = cancel.get();
  const int id = ctx.OnCancel([wake] {
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  struct Forget {
    const Context& ctx;
    int id;
    ~Forget() { ctx.RemoveCallback(id); }
  } forget{ctx, id};
  dns::Packet query = dns::BuildQuery(name, dns::qtype::CNAME, dns::RandomID());
  // Brisel's own look-up, not the person's: the engine's listener, when it
  // is one of the servers, records it as nobody's browsing.
  dns::MarkOwn(query);
  for (const UniqueFd& s : *socks) (void)::send(s.get(), query.data(), query.size(), MSG_NOSIGNAL);
  std::vector<pollfd> fds{{wake, POLLIN, 0}};
  for (const UniqueFd& s : *socks) fds.push_back({s.get(), POLLIN, 0});
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      return Fail(Errorf("asking for a canonical name: {}", std::strerror(errno)));
    }
    size_t gone = 0;
    for (size_t i = 1; i < fds.size(); i++) {
      if (fds[i].fd < 0) {
        gone++;
        continue;
      }
      if (!fds[i].revents) continue;
      dns::Packet msg(65535);
      const ssize_t n = ::recv(fds[i].fd, msg.data(), msg.size(), 0);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        fds[i].fd = -1;  // refused: another server may still answer
        gone++;
        continue;
      }
      if (n <= 0) continue;
      msg.resize(static_cast<size_t>(n));
      if (std::string cname; CNAMEIn(query, msg, &cname)) return cname;
    }
    if (gone == servers.size()) return Fail(Error("no name server answered"));
  }
}

bool CNAMEIntoAkamai(const Context& ctx, const std::string& host, const std::vector<std::string>& servers) {
  std::string current = ToLower(host);
  for (int i = 0; i < kMaxLookups; i++) {
    auto next = LookupCNAME(ctx, current, servers);
    if (!next || next->empty() || *next == current) return false;
    for (std::string_view s : kEdgeSuffixes) {
      if (HasSuffix(*next, s)) return true;
    }
    current = *next;
  }
  return false;
}

}  // namespace brisel::webproxy
