// The running state the engine's loops share: the settings in force and
// where they live, the settings watcher, the filter engine and the query
// handler they made, and the inputs of the handler's policy that do not
// come from the settings (the upstream in use, the sites whose daily time
// is spent). The engine record owns one; the loops read and swap it.
// Thread safety: safe for concurrent use. Its lock is the engine's state
// lock: held only to read, copy or swap a field, never across other work,
// and taken after the apply lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/filter/engine.h"
#include "internal/handler/handler.h"
#include "internal/handler/policy.h"

namespace brisel::engineloop {

class Watcher;

class Running {
 public:
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // A copy of the settings in force (as saved, not the enforced view).
  config::Config Settings() const;
  void SetSettings(const config::Config& c);
  // The settings file; empty when there is none.
  std::string Path() const;
  void SetPath(std::string path);
  // The settings folder; empty when there is no settings file.
  std::string Folder() const;

  // The enforced view of the settings in force, as the last event worked
  // it out (the default settings before the first).
  config::Config Enforced() const;
  void SetEnforced(config::Config enforced);

  // The filter engine and its handler; both null while filtering is off.
  std::shared_ptr<filter::Engine> Filter() const;
  std::shared_ptr<handler::Handler> Handler() const;
  void SetFilter(std::shared_ptr<filter::Engine> filt, std::shared_ptr<handler::Handler> h);

  // The settings watcher; null before the engine's tasks start.
  std::shared_ptr<engineloop::Watcher> Watcher() const;
  void SetWatcher(std::shared_ptr<engineloop::Watcher> w);

  // The policy inputs that the settings do not give.
  handler::Upstream Upstream() const;
  void SetUpstream(handler::Upstream u);
  std::vector<std::string> Spent() const;
  void SetSpent(std::vector<std::string> sites);

 private:
  mutable std::mutex mu_;
  config::Config cfg_;
  config::Config enforced_;
  std::string path_;
  std::shared_ptr<filter::Engine> filt_;
  std::shared_ptr<handler::Handler> handler_;
  std::shared_ptr<engineloop::Watcher> watcher_;
  handler::Upstream upstream_;
  std::vector<std::string> spent_;
};

}  // namespace brisel::engineloop
