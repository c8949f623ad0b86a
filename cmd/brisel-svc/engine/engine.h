// The one record of a running engine and its start and stop. Start brings
// the engine up in a fixed order (settings, statistics opened beside the
// filter's build, resolver, the machine's other blocks, the background
// tasks); Stop hands the machine
// back, DNS first. The settings in force and the DNS filter they made live
// in the loops' Running state; the record adds the resolver, the statistics
// database, the fallback notes and the tasks. The features that enforce
// beyond DNS are Host hooks (steps.cpp); until a feature is built its hook
// logs once, at debug level, that it is not part of this build.
// Thread safety: Start and Stop run on the caller's task, once each, Stop
// after Start's context was cancelled. Lock order: the loops' apply lock,
// then Running's lock, then egressMu_, then mu_; the locks of the watcher and the fallback
// notes are taken last. mu_ is held only to read or swap fields. The query
// path takes none of these locks: the handler reads one policy snapshot.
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

#include "cmd/brisel-svc/engine/dnsfallback.h"
#include "cmd/brisel-svc/engine/feeds.h"
#include "cmd/brisel-svc/engine/late_recorder.h"
#include "cmd/brisel-svc/engine/siteages.h"
#include "cmd/brisel-svc/engine/webfilter.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/appblock/manager.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/browserlock/sweeper.h"
#include "internal/config/config.h"
#include "internal/engineloop/host.h"
#include "internal/extguard/manager.h"
#include "internal/extserver/extserver.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/running.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::resolver {
class Resolver;
}
namespace brisel::netcfg {
class Manager;
}
namespace brisel::store {
class Store;
}
namespace brisel::handler {
class Recorder;
}

namespace brisel::svc {

// A queue of capacity one for how DNS management ended.
class DoneQueue {
 public:
  // Puts a value when the queue is empty; never waits.
  void Offer(std::optional<brisel::Error> err);
  // Waits until a value arrives or ctx ends; nullopt when ctx ended first.
  std::optional<std::optional<brisel::Error>> Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::optional<brisel::Error>> value_;
};

// How often an engine without its statistics database tries to open it.
inline constexpr Duration kStatisticsRetry = Minute * 5;
// How often the hosts watch compares the hosts file with its baseline.
inline constexpr Duration kHostsEvery = Minute;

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
  // 60 s as a service, zero otherwise.
  Duration portWait() const;
  DoneQueue& dnsDone() { return dnsDone_; }
  engineloop::Loops& loops() { return loops_; }
  // Whether the engine has a DNS manager and it reports DNS applied.
  bool ownsDNS() const;
  [[nodiscard]] Status TakeOverDNS(const Context& ctx) override;
  // Wakes the focus watch (steps.cpp).
  void KickFocus() override;
  // Keeps the folder and file blocks in line with the settings in force.
  [[nodiscard]] Status ApplyPaths() override;
  const engineloop::Running& state() const { return state_; }
  // Records a baseline of the hosts file when hosts.watch is on and there
  // is none yet (hosts.cpp).
  void BaselineHosts() override;
  // The hosts file as the hosts watch last read it; nullopt before its
  // first check.
  std::optional<hostsguard::State> hostsState() const;
  // How often the hosts watch checks (kHostsEvery); tests shorten it
  // before Start.
  void setHostsEvery(Duration d) { hostsEvery_ = d; }

  // The DNS egress lockdown (egress.cpp): in line with the settings in
  // force while the engine owns DNS, lifted while it does not.
  [[nodiscard]] Status ApplyEgress(const Context& ctx) override;
  // The handler's upstream record, its unfiltered sibling used only when
  // the lockdown lets it through.
  void ApplyUpstream(const Context& ctx) override;
  // Removes the lockdown (when c has it on and the process is elevated)
  // while the engine is not the machine's resolver; logs, never fails.
  void liftEgress(const Context& ctx, std::string_view reason, const config::Config& c);

  // Program blocks (apps.cpp): the set of the settings in force applied.
  [[nodiscard]] Status ApplyApps(const Context& ctx) override;
  // Uninstall protection brought in line with the enforced settings; only
  // as a service; failures are logged.
  void ApplyServiceLock(const config::Config& c) override;
  // Brings the machine's program blocks in line with c (its enforced view).
  [[nodiscard]] Status applyApps(const Context& ctx, const config::Config& c);
  // Launch rules, labelled "<name> (daily time limit)", for the program
  // limits of c whose key is in limitOut.
  std::vector<appblock::Rule> limitRules(const config::Config& c) const;
  // Replaces limitOut, the limit keys whose daily time is used up (the
  // daily-limit loop keeps it; nullopt until it first has); gives whether
  // the set changed.
  bool setLimitOut(std::optional<std::set<std::string>> keys);
  // Under the apply lock: the used-up sites to the DNS filter's policy and
  // the program blocks re-applied with the used-up programs (limits.cpp).
  [[nodiscard]] Status applyLimitOut(const Context& ctx);
  // At start, before program blocks are applied: the limits already used
  // up today, from limits.json, in force at once.
  void primeLimits(const config::Config& c);
  // The daily-limit loop, as a service only, until ctx ends.
  void watchLimits(const Context& ctx);
  // Whether app-snapshot.json exists, so blocks may have to be removed.
  bool appsWereApplied() const;

  // The browser policies (browserpolicy.cpp): reconciled with the settings
  // in force, and one pass of their watch, which re-asserts them under the
  // apply lock.
  [[nodiscard]] Status ApplyBrowserPolicy() override;
  void watchBrowserPolicyPass();

  // The browser lock (browserlock.cpp): the sweeper and journal made at
  // start whether or not the lock is on, a sweep every sweepInterval while
  // it is on and no pause runs, the allow list renewed on a change.
  void startBrowserLock(const config::Config& c);
  void ReconfigureBrowserLock() override;
  Duration sweepInterval() const;
  void sweepBrowsers();
  // The sweeper's listing, clock and stop; tests set them before Start.
  void setSweepHooks(browserlock::SweepHooks h) { sweepHooks_ = std::move(h); }
  // Force-installed browser extensions (extensions.cpp): the rules of the
  // settings in force applied, and one pass of their drift watch (run by
  // the browser-policy watch, before its own pass).
  [[nodiscard]] Status ApplyExtensions() override;
  void reassertExtensions();
  // Drift keys ("<extension> in <browser>") of one pass: first misses,
  // contested (the second miss in a row, then every 120th), holding again
  // after two or more misses.
  struct ExtensionDrift {
    std::vector<std::string> first, contested, holding;
  };
  ExtensionDrift trackExtensionDrift(const std::vector<std::string>& missing);
  // The page-filter extension (pagefilter.cpp): deployed with a local
  // update server while page_filter.enabled is on, removed when it is off;
  // the server stops with the engine.
  [[nodiscard]] Status ApplyPageFilter() override;
  [[nodiscard]] Status applyPageFilter(const config::Config& c);
  [[nodiscard]] Status removePageFilter(const std::string& path);
  void stopExtServer();
  // The DNS client cache flushed and the web filter's connections to sites
  // closed, so a changed rule reaches pages already open; only the cache
  // flush can fail.
  [[nodiscard]] Status FlushNames() override;

  // The HTTPS content filter (websupervise.cpp). The change road's hook
  // only wakes the supervisor, which applies the web_filter section under
  // the web-filter lock: a stop may hold that lock for 10 s, and the apply
  // lock (with every other settings change) must never wait on it.
  void ApplyWebFilter(const Context& ctx) override;
  // Starts, restarts or stops the filter for c, under the web-filter lock.
  void applyWebFilter(const Context& ctx, const config::Config& c);
  // A filter was started and its task has not ended.
  bool webFilterRunning() const;
  // Every webEvery_ and on every wake-up until ctx ends: a pending apply,
  // else a restart of a dead filter at most every webRetryEvery_, else
  // route recovery.
  void superviseWebFilter(const Context& ctx);
  // At engine stop: the running filter stopped and untrusted.
  void stopWebFilterIfRunning();
  // Tests: how the proxy runs, and the supervisor's tick and retry spacing.
  void setProxyRunner(ProxyRunner r) { proxyRunner_ = std::move(r); }
  void setWebFilterEvery(Duration tick, Duration retry) {
    webEvery_ = tick;
    webRetryEvery_ = retry;
  }
  // New-site ages (siteages.cpp): the wrapper of the engine's checker for
  // the enforced settings, or none when the warning is off.
  void SetNewSites(const config::Config& enforced) override;
  std::shared_ptr<const webproxy::SiteAges> youngSites() const { return newSites_.load(); }

 private:
  [[nodiscard]] Result<config::Config> loadAtStart(std::string* path);
  void writeInitialSettings(const std::string& path, const config::Config& c);
  [[nodiscard]] Result<std::shared_ptr<handler::Recorder>> openStatistics(const config::Config& c);
  // Waits for the database openStatistics started and records into it,
  // or leaves the retry to it.
  void settleStatistics();
  // Every kStatisticsRetry until the database opens or ctx ends; then
  // records into it through late_.
  void retryStatistics(const Context& ctx);
  [[nodiscard]] Status startFilter(const Context& ctx, const config::Config& c,
                                   std::shared_ptr<handler::Recorder> recorder);
  [[nodiscard]] Status startResolver(const Context& ctx, const config::Config& c);
  [[nodiscard]] Status runSelfTest(const Context& ctx, const resolver::Resolver& r);
  // The feature steps at start; only the DNS takeover can fail the start.
  [[nodiscard]] Status applyBlocks(const Context& ctx, const config::Config& c);
  void startTasks(const Context& ctx, const config::Config& c, const engineloop::Fingerprint& fp);
  void rememberSettings(const config::Config& c);
  std::function<void(const std::string&)> fallbackNoter(const std::string& folder);
  engineloop::Options loopOptions();
  // The hosts watch (hosts.cpp): every hostsEvery_ while hosts.watch is
  // on, one checkHosts; count is the number of checks done so far.
  void watchHosts(const Context& ctx);
  void baselineHosts(const config::Config& c);
  void checkHosts(const std::string& path, int64_t count, const config::Config& c);
  // A task of the engine's tasks, ended and joined with them.
  void startTask(const Context& ctx, std::function<void(const Context&)> fn);

  [[nodiscard]] Status start(const Context& ctx);
  void liftLocked(const Context& ctx, std::string_view reason, const config::Config& c);
  // After a failed start: every lockdown rule lifted, unless this
  // machine's DNS points at Brisel without this run having taken it.
  void liftAfterFailedStart();
  // Logs each refused engine-built rule once, until it stops being refused.
  void noteSkipped(const std::vector<appblock::Skipped>& skipped);
  // The used-up sites of limitOut to the filter's policy; apply lock held.
  void publishSpent();

  // The DNS takeover (dns.cpp).
  [[nodiscard]] Result<std::shared_ptr<netcfg::Manager>> newDNSManager(std::shared_ptr<resolver::Resolver> res,
                                                                      const config::Config& c);
  [[nodiscard]] Status recoverDNS(const Context& ctx);
  void setDNS(std::shared_ptr<netcfg::Manager> m);
  // The manager's watch, and the retake after each failsafe hand-back.
  void runDNS(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res);
  bool retakeDNS(const Context& ctx, netcfg::Manager& m, std::shared_ptr<resolver::Resolver> res, Duration first);
  bool waitForAnswer(const Context& ctx, std::shared_ptr<resolver::Resolver> res, Duration wait);
  // The wait before the retake after `failed` failed attempts: the
  // -dns-retake-delay (30 s), then 4 and 20 times as long.
  Duration retakeDelay(int failed) const;

  [[nodiscard]] Result<extguard::Manager> extensionManager() const;

  // The web filter's steps under webMu_ (websupervise.cpp).
  void applyWebFilterLocked(const Context& ctx, const config::Config& c);
  void retryWebFilter(const Context& ctx);
  void retireWebFilterAuthority();
  void recoverWebFilterRoute();
  // Waits for the next tick or wake-up; true when woken to apply.
  bool waitWebFilter(const Context& ctx);

  // The browser policies (browserpolicy.cpp).
  [[nodiscard]] Status applyBrowserPolicy(const config::Config& c);
  [[nodiscard]] Status reassertBrowserPolicy(const config::Config& c);
  // The re-assertion with the record's lock held: only while the record
  // at path holds values.
  [[nodiscard]] Status reassertOnRecord(const config::Config& c, const std::string& path);
  // Logs, once until a record is back, that the watch left the policy alone.
  void noteUnrecordedPolicy(const Status& why);
  // Every extensions watch interval (30 s by default) until ctx ends.
  void watchBrowserPolicy(const Context& ctx);
  // Every sweepInterval until ctx ends, sweepBrowsers; the first sweep one
  // period after start.
  void watchBrowserLock(const Context& ctx);

  const RunOpts o_;
  // The release-note and messages watchers, each a task of their own.
  Feeds feeds_{builtinFeeds(o_)};
  DoneQueue dnsDone_;
  FallbackNotes fallback_;
  engineloop::Running state_;
  engineloop::Loops loops_;

  // Serialises the lockdown's firewall changes: the start, the change
  // application, the retake and the failsafe all make them.
  std::mutex egressMu_;
  mutable std::mutex mu_;
  size_t stopped_ = 0;  // under mu_: how many of kStopSteps are done
  std::shared_ptr<store::Store> store_;      // under mu_
  // The recorder of the database while it opens at start, and afterwards
  // while it could not be opened (retryStatistics hands it the database
  // later); null once it records into the database.
  std::shared_ptr<LateRecorder> late_;
  // The database being opened at start, beside the filter's build.
  std::future<Result<std::unique_ptr<store::Store>>> opening_;
  std::shared_ptr<resolver::Resolver> res_;  // under mu_
  std::shared_ptr<netcfg::Manager> dns_;     // under mu_
  std::optional<hostsguard::State> hosts_;   // under mu_
  Duration hostsEvery_ = kHostsEvery;
  // What the hosts watch last reported; touched by its task only.
  std::string hostsReported_;
  std::optional<std::set<std::string>> limitOut_;  // under mu_: used-up limit keys
  std::set<std::string> skippedLogged_;           // under mu_: "<exe>\n<reason>" logged
  int dohMissing_ = 0;  // under mu_: re-assertion passes in a row that rewrote policy
  bool dohUnrecorded_ = false;  // under mu_: the watch found no record and said so
  browserlock::SweepHooks sweepHooks_;
  std::shared_ptr<browserlock::Sweeper> sweeper_;  // under mu_: set at start, never replaced
  std::shared_ptr<browserlock::Journal> journal_;  // under mu_: none without a data folder
  std::map<std::string, int> extMissing_;  // under mu_: drift key to passes in a row found missing
  std::shared_ptr<extserver::Server> extServer_;  // under mu_: the page filter's update server, or none
  // The HTTPS content filter. webMu_ is taken before mu_, never after.
  std::mutex webMu_;
  std::function<void()> stopWebFilter_;  // under mu_: the running filter's stop
  std::shared_ptr<WebEnded> webEnded_;   // under mu_: its ended signal
  std::string webFailed_;                // under webMu_: the last start failure logged
  std::string routeFailed_;              // under webMu_: the last route recovery failure logged
  ProxyRunner proxyRunner_;
  Duration webEvery_ = Second * 15;
  Duration webRetryEvery_ = Minute;
  std::mutex webKickMu_;  // guards webKick_
  std::condition_variable webKickCv_;
  bool webKick_ = false;
  // The domain-age checker, made once on the first need, and the wrapper
  // in force.
  std::once_flag agesOnce_;
  std::shared_ptr<domainage::Checker> ages_;
  std::atomic<std::shared_ptr<const YoungSites>> newSites_;
  // The resolver answered its self-test (or it was skipped): DNS is taken
  // over at once. Written by Start only.
  bool answered_ = false;
  // The background tasks and their context, a child of Start's: cancelled
  // and joined when the record is destroyed.
  std::optional<Context> tasksCtx_;
  std::vector<std::jthread> tasks_;
};

// Runs the engine in the foreground until ctx ends (or DNS management
// stops): Start, wait, Stop with 60 s (30 s after a failed start).
[[nodiscard]] Status runForeground(const Context& ctx, const RunOpts& o);

// Held by the one process reading the browser policy record and writing
// policy values on it, on "<record>.lock": the engine's watch must not
// re-write what -restore-doh has just put back and is about to stop
// recording. Bounded (10 s); a folder that does not exist yet holds no
// record, and nothing is locked then.
[[nodiscard]] Result<UniqueFd> lockDoHRecord(const std::string& path);

// The command line that the "ready" message suggests for checking the
// running resolver.
std::string testCmd(const std::string& address, uint16_t port);

}  // namespace brisel::svc
