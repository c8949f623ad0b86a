// links: brisel_adfilter
// The ad-filter engine on the real lists: build time, memory after the
// build, Match per request (median and p99), HostBlocked per host and
// Cosmetic per page host (and for the hosts with element-hiding
// exceptions), over a request stream written by
// bench/adfilter_requests.py (the same file the Node peer in bench/peer
// reads). With a second argument it writes one verdict a line ("1" or "0")
// for the side-by-side comparison.
//
// usage: adfilter_bench <requests.tsv> [verdicts.txt]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/adfilter/adfilter.h"

using namespace brisel;
using Clock = std::chrono::steady_clock;

namespace {

long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

adfilter::RequestType TypeOf(const std::string& t) {
  static const std::map<std::string, adfilter::RequestType> kTypes = {
      {"document", adfilter::ReqDocument}, {"script", adfilter::ReqScript}, {"image", adfilter::ReqImage},
      {"stylesheet", adfilter::ReqStylesheet}, {"xhr", adfilter::ReqXHR},
      {"subdocument", adfilter::ReqSubdocument}, {"font", adfilter::ReqFont}, {"media", adfilter::ReqMedia},
      {"ping", adfilter::ReqPing}, {"other", adfilter::ReqOther}};
  auto it = kTypes.find(t);
  return it == kTypes.end() ? adfilter::ReqOther : it->second;
}

std::string HostOf(const std::string& url) {
  size_t a = url.find("://");
  a = a == std::string::npos ? 0 : a + 3;
  size_t e = url.find_first_of("/?#:", a);
  return url.substr(a, e == std::string::npos ? std::string::npos : e - a);
}

struct Line {
  std::string page, url, pageHost, host;
  adfilter::RequestType type;
};

void Print(const char* what, std::vector<double>& ns) {
  std::sort(ns.begin(), ns.end());
  double sum = 0;
  for (double v : ns) sum += v;
  std::printf("%-12s n=%zu median %.2f us  p99 %.2f us  mean %.2f us\n", what, ns.size(),
              ns[ns.size() / 2] / 1000, ns[ns.size() * 99 / 100] / 1000, sum / ns.size() / 1000);
}

// The hosts the lists give element-hiding exceptions to ("host#@#sel"):
// their pages get the generic list less those selectors.
std::vector<std::string> ExceptedHosts(const std::map<int, std::string>& files) {
  std::set<std::string> hosts;
  for (const auto& [id, path] : files) {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
      size_t sep = l.find("#@#");
      if (sep == std::string::npos || sep == 0) continue;
      std::string prefix = l.substr(0, sep);
      for (size_t a = 0; a <= prefix.size();) {
        size_t b = prefix.find(',', a);
        if (b == std::string::npos) b = prefix.size();
        std::string h = prefix.substr(a, b - a);
        if (!h.empty() && h[0] != '~' && h.find('*') == std::string::npos) hosts.insert(h);
        a = b + 1;
      }
    }
  }
  return {hosts.begin(), hosts.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: adfilter_bench <requests.tsv> [verdicts.txt]\n");
    return 2;
  }
  std::string data = std::getenv("BRISEL_DATA_DIR") ? std::getenv("BRISEL_DATA_DIR") : "../shared/data";
  std::vector<Line> lines;
  {
    std::ifstream in(argv[1]);
    std::string l;
    while (std::getline(in, l)) {
      size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
      Line x{l.substr(0, t1), l.substr(t1 + 1, t2 - t1 - 1), "", "", TypeOf(l.substr(t2 + 1))};
      x.pageHost = HostOf(x.page);
      x.host = HostOf(x.url);
      lines.push_back(std::move(x));
    }
  }
  std::map<int, std::string> files = {{1, data + "/easylist.txt"}, {2, data + "/easyprivacy.txt"},
                                      {3, data + "/adguard-tracking.txt"}, {4, data + "/adguard-phishing.txt"}};
  long before = RssKiB();
  auto t0 = Clock::now();
  auto engine = adfilter::LoadFiles(files);
  double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().what());
    return 1;
  }
  long after = RssKiB();
  const adfilter::Engine& e = **engine;
  adfilter::Stats st = e.Stats();
  std::printf("lists: easylist, easyprivacy, adguard-tracking, adguard-phishing\n");
  std::printf("rules: network %ld, cosmetic %ld, skipped %ld, cancelled %ld\n", static_cast<long>(st.Network),
              static_cast<long>(st.Cosmetic), static_cast<long>(st.Skipped), static_cast<long>(st.Cancelled));
  std::printf("build        %.1f ms\n", buildMs);
  std::printf("memory       %.1f MiB added by the engine (RSS %.1f MiB)\n", (after - before) / 1024.0,
              after / 1024.0);

  std::vector<adfilter::Request> reqs;
  for (const Line& x : lines) {
    adfilter::Request r;
    r.URL = x.url;
    r.Type = x.type;
    r.SourceURL = x.page;
    r.SourceHost = x.pageHost;
    r.ThirdParty = !adfilter::SameSite(x.host, x.pageHost);
    reqs.push_back(r);
  }
  for (const auto& r : reqs) (void)e.Match(r);  // warm up
  std::vector<double> ns;
  ns.reserve(reqs.size());
  std::vector<char> verdicts(reqs.size());
  size_t blocked = 0;
  for (size_t i = 0; i < reqs.size(); ++i) {
    auto a = Clock::now();
    adfilter::MatchResult m = e.Match(reqs[i]);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
    verdicts[i] = m.Blocked ? '1' : '0';
    blocked += m.Blocked;
  }
  std::printf("requests     %zu, blocked %zu (%.1f%%)\n", reqs.size(), blocked, 100.0 * blocked / reqs.size());
  Print("Match", ns);

  ns.clear();
  size_t whole = 0;
  for (const Line& x : lines) {
    auto a = Clock::now();
    bool b = e.HostBlocked(x.host);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
    whole += b;
  }
  std::printf("hosts        %zu whole hosts blocked\n", whole);
  Print("HostBlocked", ns);

  ns.clear();
  size_t sels = 0;
  for (size_t i = 0; i < lines.size(); i += 10) {
    auto a = Clock::now();
    adfilter::Cosmetic c = e.Cosmetic(lines[i].pageHost, adfilter::CosmeticGeneric | adfilter::CosmeticSpecific);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
    sels += c.Selectors.size() + c.Procedural.size();
  }
  std::printf("pages        %zu site selectors found\n", sels);
  Print("Cosmetic", ns);

  // The pages of hosts with element-hiding exceptions, each asked ten times.
  ns.clear();
  const std::vector<std::string> excepted = ExceptedHosts(files);
  for (int round = 0; round < 10; round++) {
    for (const std::string& h : excepted) {
      auto a = Clock::now();
      adfilter::Cosmetic c = e.Cosmetic(h, adfilter::CosmeticGeneric | adfilter::CosmeticSpecific);
      ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
    }
  }
  std::printf("excepted     %zu hosts with element-hiding exceptions, slowest %.2f us\n", excepted.size(),
              *std::max_element(ns.begin(), ns.end()) / 1000);
  Print("Excepted", ns);

  if (argc > 2) {
    std::ofstream out(argv[2]);
    for (char v : verdicts) out << v << '\n';
  }
  return 0;
}
