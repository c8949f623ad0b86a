#include "cmd/brisel-svc/commands/dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "cmd/brisel-svc/engine/assembly.h"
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

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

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

void printGroups(std::string* out) {
  std::vector<size_t> counts;
  TableWriter t;
  t.Row("GROUP\tNAME\tDEFAULT\tLISTS\tDESCRIPTION");
  for (const lists::Group& g : lists::Groups()) {
    int n = 0;
    for (const lists::Source& s : lists::DNSLists()) n += s.GroupID == g.ID ? 1 : 0;
    t.Row(std::vector<std::string>{g.ID, g.Name, g.DefaultOn ? "ON" : "off", std::to_string(n), g.Desc});
  }
  *out += t.String();
  printAttributions(out);
}

void printAttributions(std::string* out) {
  std::vector<std::string> lines = lists::Attributions();
  if (lines.empty()) return;
  *out += "\nLists used under licences that ask to be credited:\n";
  for (const std::string& l : lines) *out += "  " + l + "\n";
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
  r.server = preflight::JoinHostPort(ip, o.port);
  r.domain = HasSuffix(o.query, ".") ? o.query : o.query + ".";
  dnsproxy::Packet q = dnsproxy::BuildQuery(r.domain, dnsproxy::qtype::A, dnsproxy::RandomID());
  Time start = Time::Now();
  auto reply = exchange(ip, o.port, q, o.timeout, ctx);
  if (!reply) return Fail(Wrapf(reply.error(), "querying {}", r.server));
  r.rtt = Time::Now().Sub(start).Round(Millisecond);
  dnsproxy::Question a;
  std::span<const uint8_t> msg(reply->data(), reply->size());
  if (!dnsproxy::ParseQuestion(msg, &a)) return Fail(Errorf("querying {}: malformed answer", r.server));
  r.status = std::string(dnsproxy::RcodeName(a.Rcode()));
  r.answers = a.ancount;
  bool nullAddress = false;
  (void)dnsproxy::ForEachRecord(msg, a, [&](const dnsproxy::Record& rec) {
    if (rec.section == 1 && r.firstTTL < 0) r.firstTTL = rec.ttl;
    if (rec.section == 1 && rec.type == dnsproxy::qtype::A && rec.rdlength == 4) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, msg.data() + rec.rdata_off, buf, sizeof buf);
      r.addresses.emplace_back(buf);
    }
    if (rec.section == 2 && rec.type == dnsproxy::qtype::SOA) {
      size_t off = dnsproxy::SkipName(msg, rec.rdata_off);
      off = off ? dnsproxy::SkipName(msg, off) : 0;
      std::string owner;
      dnsproxy::ReadName(msg, rec.name_off, &owner);
      if (off && off + 20 <= msg.size()) {
        uint32_t minttl = dnsproxy::Get32(msg.data() + off + 16);
        r.soaLines.push_back(fmt::format("{}s (SOA minttl {}s, from {}.)", rec.ttl, minttl, owner));
      }
    }
    return true;
  });
  nullAddress = a.ancount == 1 && r.addresses.size() == 1 && r.addresses[0] == "0.0.0.0";
  r.verdict = verdictFor(a.Rcode(), a.ancount, nullAddress);
  return r;
}

std::string formatQuery(const QueryReport& r) {
  TableWriter t;
  t.Row(std::vector<std::string>{"server", r.server});
  t.Row(std::vector<std::string>{"domain", r.domain});
  t.Row(std::vector<std::string>{"status", r.status});
  t.Row(std::vector<std::string>{"answers", std::to_string(r.answers)});
  t.Row(std::vector<std::string>{"rtt", r.rtt.String()});
  for (const std::string& a : r.addresses) t.Row(std::vector<std::string>{"address", a});
  for (const std::string& s : r.soaLines) t.Row(std::vector<std::string>{"cache for", s});
  if (r.answers > 0 && r.firstTTL >= 0) t.Row(std::vector<std::string>{"cache for", std::to_string(r.firstTTL) + "s"});
  t.Row(std::vector<std::string>{"verdict", r.verdict});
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
  const config::Config& c = loaded->cfg;
  std::string out = fmt::format("settings file: {}\nsafe search:   {}\nyoutube:       {}\n\n", loaded->path,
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

namespace {

void printCounts(std::string* out, const std::string& title, const std::string& heading,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
  *out += "\n" + title + "\n";
  if (rows.empty()) {
    *out += "  (nothing recorded yet)\n";
    return;
  }
  TableWriter t;
  t.Row(std::vector<std::string>{"  " + heading, "COUNT"});
  for (const auto& [name, count] : rows) t.Row(std::vector<std::string>{"  " + name, count});
  *out += t.String();
}

std::vector<std::pair<std::string, std::string>> domainRows(const std::vector<store::DomainCount>& in) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& d : in) rows.emplace_back(d.Domain, std::to_string(d.Count));
  return rows;
}

Status statsTables(const Context& ctx, const store::Store& st, const RunOpts& o, std::string* out) {
  int n = static_cast<int>(o.statsLimit);
  auto blocked = st.TopBlockedDomains(ctx, o.statsWindow, n);
  if (!blocked) return Fail(blocked.error());
  printCounts(out, "TOP BLOCKED DOMAINS", "DOMAIN", domainRows(*blocked));
  auto queried = st.TopQueriedDomains(ctx, o.statsWindow, n);
  if (!queried) return Fail(queried.error());
  printCounts(out, "TOP QUERIED DOMAINS", "DOMAIN", domainRows(*queried));
  auto lists = st.TopLists(ctx, o.statsWindow, n);
  if (!lists) return Fail(lists.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& l : *lists) {
    rows.emplace_back(l.List.empty() ? fmt::format("(list {})", l.ListID) : l.List, std::to_string(l.Count));
  }
  printCounts(out, "BLOCKS BY LIST", "LIST", rows);
  auto clients = st.TopClients(ctx, o.statsWindow, n);
  if (!clients) return Fail(clients.error());
  rows.clear();
  for (const auto& c : *clients) rows.emplace_back(c.Client, std::to_string(c.Count));
  printCounts(out, "TOP CLIENTS", "CLIENT", rows);
  return Ok();
}

}  // namespace

Status runStats(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto st = openStore(true, o, loaded->cfg);
  if (!st) return Fail(st.error());
  std::unique_ptr<store::Store> db = std::move(*st);
  auto path = storePath(o);
  store::TotalCounts totals;
  Status read = db->Totals(ctx, &totals);
  auto window = read ? db->Window(ctx, o.statsWindow) : Result<store::WindowStats>(Fail(read.error()));
  if (!window) {
    (void)db->Close();
    return Fail(window.error());
  }
  TableWriter t;
  t.Row(std::vector<std::string>{"database", path ? *path : ""});
  t.Row(std::vector<std::string>{"size", fmt::format("{:.1f} MiB", static_cast<double>(db->SizeBytes()) / 1048576.0)});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{"ALL TIME"});
  t.Row(std::vector<std::string>{"  queries", std::to_string(totals.Total)});
  double share = totals.Total ? 100.0 * static_cast<double>(totals.Blocked) / static_cast<double>(totals.Total) : 0;
  t.Row(std::vector<std::string>{"  blocked", fmt::format("{} ({:.1f}%)", totals.Blocked, share)});
  t.Row(std::vector<std::string>{"  allowed by exception", std::to_string(totals.Allowed)});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{o.statsWindow > Duration(0) ? fmt::format("WINDOW (last {})", o.statsWindow.String())
                                                             : "WINDOW (everything retained)"});
  t.Row(std::vector<std::string>{"  rows", std::to_string(window->Queries)});
  t.Row(std::vector<std::string>{"  blocked", std::to_string(window->Blocked)});
  if (!window->Oldest.IsZero()) {
    t.Row(std::vector<std::string>{"  oldest", window->Oldest.RFC3339Seconds()});
    t.Row(std::vector<std::string>{"  newest", window->Newest.RFC3339Seconds()});
  }
  std::string out = t.String();
  Status tables = Ok();
  if (loaded->cfg.Statistics.QueryLog) {
    tables = statsTables(ctx, *db, o, &out);
  } else {
    out += "\nQuery log is disabled (-no-query-log), so there are no per-domain tables.\n";
  }
  writeOut(out);
  Status closed = db->Close();
  if (!tables) return tables;
  return closed;
}

Status selfTest(const Context& ctx, const resolver::Resolver& res) {
  auto r = res.SelfTest(ctx);
  if (!r) return Fail(Wrapf(r.error(), "self-test failed"));
  log::Info("self-test passed", {{"domain", std::string(resolver::kSelfTestName) + "."},
                                 {"answers", r->Answers},
                                 {"rtt", r->RTT.Round(Millisecond)},
                                 {"upstream", res.Upstream()}});
  return Ok();
}

}  // namespace brisel::svc
