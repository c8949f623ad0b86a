// The one record of a running engine and its start and stop. Start brings
// the engine up in a fixed order (settings, statistics opened beside the
// filter's build, resolver, the machine's other blocks, the background
// tasks); Stop hands the machine back, DNS first. The settings in force
// and the DNS filter they made live in the loops' Running state; the record
// adds the resolver, the statistics database, the fallback notes and the
// tasks. The features that enforce beyond DNS are objects of the record,
// each an engineloop::Feature; Features gives them to the loops as the one
// ordered table (features.cpp) that every start, change, event and stop
// walks.
// Thread safety: Start and Stop run on the caller's task, once each, Stop
// after Start's context was cancelled. Lock order: the loops' apply lock,
// then Running's lock, then a feature's own locks, then mu_; the locks of
// the watcher and the fallback notes are taken last. mu_ is held only to
// read or swap fields. The query path takes none of these locks: the
// handler reads one policy snapshot.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brisel-svc/engine/browserlock_feature.h"
#include "cmd/brisel-svc/engine/apps_feature.h"
#include "cmd/brisel-svc/engine/browserpolicy_feature.h"
#include "cmd/brisel-svc/engine/browserpolicy_watch.h"
#include "cmd/brisel-svc/engine/dns_feature.h"
#include "cmd/brisel-svc/engine/dnsfallback.h"
#include "cmd/brisel-svc/engine/extensions_feature.h"
#include "cmd/brisel-svc/engine/feeds.h"
#include "cmd/brisel-svc/engine/hosts_feature.h"
#include "cmd/brisel-svc/engine/late_recorder.h"
#include "cmd/brisel-svc/engine/limits_feature.h"
#include "cmd/brisel-svc/engine/limits_watch.h"
#include "cmd/brisel-svc/engine/paths_feature.h"
#include "cmd/brisel-svc/engine/servicelock_feature.h"
#include "cmd/brisel-svc/engine/siteages.h"
#include "cmd/brisel-svc/engine/statistics.h"
#include "cmd/brisel-svc/parts/webfilter.h"
#include "cmd/brisel-svc/engine/webfilter_feature.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/config/config.h"
#include "internal/engineloop/fakesite_feature.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/running.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::resolver {
class Resolver;
}
namespace brisel::store {
class Store;
}
namespace brisel::decision {
class Recorder;
}

namespace brisel::svc {

class Engine final : public engineloop::Host, public winsvc::Runner {
 public:
  explicit Engine(RunOpts o);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] Status Start(const Context& ctx) override;
  [[nodiscard]] Status Stop(const Context& ctx) override;
  // The steps of Stop done so far and those still to do.
  winsvc::StopProgress Progress() const override;

  // A copy of the settings in force.
  config::Config Config() const { return state_.Settings(); }
  // How DNS management ended.
  DoneQueue& dnsDone() { return dns_.Done(); }
  engineloop::Loops& loops() { return loops_; }
  // Every feature in the one order in which they are applied and stopped
  // (features.cpp).
  std::vector<engineloop::Feature*> Features(engineloop::Loops& loops) override;
  // Wakes the focus watch.
  void KickFocus() override;
  const engineloop::Running& state() const { return state_; }
  // The hosts watch (hosts_feature.h).
  HostsFeature& hostsWatch() { return hosts_; }
  // The look-alike and scam settings the web filter reads.
  const engineloop::FakeSiteFeature& fakeSites() const { return fakeSites_; }

  // The daily-limit watch (limits_watch.h).
  DailyLimitsWatch& limitsWatch() { return limitsWatch_; }

  // The browser policies' watch (browserpolicy_watch.h).
  BrowserPolicyWatch& browserPolicyWatch() { return policyWatch_; }

  BrowserLockFeature& browserLock() { return lock_; }
  ExtensionsFeature& extensions() { return ext_; }
  // The DNS client cache flushed and the web filter's connections to sites
  // closed, so a changed rule reaches pages already open; only the cache
  // flush can fail.
  [[nodiscard]] Status FlushNames() override;

  WebFilterFeature& webFilter() { return web_; }
  // The new-site warning (siteages.h).
  NewSitesFeature& newSites() { return sites_; }

 private:
  [[nodiscard]] Result<config::Config> loadAtStart(std::string* path);
  void writeInitialSettings(const std::string& path, const config::Config& c);
  [[nodiscard]] Status startFilter(const Context& ctx, const config::Config& c,
                                   std::shared_ptr<decision::Recorder> recorder);
  [[nodiscard]] Status startResolver(const Context& ctx, const config::Config& c);
  [[nodiscard]] Status runSelfTest(const Context& ctx, const resolver::Resolver& r);
  void startTasks(const Context& ctx, const config::Config& c, const engineloop::Fingerprint& fp);
  void rememberSettings(const config::Config& c);
  engineloop::Options loopOptions();
  WebHooks webHooks();
  // A task of the engine's tasks, ended and joined with them.
  void startTask(const Context& ctx, std::function<void(const Context&)> fn);

  [[nodiscard]] Status start(const Context& ctx);
  SystemDNSHooks dnsHooks();
  std::shared_ptr<resolver::Resolver> resolver() const;

  const RunOpts o_;
  // The release-note and messages watchers, each a task of their own.
  Feeds feeds_{builtinFeeds(o_)};
  FallbackNotes fallback_;
  engineloop::Running state_;
  engineloop::Loops loops_;

  mutable std::mutex mu_;
  size_t stopped_ = 0;  // under mu_: how many of kStopSteps are done
  // The statistics database (statistics.h).
  Statistics stats_{o_};
  std::shared_ptr<resolver::Resolver> res_;  // under mu_
  // The HTTPS content filter, reading the loops' live state.
  WebFilterFeature web_;
  BrowserLockFeature lock_;
  ExtensionsFeature ext_;
  BrowserPolicyFeature policy_;
  BrowserPolicyWatch policyWatch_{loops_.ApplyMutex(), ext_, policy_, [this] { return Config(); }};
  HostsFeature hosts_;
  DailyLimitsFeature limits_;
  // Counts the time and posts the daily-limits event.
  DailyLimitsWatch limitsWatch_;
  SystemDNSFeature dns_;
  EgressLockdownFeature egress_{dns_};
  ProgramBlocksFeature apps_;
  PathBlocksFeature paths_;
  PageFilterFeature pageFilter_{ext_};
  ServiceLockFeature serviceLock_;
  // The new-site warning (siteages.h).
  NewSitesFeature sites_;
  engineloop::FakeSiteFeature fakeSites_{loops_, [this](const config::Config& e) { sites_.Set(e); }};
  engineloop::LogPrivacyFeature privacy_{loops_, *this};
  // The background tasks and their context, a child of Start's: cancelled
  // and joined when the record is destroyed.
  std::optional<Context> tasksCtx_;
  std::vector<std::jthread> tasks_;
};

// Runs the engine in the foreground until ctx ends (or DNS management
// stops): Start, wait, Stop with 60 s (30 s after a failed start).
[[nodiscard]] Status runForeground(const Context& ctx, const RunOpts& o);

// The service body (-service-run, or a process the manager started): the
// engine driven by the service wrapper until the service stops.
[[nodiscard]] Status runServiceBody(const RunOpts& o);

// The command line that the "ready" message suggests for checking the
// running resolver.
std::string testCmd(const std::string& address, uint16_t port);

}  // namespace brisel::svc
