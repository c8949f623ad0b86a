// The two probes: the self-test after start and the health probe that the
// DNS takeover asks before pointing the machine's DNS here. Both send one
// query to our own listener, so it passes through the handler and the
// upstream tiers like any other, but from a socket the proxy knows as the
// engine's own, so neither is recorded as a person's look-up. A health
// probe that the listener fails is served once more on the probe's own
// thread, past the serving loops' shared exchange slots, marked the same.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/resolver/resolver.h"

namespace brisel::resolver {

using dnsproxy::Packet;

namespace {

// 8 bytes from the system's random source, as 16 lower-case hex digits.
Result<std::string> randomLabel() {
  unsigned char buf[8];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("getrandom", errno));
    }
    got += static_cast<size_t>(n);
  }
  return ToLower(HexEncode(std::string_view(reinterpret_cast<const char*>(buf), sizeof buf)));
}

int rcodeOf(const Packet& p) { return p[3] & 0x0F; }
int answersOf(const Packet& p) { return dnsproxy::Get16(&p[6]); }

}  // namespace

Result<std::pair<Packet, Duration>> Resolver::probe(const Context& ctx, const std::string& name) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  Duration timeout = probeTimeout_;
  if (Time deadline = ctx.Deadline(); !deadline.IsZero()) {
    timeout = std::min(timeout, deadline - Time::Now());
    if (timeout <= Duration()) return Fail(Error(ErrDeadlineExceeded));
  }
  Packet query = dnsproxy::BuildQuery(name, dnsproxy::qtype::A, dnsproxy::RandomID());
  auto start = std::chrono::steady_clock::now();
  auto r = own_->Exchange(cfg_.Listen, cfg_.Port, query, timeout);
  Duration rtt = std::chrono::steady_clock::now() - start;
  if (!r) return Fail(r.error());
  if (r->size() < dnsproxy::kHeaderSize) return Fail(Error("short reply"));
  return std::make_pair(std::move(*r), rtt);
}

Result<SelfTestResult> Resolver::SelfTest(const Context& ctx) const {
  const std::string name(kSelfTestName);
  auto r = probe(ctx, name);
  if (!r) return Fail(Wrapf(r.error(), "querying {}", Addr()));
  const auto& [reply, rtt] = *r;
  if (int rc = rcodeOf(reply); rc != dnsproxy::rcode::NoError) {
    return Fail(Errorf("query for {} returned {}", name, dnsproxy::RcodeName(rc)));
  }
  return SelfTestResult{answersOf(reply), rtt};
}

Result<Duration> Resolver::HealthCheck(const Context& ctx) const {
  auto label = randomLabel();
  if (!label) return Fail(Wrapf(label.error(), "generating a probe name"));
  // A fresh name every time, so no cache can answer for a dead upstream.
  const std::string name = fmt::format("bz-health-{}.{}", *label, kProbeDomain);
  auto r = probe(ctx, name);
  if (!r) return Fail(Wrapf(r.error(), "probing {} via {}", name, Addr()));
  if (rcodeOf(r->first) == dnsproxy::rcode::ServFail) {
    if (!servesOnItsOwn(name)) return Fail(Errorf("probe for {} returned SERVFAIL", name));
    log::Warn("the resolver's listener failed a health probe that it answers on its own: it is busy, not cut off",
              {{"name", name}});
  }
  return r->second;
}

bool Resolver::servesOnItsOwn(const std::string& name) const {
  dnsproxy::DNSContext q;
  q.req = dnsproxy::BuildQuery(name, dnsproxy::qtype::A, dnsproxy::RandomID());
  q.client_ip = cfg_.Listen;
  q.own = true;
  proxy_->Serve(q);
  return q.res.size() >= dnsproxy::kHeaderSize && rcodeOf(q.res) != dnsproxy::rcode::ServFail;
}

}  // namespace brisel::resolver
