// Test support for the web filter's engine and command tests: the three
// web-filter lists seeded fresh in a lists cache (so nothing is fetched),
// a local HTTPS origin with names of its own, the proxy seam that lets the
// filter reach it and can make the filter fail or hang at its stop, and curl
// through a filter.
// Thread safety: the seam's runner may run on any thread; the rest is
// confined to the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/brisel-svc/parts/webfilter.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/lists/cache_meta.h"
#include "internal/lists/lists.h"
#include "internal/webproxy/origin_testing.h"

namespace brisel::svc {

// The rules each seeded list holds: a whole host, an image path, a hiding rule.
inline const std::vector<std::string> kSeededRules[] = {
    {"||ads.test^", "/banner.png", "/blocked-page.html$document", "##.advert"},
    {"||tracker.test^"},
    {"##.cookie-banner"},
};

// Writes "<id>.rules" and a fresh "<id>.meta.json" for each web-filter
// list; `only` limits it to one list.
inline void SeedWebLists(const std::string& cache, const std::string& only = "") {
  EXPECT_TRUE(MakeDirs(cache));
  const auto& sources = lists::WebFilterLists();
  for (size_t i = 0; i < sources.size(); i++) {
    const lists::Source& src = sources[i];
    if (!only.empty() && src.ID != only) continue;
    const std::string rules = JoinStrings(kSeededRules[i], "\n") + "\n";
    lists::Meta m;
    m.FetchedAt = Time::Now();
    m.URL = src.URL;
    m.Count = static_cast<int64_t>(kSeededRules[i].size());
    m.Normalizer = lists::kNormalizerVersion;
    m.Sum = lists::sha256Hex(rules);
    EXPECT_TRUE(WriteFileAtomic(JoinPath(cache, src.ID + ".rules"), rules));
    EXPECT_TRUE(WriteFileAtomic(JoinPath(cache, src.ID + ".meta.json"), lists::encodeMeta(m).value()));
  }
}

struct CurlOut {
  int status = 0;
  std::string out;  // standard output and error together
};

inline CurlOut CurlThrough(const std::string& proxy, const std::string& url, const std::string& cacert = "",
                           std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"curl", "-sS", "-v", "--stderr", "-", "--max-time", "10", "--noproxy", "",
                                   "-x", "http://" + proxy};
  if (!cacert.empty()) argv.insert(argv.end(), {"--cacert", cacert});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  CurlOut r;
  r.out = dnstest::RunCommand(argv, &r.status);
  return r;
}

// The way the engine runs its proxy in these tests.
class ProxySeam {
 public:
  ProxySeam() : pki_(webproxy::testing::MakePKI({"site.test", "ads.test"})), origin_(pki_.Good) {}

  std::string URL(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(origin_.Port()) + path;
  }
  const std::string& OriginCA() const { return pki_.Authority.Cert; }

  ProxyRunner Runner() {
    return [this](const Context& ctx, webproxy::Options o) -> Status {
      o.Resolve = [](const std::string& host) -> Result<std::vector<std::string>> {
        if (HasSuffix(host, ".test")) return std::vector<std::string>{"127.0.0.1"};
        return Fail(Error("not a test name"));
      };
      o.Internal.RootCAsPEM = pki_.Authority.Cert;
      o.Internal.MitmAnyPort = true;
      o.Internal.RelayToThisComputer = true;
      o.Browsers.reset();  // curl stands for the browser
      const Context run = Context::WithCancel(ctx);
      {
        std::lock_guard lk(mu_);
        runs_.push_back(run);
      }
      Status st = webproxy::Run(run, std::move(o));
      std::unique_lock lk(mu_);
      if (!ctx.Done()) return Fail(Error("the proxy was made to fail"));
      hanging_ = hang_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hang_; });
      hanging_ = false;
      return st;
    };
  }
  // How many times the proxy has been run so far.
  size_t Runs() {
    std::lock_guard lk(mu_);
    return runs_.size();
  }
  // Ends the running proxy as if it had crashed.
  void Crash() {
    std::lock_guard lk(mu_);
    for (const Context& c : runs_) c.Cancel();
  }
  // While on, a stopped proxy does not return until it is turned off.
  void HangOnStop(bool on) {
    std::lock_guard lk(mu_);
    hang_ = on;
    cv_.notify_all();
  }
  bool WaitHanging() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return hanging_; });
  }

 private:
  webproxy::testing::TestPKI pki_;
  webproxy::testing::Origin origin_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Context> runs_;
  bool hang_ = false, hanging_ = false;
};

}  // namespace brisel::svc
