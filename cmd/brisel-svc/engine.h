// The one record of a running engine and its start and stop. Start brings
// the engine up in a fixed order (settings, statistics, filter, resolver,
// the machine's other blocks, the background tasks); Stop hands the machine
// back, DNS first. The features that enforce beyond DNS sit behind one step
// each and arrive with their own builds; until then each logs once, at
// debug level, that it is not part of this build.
// Thread safety: Start and Stop run on the caller's task, once each, Stop
// after Start's context was cancelled. Lock order: applyMu_ before mu_;
// the locks of the watcher and the fallback notes are taken after these and
// never held while taking them. mu_ is held only to read, copy or swap
// fields. The query path takes none of these locks: the handler reads its
// policy through atomic references.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brisel-svc/dnsfallback.h"
#include "cmd/brisel-svc/options.h"
#include "cmd/brisel-svc/watcher.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"

namespace brisel::filter {
class Engine;
class Handler;
}  // namespace brisel::filter
namespace brisel::resolver {
class Resolver;
}
namespace brisel::store {
class Store;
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

class engine final : public engineloop::Host {
 public:
  explicit engine(runOpts o);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  [[nodiscard]] Status Start(const Context& ctx);
  [[nodiscard]] Status Stop(const Context& ctx);

  // A copy of the settings in force.
  config::Config Config() const;
  // 60 s as a service, zero otherwise.
  Duration portWait() const;
  DoneQueue& dnsDone() { return dnsDone_; }

  // Applies one settings change that the watcher found.
  void applyChange(config::Change ch);

  // engineloop::Host.
  std::mutex& ApplyMutex() override { return applyMu_; }
  config::Config Settings() override { return Config(); }
  void SetSettings(const config::Config& c) override;
  std::string SettingsPath() override;
  std::shared_ptr<filter::Engine> Filter() override;
  std::shared_ptr<engineloop::Policy> Handler() override;
  void ResetWatcher(const config::Config& c) override;
  [[nodiscard]] Result<filter::Loaded> LoadBundles(const Context& ctx, const config::Config& c) override;
  [[nodiscard]] Result<std::string> StorePath() override;
  void RememberSettings(const config::Config& c) override { rememberSettings(c); }
  std::optional<config::Config> LoadLastGood() override;

 private:
  [[nodiscard]] Status startFilter(const Context& ctx, const config::Config& c);
  [[nodiscard]] Status startResolver(const Context& ctx, const config::Config& c);
  void applyBlocks(const Context& ctx, const config::Config& c);
  void startTasks(const Context& ctx, const Fingerprint& fp);
  void setPolicy(const config::Config& enforced);
  void rememberSettings(const config::Config& c);
  std::function<void(const std::string&)> fallbackNoter(const std::string& folder);

  const runOpts o_;
  DoneQueue dnsDone_;
  fallbackNotes fallback_;

  std::mutex applyMu_;
  mutable std::mutex mu_;
  config::Config cfg_;                          // under mu_
  std::string cfgPath_;                         // under mu_
  std::shared_ptr<Watcher> watcher_;            // under mu_
  std::shared_ptr<store::Store> store_;         // under mu_
  std::shared_ptr<filter::Engine> filt_;        // under mu_
  std::shared_ptr<filter::Handler> handler_;    // under mu_
  std::shared_ptr<resolver::Resolver> res_;     // under mu_
  // The background tasks and their context, a child of Start's: cancelled
  // and joined when the record is destroyed.
  std::optional<Context> tasksCtx_;
  std::vector<std::jthread> tasks_;
  engineloop::Loops loops_{*this};
};

// Runs the engine in the foreground until ctx ends (or DNS management
// stops): Start, wait, Stop with 60 s (30 s after a failed start).
[[nodiscard]] Status runForeground(const Context& ctx, const runOpts& o);

// The command line that the "ready" message suggests for checking the
// running resolver.
std::string testCmd(const std::string& address, uint16_t port);

}  // namespace brisel::svc
