#include "cmd/brisel-svc/parts/webfilter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/layout.h"
#include "internal/adfilter/adfilter.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/trust.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {

const Error& errNoElementHiding() {
  static const Error e = Errorf(
      "no element-hiding rules are available, so the filter would decrypt every connection on this machine and "
      "hide nothing; check that {} can be reached",
      lists::WebFilterLists().front().URL);
  return e;
}

Status ensureWebFilterLists(const Context& ctx, const RunOpts& o) {
  auto dir = cacheDir(o);
  if (!dir) return Fail(dir.error());
  auto fetcher = download::NewFetcher(*dir);
  if (!fetcher) return Fail(fetcher.error());
  for (const lists::Source& src : lists::WebFilterLists()) {
    auto got = (*fetcher)->Load(ctx, o.refresh, src);
    if (!got) {
      log::Error("a web filter rule list could not be loaded, so some advertisements will not be hidden",
                 {{"list", src.Name}, {"err", got.error()}});
      continue;
    }
    log::Info("web filter rule list ready", {{"list", src.Name}, {"path", got->Path}, {"rules", got->Rules}});
  }
  return Ok();
}

Result<std::vector<std::string>> ruleFiles(const RunOpts& o) {
  auto dir = cacheDir(o);
  if (!dir) return Fail(dir.error());
  std::vector<std::string> out;
  for (const lists::Source& src : lists::WebFilterLists()) {
    const std::string path = JoinPath(*dir, src.ID + ".rules");
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      out.push_back(path);
    } else if (errno != ENOENT) {
      return Fail(Wrapf(Error(std::strerror(errno)), "reading the rule list cache"));
    }
  }
  return out;
}

bool hasCosmeticRules(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    for (const lists::Source& src : lists::WebFilterLists()) {
      if (BaseName(p) == src.ID + ".rules") return true;
    }
  }
  return false;
}

Result<std::shared_ptr<const adfilter::Engine>> loadWebRules(const std::vector<std::string>& paths) {
  std::map<int, std::string> files;
  int n = 1;
  for (const std::string& p : paths) files[n++] = p;
  auto engine = adfilter::LoadFiles(files);
  if (!engine) return Fail(engine.error());
  return std::shared_ptr<const adfilter::Engine>(std::move(*engine));
}

std::string statsText(const adfilter::Stats& s) {
  return fmt::format("{{Network:{} Cosmetic:{} Skipped:{} Cancelled:{}}}", s.Network, s.Cosmetic, s.Skipped,
                     s.Cancelled);
}

std::set<std::string> filteredBrowsers() {
  std::set<std::string> out;
  for (const browsertable::Browser& b : browsertable::Table()) {
    for (const std::string& exe : b.Exes) out.insert(ToLower(exe));
  }
  return out;
}

void WebEnded::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool WebEnded::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

bool WebEnded::Wait(Duration d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::nanoseconds(d.Nanoseconds()), [&] { return closed_; });
}

std::vector<std::string> exceptionsOpeningYouTube() {
  std::vector<std::string> out;
  for (const std::string& h : webproxy::DefaultExceptions) {
    if (std::ranges::find(webproxy::YouTubeHosts, h) == webproxy::YouTubeHosts.end()) out.push_back(h);
  }
  return out;
}

webproxy::Options webFilterOptions(const config::WebFilter& w, const std::string& folder, const WebHooks& hooks) {
  webproxy::Options opts;
  opts.Addr = w.Addr;
  opts.Exceptions = w.FilterYouTube ? exceptionsOpeningYouTube() : webproxy::DefaultExceptions;
  opts.YouTube = w.FilterYouTube;
  opts.Browsers = filteredBrowsers();
  opts.TrackingParams = w.StripTrackingParams;
  opts.Noise = w.Noise;
  opts.NoiseExcept = w.NoiseExcept;
  // The engine's filter always routes every account to itself.
  opts.Route = true;
  opts.RoutePath = routePath(folder);
  opts.QUIC = w.BlockQUIC;
  opts.Paused = hooks.Paused;
  opts.Logins = hooks.Logins;
  opts.ScamPages = hooks.ScamPages;
  opts.NewSites = hooks.NewSites;
  opts.DismissPath = pageWarningsPath(folder);
  return opts;
}

Status refuseExposedKey(const std::string& folder, const Result<bool>& readable) {
  if (readable && !*readable) return Ok();
  (void)webproxy::RemoveFiles(folder);
  if (!readable) {
    return Fail(Wrapf(readable.error(),
                      "the access list of the web filter's private key in {} could not be checked, so it is not "
                      "being trusted",
                      folder));
  }
  return Fail(Errorf("ordinary accounts can read the web filter's private key in {}, so it is not being trusted",
                     folder));
}

bool untrustWebFilter(bool firefox) {
  auto n = webproxy::Untrust();
  if (!n) log::Error("the web filter's certificate could not be untrusted", {{"err", n.error()}});
  if (firefox) {
    if (auto f = webproxy::UntrustFirefox(); !f) {
      log::Error("Firefox's certificate policy could not be removed", {{"err", f.error()}});
    }
  }
  return n.has_value();
}

namespace {

// Withdraws the trust of one start, at most once, whoever asks first.
class Untrusting {
 public:
  void Run() {
    std::call_once(once_, [] {
      untrustWebFilter(true);
      log::Info("web filter off; its certificate is no longer trusted");
    });
  }

 private:
  std::once_flag once_;
};

// The authority of the folder, ready to be trusted.
Result<webproxy::CA> prepareAuthority(const std::string& folder) {
  auto loaded = webproxy::LoadOrCreate(folder);
  if (!loaded) return Fail(Wrapf(loaded.error(), "preparing the filter's certificate"));
  if (auto st = refuseExposedKey(folder, webproxy::KeyReadableByUsers(folder)); !st) return Fail(st.error());
  if (loaded->Created) {
    (void)webproxy::Untrust();
    log::Warn("a certificate authority has been generated for the web filter",
              {{"note", "this machine trusts it while the filter is on"}});
  }
  return loaded->Authority;
}

}  // namespace

Result<WebFilterRun> startWebFilter(const Context& ctx, const WebHooks& hooks, const config::Config& c,
                                    const RunOpts& o, ProxyRunner run) {
  auto folder = webFilterDir(o);
  if (!folder) return Fail(folder.error());
  // Refused before an authority is made or trusted.
  if (auto st = webproxy::CheckListenAddr(c.WebFilter.Addr); !st) return Fail(st.error());
  if (auto st = ensureWebFilterLists(ctx, o); !st) return Fail(st.error());
  auto files = ruleFiles(o);
  if (!files) return Fail(files.error());
  if (!hasCosmeticRules(*files)) return Fail(errNoElementHiding());
  auto rules = loadWebRules(*files);
  if (!rules) return Fail(rules.error());
  log::Info("web filter rules loaded", {{"stats", statsText((*rules)->Stats())}});
  auto ca = prepareAuthority(*folder);
  if (!ca) return Fail(ca.error());
  if (auto st = webproxy::Trust(*ca); !st) return Fail(st.error());
  if (auto st = webproxy::TrustFirefox(); !st) {
    (void)webproxy::Untrust();
    return Fail(st.error());
  }

  webproxy::Options opts = webFilterOptions(c.WebFilter, *folder, hooks);
  opts.Authority = *ca;
  opts.Filter = *rules;
  if (!run) run = webproxy::Run;

  const Context child = Context::WithCancel(ctx);
  auto ended = std::make_shared<WebEnded>();
  auto untrust = std::make_shared<Untrusting>();
  std::thread([child, ended, untrust, opts = std::move(opts), run]() mutable {
    Status st = run(child, std::move(opts));
    if (!st) {
      log::Error("the web filter stopped; its certificate is being untrusted so the machine is not left exposed for "
                 "nothing",
                 {{"err", st.error()}});
      untrust->Run();
    }
    ended->Close();
  }).detach();

  WebFilterRun out;
  out.Ended = ended;
  out.Stop = [child, ended, untrust] {
    child.Cancel();
    if (!ended->Wait(Second * 10)) {
      log::Error("the web filter did not finish stopping; untrusting its certificate and carrying on without it",
                 {{"waited", Second * 10}});
    }
    untrust->Run();
  };
  return out;
}

}  // namespace brisel::svc
