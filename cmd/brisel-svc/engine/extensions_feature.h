// Browser extensions as one feature of the engine: the settings' force-
// installed extensions put into effect, and one pass of their drift watch
// (extensions.cpp); Brisel's own page filter deployed with a local update
// server while page_filter.enabled is on, removed when it is off, the
// server stopped with the engine (pagefilter.cpp).
// Thread safety: safe for concurrent use; mu_ is held only to read or swap
// its fields. Deployment steps are called one at a time (under the
// engine's apply lock or by the browser-policy watch).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/config/change.h"
#include "internal/engineloop/feature.h"
#include "internal/extguard/manager.h"
#include "internal/extserver/extserver.h"

namespace brisel::svc {

class ExtensionsFeature final : public engineloop::Feature {
 public:
  // As a feature: the force-installed extensions follow the saved
  // settings' extensions section. The page filter is a feature of its own
  // over this object (PageFilterFeature below).
  std::string_view Name() const override { return "browser extensions"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return config::ExtensionsChanged(p, n);
  }
  engineloop::FeatureFailure Failure() const override { return {.failed = "could not apply browser extension policy"}; }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep&) override { return ApplyExtensions(); }

  // o outlives the object; settings gives the settings in force, elevated
  // whether the process has administrator rights.
  ExtensionsFeature(const RunOpts& o, std::function<config::Config()> settings, std::function<bool()> elevated);
  ExtensionsFeature(const ExtensionsFeature&) = delete;
  ExtensionsFeature& operator=(const ExtensionsFeature&) = delete;

  // The feature table's steps: the extension rules of the settings in
  // force applied; the page filter deployed or removed.
  [[nodiscard]] Status ApplyExtensions();
  [[nodiscard]] Status ApplyPageFilter();
  // One pass of the drift watch: vanished policy noticed, reported and
  // put back.
  void Reassert();
  // Drift keys ("<extension> in <browser>") of one pass: first misses,
  // contested (the second miss in a row, then every 120th), holding again
  // after two or more misses.
  struct Drift {
    std::vector<std::string> first, contested, holding;
  };
  Drift TrackDrift(const std::vector<std::string>& missing);
  // The page filter for c.
  [[nodiscard]] Status ApplyPageFilterFor(const config::Config& c);
  // At engine stop: the page filter's update server stopped.
  void StopServer();

 private:
  [[nodiscard]] Result<extguard::Manager> manager() const;
  [[nodiscard]] Status removePageFilter(const std::string& path);

  const RunOpts& o_;
  const std::function<config::Config()> settings_;
  const std::function<bool()> elevated_;
  mutable std::mutex mu_;  // guards the two fields below
  std::map<std::string, int> missing_;         // drift key to passes in a row found missing
  std::shared_ptr<extserver::Server> server_;  // the page filter's update server, or none
};

// Brisel's own page-filter extension as a feature over the extensions
// feature that deploys it: it follows page_filter.enabled, and at the
// engine's stop its local update server stops.
// Thread safety: as ExtensionsFeature.
class PageFilterFeature final : public engineloop::Feature {
 public:
  explicit PageFilterFeature(ExtensionsFeature& ext) : ext_(ext) {}
  std::string_view Name() const override { return "page filter"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return p.PageFilter.Enabled != n.PageFilter.Enabled;
  }
  engineloop::FeatureFailure Failure() const override {
    return {.failed = "could not apply the page filter extension",
            .failedAtStart = "could not deploy the page filter extension; DNS filtering continues, but blocked "
                             "advertisements will leave their empty space behind"};
  }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep&) override { return ext_.ApplyPageFilter(); }
  [[nodiscard]] Status Stop(const Context&, const engineloop::FeatureStep&) override {
    ext_.StopServer();
    return Ok();
  }

 private:
  ExtensionsFeature& ext_;
};

}  // namespace brisel::svc
