// The hosts watch as one feature of the engine: a baseline of the hosts
// file beside the settings, a comparison with it every minute, reports of
// redirecting and removed entries, and, with hosts.revert and
// administrator rights, the redirects taken out again.
// Thread safety: Apply and State are safe for concurrent use; Watch runs
// on one task, and only it touches what was last reported. mu_ guards the
// last state read and is held only to read or set it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"
#include "internal/hostsguard/hostsguard.h"

namespace brisel::svc {

// How often the hosts watch compares the hosts file with its baseline.
inline constexpr Duration kHostsEvery = Minute;

// What the hosts watch needs of the engine.
struct HostsHooks {
  std::function<config::Config()> Settings;       // the settings in force
  std::function<std::string()> SettingsPath;      // empty when there is no file
  std::function<bool()> Elevated;                 // administrator rights
  std::function<Status()> FlushNames;             // the DNS cache flushed
};

class HostsFeature final : public engineloop::Feature {
 public:
  // As a feature: only switching the watch on needs a baseline; switching
  // it off leaves the baseline for the next time.
  std::string_view Name() const override { return "hosts guard"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return !p.Hosts.Watch && n.Hosts.Watch;
  }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep& s) override {
    baseline(s.next);
    return Ok();
  }

  explicit HostsFeature(HostsHooks hooks) : hooks_(std::move(hooks)) {}
  HostsFeature(const HostsFeature&) = delete;
  HostsFeature& operator=(const HostsFeature&) = delete;

  // The feature table's step: a baseline recorded when hosts.watch is on
  // and there is none yet.
  void Apply();
  // Every Every() while hosts.watch is on, one check, until ctx ends.
  void Watch(const Context& ctx);
  // The hosts file as the watch last read it; nullopt before its first
  // check.
  std::optional<hostsguard::State> State() const;
  // How often the watch checks (kHostsEvery); tests shorten it before the
  // watch starts.
  void SetEvery(Duration d) { every_ = d; }

 private:
  void baseline(const config::Config& c);
  // count is the number of checks done so far.
  void check(const std::string& path, int64_t count, const config::Config& c);

  const HostsHooks hooks_;
  Duration every_ = kHostsEvery;
  std::string reported_;  // what the watch last reported; its task only
  mutable std::mutex mu_;
  std::optional<hostsguard::State> state_;  // under mu_
};

}  // namespace brisel::svc
