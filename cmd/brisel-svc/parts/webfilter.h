// The start of the HTTPS content filter from the settings: the three rule
// lists brought into the lists cache, the ad-filter engine built from them,
// the authority made or loaded and trusted by Windows and Firefox, and the
// proxy run on a task of its own (routing every account to itself while it
// listens), with hooks through which it reads the engine's live state. The list helpers serve the
// foreground -web-filter command as well.
// Thread safety: the functions keep no state; startWebFilter runs under the
// engine's web-filter lock, and the stop it returns may run on any task.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/webproxy/proxy.h"

namespace brisel::svc {

// Refused when no web-filter list is cached at all: the filter would open
// every connection and hide nothing.
const Error& errNoElementHiding();

// Fetches or refreshes each web-filter list into the lists cache; a list
// that fails is logged and skipped. Errors: the cache folder's, the
// fetcher's.
[[nodiscard]] Status ensureWebFilterLists(const Context& ctx, const RunOpts& o);
// The cache files of the web-filter lists that exist, in list order.
// Errors: the cache folder's, "reading the rule list cache: <cause>".
[[nodiscard]] Result<std::vector<std::string>> ruleFiles(const RunOpts& o);
// Whether any path's file name is "<id>.rules" of a web-filter list.
bool hasCosmeticRules(const std::vector<std::string>& paths);
// The rule files numbered 1, 2, 3 in order, built into one engine.
[[nodiscard]] Result<std::shared_ptr<const adfilter::Engine>> loadWebRules(const std::vector<std::string>& paths);
// "{Network:n Cosmetic:n Skipped:n Cancelled:n}".
std::string statsText(const adfilter::Stats& s);
// Every executable name of the browser table, lower-cased.
std::set<std::string> filteredBrowsers();

// The answer of the key's access-list check before trusting: a key other
// accounts could read, or whose list could not be checked, is never
// trusted; both files are deleted so the next start makes a fresh pair.
// Errors: "ordinary accounts can read the web filter's private key in {},
// so it is not being trusted", "the access list of the web filter's private
// key in {} could not be checked, so it is not being trusted: <cause>".
[[nodiscard]] Status refuseExposedKey(const std::string& folder, const Result<bool>& readable);

// Takes the filter's certificate out of the machine's root store and, with
// firefox, Firefox's policy of trusting that store (only where the
// filter's own certificate was trusted: a policy set while nothing of ours
// was is someone else's); logs what could not be done. False when the
// certificate could not be untrusted.
bool untrustWebFilter(bool firefox);

// A signal closed once, when a filter's task has ended.
class WebEnded {
 public:
  void Close();
  bool Closed() const;
  // Waits up to d; true when closed.
  bool Wait(Duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// The engine's live state as the proxy reads it.
struct WebHooks {
  std::function<bool()> Paused;
  std::function<std::shared_ptr<const lookalike::Matcher>()> Logins;
  std::function<bool()> ScamPages;
  std::function<std::shared_ptr<const webproxy::SiteAges>()> NewSites;
};

// How the proxy is run; the engine's is webproxy::Run. Tests wrap it to
// reach a local origin or to make the proxy fail.
using ProxyRunner = std::function<Status(const Context&, webproxy::Options)>;

struct WebFilterRun {
  std::function<void()> Stop;  // cancel, wait at most 10 s, withdraw the trust
  std::shared_ptr<WebEnded> Ended;
};

// Starts the filter (see the header comment); on error nothing runs and
// nothing is trusted.
[[nodiscard]] Result<WebFilterRun> startWebFilter(const Context& ctx, const WebHooks& hooks,
                                                  const config::Config& c, const RunOpts& o,
                                                  ProxyRunner run = nullptr);

// The built-in exceptions without the YouTube hosts, in their order, so
// that YouTube is opened and filtered.
std::vector<std::string> exceptionsOpeningYouTube();

// The options of one engine run of the filter, from the settings.
webproxy::Options webFilterOptions(const config::WebFilter& w, const std::string& folder, const WebHooks& hooks);

}  // namespace brisel::svc
