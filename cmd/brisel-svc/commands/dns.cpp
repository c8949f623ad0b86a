#include "cmd/brisel-svc/commands/dns.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/schedules.h"
#include "internal/dnsproxy/wire.h"
#include "internal/lists/lists.h"
#include "internal/preflight/preflight.h"
#include "internal/providers/providers.h"
#include "internal/resolver/resolver.h"
#include "internal/safesearch/safesearch.h"
#include "internal/store/store.h"

namespace brisel::svc {
namespace {

// One UDP exchange of the query with the server, bounded by timeout.
Result<dnsproxy::Packet> exchange(const std::string& ip, uint16_t port, const dnsproxy::Packet& q,
                                  Duration timeout, const Context& ctx) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0) {
    return Fail(Errorf("{}", gai_strerror(rc)));
  }
  int fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Status st = Ok();
  if (fd < 0 || connect(fd, res->ai_addr, res->ai_addrlen) != 0 || send(fd, q.data(), q.size(), 0) < 0) {
    st = Fail(FromErrno("sending the query", errno));
  }
  freeaddrinfo(res);
  dnsproxy::Packet reply(65535);
  Time until = Time::Now().Add(timeout);
  while (st) {
    Duration left = until.Sub(Time::Now());
    if (left <= Duration(0) || ctx.Done()) {
      st = Fail(Errorf("i/o timeout"));
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.Nanoseconds() / 1000000 + 1, 200)));
    if (n <= 0) continue;
    ssize_t got = recv(fd, reply.data(), reply.size(), 0);
    if (got < 0) {
      st = Fail(FromErrno("reading the answer", errno));
      break;
    }
    dnsproxy::Question a;
    if (dnsproxy::ParseQuestion({reply.data(), static_cast<size_t>(got)}, &a) && a.id == dnsproxy::Get16(q.data())) {
      reply.resize(static_cast<size_t>(got));
      break;
    }
  }
  if (fd >= 0) close(fd);
  if (!st) return Fail(st.error());
  return reply;
}

}  // namespace

void printProviders(std::string* out) {
  TableWriter t;
  t.Row("ID\tNAME\tTRANSPORTS\tUPSTREAM FILTERING\tNOTE");
  for (const providers::Provider& p : providers::All()) {
    std::string id = p.ID;
    if (p.ID == "cloudflare") {
      id += "  (default)";
    } else if (p.Retired) {
      id += "  (RETIRED)";
    }
    std::vector<std::string> transports;
    if (!p.DoH.empty()) transports.push_back("doh");
    if (!p.DoT.empty()) transports.push_back("dot");
    if (!p.Plain.empty()) transports.push_back("plain");
    t.Row(std::vector<std::string>{id, p.Name, JoinStrings(transports, ","), p.Blocks.Summary(), p.Note});
  }
  *out += t.String();
}


std::string verdictFor(int rcode, int answers, bool nullAddress) {
  if (rcode == dnsproxy::rcode::NXDomain || rcode == dnsproxy::rcode::Refused) return "BLOCKED";
  if (answers == 0) return "BLOCKED (empty answer)";
  if (answers == 1 && nullAddress) return "BLOCKED (null address)";
  return "resolved (not blocked)";
}

Result<QueryReport> queryEngine(const Context& ctx, const RunOpts& o) {
  in6_addr probe6;
  in_addr probe4;
  std::string ip = o.listen;
  bool v6 = inet_pton(AF_INET6, ip.c_str(), &probe6) == 1;
  if (!v6 && inet_pton(AF_INET, ip.c_str(), &probe4) != 1) {
    return Fail(Errorf("parsing -listen: ParseAddr({}): unable to parse IP", Quote(ip)));
  }
  QueryReport r;
  r.Server = preflight::JoinHostPort(ip, o.port);
  r.Domain = HasSuffix(o.query, ".") ? o.query : o.query + ".";
  dnsproxy::Packet q = dnsproxy::BuildQuery(r.Domain, dnsproxy::qtype::A, dnsproxy::RandomID());
  Time start = Time::Now();
  auto reply = exchange(ip, o.port, q, o.timeout, ctx);
  if (!reply) return Fail(Wrapf(reply.error(), "querying {}", r.Server));
  r.RTT = Time::Now().Sub(start).Round(Millisecond);
  dnsproxy::Question a;
  std::span<const uint8_t> msg(reply->data(), reply->size());
  if (!dnsproxy::ParseQuestion(msg, &a)) return Fail(Errorf("querying {}: malformed answer", r.Server));
  r.Status = std::string(dnsproxy::RcodeName(a.Rcode()));
  r.Answers = a.ancount;
  bool nullAddress = false;
  (void)dnsproxy::ForEachRecord(msg, a, [&](const dnsproxy::Record& rec) {
    if (rec.section == 1 && r.FirstTTL < 0) r.FirstTTL = rec.ttl;
    if (rec.section == 1 && rec.type == dnsproxy::qtype::A && rec.rdlength == 4) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, msg.data() + rec.rdata_off, buf, sizeof buf);
      r.Addresses.emplace_back(buf);
    }
    if (rec.section == 2 && rec.type == dnsproxy::qtype::SOA) {
      size_t off = dnsproxy::SkipName(msg, rec.rdata_off);
      off = off ? dnsproxy::SkipName(msg, off) : 0;
      std::string owner;
      dnsproxy::ReadName(msg, rec.name_off, &owner);
      if (off && off + 20 <= msg.size()) {
        uint32_t minttl = dnsproxy::Get32(msg.data() + off + 16);
        r.SOALines.push_back(fmt::format("{}s (SOA minttl {}s, from {}.)", rec.ttl, minttl, owner));
      }
    }
    return true;
  });
  nullAddress = a.ancount == 1 && r.Addresses.size() == 1 && r.Addresses[0] == "0.0.0.0";
  r.Verdict = verdictFor(a.Rcode(), a.ancount, nullAddress);
  return r;
}

std::string formatQuery(const QueryReport& r) {
  TableWriter t;
  t.Row(std::vector<std::string>{"server", r.Server});
  t.Row(std::vector<std::string>{"domain", r.Domain});
  t.Row(std::vector<std::string>{"status", r.Status});
  t.Row(std::vector<std::string>{"answers", std::to_string(r.Answers)});
  t.Row(std::vector<std::string>{"rtt", r.RTT.String()});
  for (const std::string& a : r.Addresses) t.Row(std::vector<std::string>{"address", a});
  for (const std::string& s : r.SOALines) t.Row(std::vector<std::string>{"cache for", s});
  if (r.Answers > 0 && r.FirstTTL >= 0) t.Row(std::vector<std::string>{"cache for", std::to_string(r.FirstTTL) + "s"});
  t.Row(std::vector<std::string>{"verdict", r.Verdict});
  return t.String();
}

Status runQuery(const Context& ctx, const RunOpts& o) {
  auto r = queryEngine(ctx, o);
  if (!r) return Fail(r.error());
  writeOut(formatQuery(*r));
  return Ok();
}

const std::vector<std::string>& safeSearchSamples() {
  static const std::vector<std::string> samples = {
      "google.com",  "www.google.co.uk", "bing.com",  "duckduckgo.com",
      "youtube.com", "youtubei.googleapis.com", "yandex.ru", "pixabay.com"};
  return samples;
}

Status runShowSafeSearch(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const config::Config& c = loaded->Cfg;
  std::string out = fmt::format("settings file: {}\nsafe search:   {}\nyoutube:       {}\n\n", loaded->Path,
                                c.SafeSearch.Enabled ? "true" : "false", c.SafeSearch.YouTube);
  auto table = config::SafeSearchTable(c);
  if (!table) {
    writeOut(out);
    return Fail(table.error());
  }
  const safesearch::Table* t = table->get();
  if (t == nullptr) {
    out += "Safe search is off. Turn it on with: brisel-svc -safe-search on -save-config\n";
    writeOut(out);
    return Ok();
  }
  out += fmt::format("{} hostnames are rewritten, to these endpoints:\n", t->Len());
  for (const std::string& target : t->Targets()) out += "  " + target + "\n";
  out += "\nA sample of the rewritten hostnames:\n";
  for (const std::string& s : safeSearchSamples()) {
    if (auto target = t->Lookup(safesearch::normalize(s))) out += fmt::format("  {:<26} -> {}\n", s, *target);
  }
  out += fmt::format("\n({} total; use -check to test a specific hostname)\n", t->Hosts().size());
  writeOut(out);
  return Ok();
}


std::string mib(double bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

namespace {

struct Heap {
  double inUse = 0, total = 0;
};

Heap heapNow() {
  malloc_trim(0);
  struct mallinfo2 mi = mallinfo2();
  return Heap{static_cast<double>(mi.uordblks), static_cast<double>(mi.arena + mi.hblkhd)};
}

}  // namespace

Status runMeasure(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  Heap before = heapNow();
  Time start = Time::Now();
  auto f = buildRules(ctx, loaded->Cfg, o);
  if (!f) return Fail(f.error());
  Duration took = Time::Now().Sub(start);
  Heap after = heapNow();
  filter::Stats s = (*f)->Stats();
  std::vector<std::string> groups(loaded->Cfg.Filtering.Groups.begin(), loaded->Cfg.Filtering.Groups.end());
  TableWriter t;
  t.Row(std::vector<std::string>{"groups", "[" + JoinStrings(groups, " ") + "]"});
  t.Row(std::vector<std::string>{"doh guard", loaded->Cfg.Filtering.DoHGuard ? "true" : "false"});
  t.Row(std::vector<std::string>{"lists loaded", std::to_string(s.Lists)});
  t.Row(std::vector<std::string>{"domains (deduped)", std::to_string(s.Domains)});
  t.Row(std::vector<std::string>{"adblock rules", std::to_string(s.Rules)});
  t.Row(std::vector<std::string>{"my own rules", std::to_string(s.UserRules)});
  t.Row(std::vector<std::string>{"domain set size", mib(static_cast<double>(s.DomainBytes))});
  t.Row(std::vector<std::string>{"load time", took.Round(Millisecond).String()});
  t.Row(std::vector<std::string>{"heap in use", mib(after.inUse)});
  t.Row(std::vector<std::string>{"heap growth", mib(std::max(0.0, after.inUse - before.inUse))});
  t.Row(std::vector<std::string>{"total from OS", mib(after.total)});
  writeOut(t.String());
  (*f)->Close();
  return Ok();
}

}  // namespace brisel::svc
