// links: brisel_webproxy brisel_guard brisel_platform brisel_adfilter
// Page rewriting of the web filter: the time and peak memory of rewriting
// one page answer (assets from the per-site cache, a nonce, the elements put
// in, the content-security policy changed) for pages of 100 KiB, 1 MiB and
// 16 MiB, and the bytes of hiding style put into pages of real sites with
// the real lists. Run by hand: ./build/bench/webproxy_rewrite_bench
// (BRISEL_DATA_DIR names the lists' folder; default ../shared/data).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "internal/platform/sim_testing.h"
#include "internal/webproxy/proxy_impl.h"

using namespace brisel;
using Steady = std::chrono::steady_clock;

namespace {

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string Page(size_t size) {
  std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>news</title></head><body>";
  const std::string chunk = "<div class=\"story\"><h2>A headline</h2><p>Some words of the story, and some more.</p></div>\n";
  while (page.size() + chunk.size() + 16 < size) page += chunk;
  page += "</body></html>";
  page.resize(size, ' ');
  return page;
}

void TimeRewrite(webproxy::PageSteps& steps, const webproxy::PageNeeds& needs, size_t size, int rounds) {
  const std::string page = Page(size);
  std::vector<double> ms;
  for (int i = 0; i < rounds; i++) {
    std::string body;
    body.reserve(page.size() + webproxy::kRewriteSlack);  // as the proxy holds a page of known length
    body = page;
    webproxy::Headers headers = {{"Content-Type", "text/html"}, {"Content-Security-Policy", "script-src 'self'"}};
    auto t0 = Steady::now();
    steps.Rewrite(needs, body, headers);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("| %8zu KiB | %5d | %9.3f ms | %9.3f ms | %8.1f MiB |\n", size / 1024, rounds, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], PeakKiB() / 1024.0);
}

// Resident memory now, from /proc.
double RSSMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

// The per-site cache's bound: resident memory after the pages of N
// distinct sites (the allowed-domains stream, then made-up names, with the
// hosts of the lists' own exceptions among them) were rewritten.
void SitesMemory(webproxy::Proxy& proxy, const std::string& data) {
  std::vector<std::string> hosts;
  std::ifstream in(data + "/allowed-domains.txt");
  for (std::string h; hosts.size() < 20000 && std::getline(in, h);) hosts.push_back(h);
  for (size_t i = 0; hosts.size() < 20000; i++) hosts.push_back("site" + std::to_string(i) + ".example");
  std::printf("\n| distinct sites rewritten | RSS | cache entries | bytes the sites hold |\n|---|---|---|---|\n");
  const double before = RSSMiB();
  std::printf("| %6d | %7.1f MiB | %5zu | %8zu |\n", 0, before, proxy.assets().size(), proxy.assets().bytes());
  size_t done = 0;
  for (size_t n : {1000, 3000, 6000, 10000, 20000}) {
    for (; done < n; done++) (void)proxy.assets().get(*proxy.opts().Filter, hosts[done], 3, false);
    std::printf("| %6zu | %7.1f MiB | %5zu | %8zu |\n", n, RSSMiB(), proxy.assets().size(), proxy.assets().bytes());
  }
}

}  // namespace

int main() {
  platform::ScopedMachine machine;
  std::string data = std::getenv("BRISEL_DATA_DIR") ? std::getenv("BRISEL_DATA_DIR") : "../shared/data";
  auto engine = adfilter::LoadFiles({{1, data + "/easylist.txt"}, {2, data + "/easyprivacy.txt"},
                                     {3, data + "/adguard-tracking.txt"}});
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().what());
    return 1;
  }
  webproxy::Options o;
  o.Authority = webproxy::Create(machine.Root() + "/ca").value();
  o.Filter = std::shared_ptr<const adfilter::Engine>(std::move(*engine));
  o.Exceptions = std::vector<std::string>{};
  auto proxy = webproxy::Proxy::make(std::move(o));
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().what());
    return 1;
  }
  webproxy::PageSteps steps(proxy->get());
  webproxy::PageNeeds needs;
  needs.host = "www.example.com";
  needs.cosmetic = adfilter::CosmeticGeneric | adfilter::CosmeticSpecific;
  needs.seed = 12345;
  {
    // The first page of a site builds its assets (and the shared generic style).
    std::string body = Page(100 * 1024);
    webproxy::Headers h;
    auto t0 = Steady::now();
    steps.Rewrite(needs, body, h);
    std::printf("first page of a site (assets built): %.3f ms; peak RSS with the lists loaded %.1f MiB\n\n",
                std::chrono::duration<double, std::milli>(Steady::now() - t0).count(), PeakKiB() / 1024.0);
  }
  std::printf("| page | rounds | median | p99 | peak RSS of the process so far |\n|---|---|---|---|---|\n");
  TimeRewrite(steps, needs, 100 * 1024, 2000);
  TimeRewrite(steps, needs, 1024 * 1024, 300);
  TimeRewrite(steps, needs, 16 * 1024 * 1024, 20);

  // Style bytes per page for real sites, from the allowed-domains stream.
  std::ifstream in(data + "/allowed-domains.txt");
  std::vector<size_t> generic, specific, script;
  std::string host;
  while (generic.size() < 2000 && std::getline(in, host)) {
    auto a = proxy->get()->assets().get(*proxy->get()->opts().Filter, host, 3, false);
    generic.push_back(a->generic ? a->generic->size() : 0);
    specific.push_back(a->specific.size());
    script.push_back(a->script.size());
  }
  for (const char* h : {"www.youtube.com", "www.cnn.com", "www.reddit.com", "www.bbc.co.uk", "www.amazon.com"}) {
    auto a = proxy->get()->assets().get(*proxy->get()->opts().Filter, h, 3, false);
    std::printf("%-18s generic %zu B, site %zu B, script %zu B\n", h, a->generic ? a->generic->size() : 0,
                a->specific.size(), a->script.size());
  }
  auto report = [](const char* what, std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    size_t sum = 0;
    for (size_t x : v) sum += x;
    std::printf("%-8s over %zu hosts: median %zu B, p99 %zu B, max %zu B, mean %zu B\n", what, v.size(), v[v.size() / 2],
                v[v.size() * 99 / 100], v.back(), sum / v.size());
  };
  report("generic", generic);
  report("site", specific);
  report("script", script);
  SitesMemory(*proxy->get(), data);
  return 0;
}
