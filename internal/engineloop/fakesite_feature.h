// Fake-site protection as a feature: the look-alike and scam settings of
// the published view handed to the web filter (the sign-in warning matcher,
// the scam-page switch, the new-site warning) and to the DNS handler's
// policy (look-alikes, the rebinding switch).
// Thread safety: Apply runs under the apply lock; logins and scamPages load
// atomics and are safe from any thread (the web filter's proxy reads them).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "internal/engineloop/feature.h"
#include "internal/lookalike/lookalike.h"

namespace brisel::engineloop {

class Loops;
class Host;

class FakeSiteFeature final : public Feature {
 public:
  // newSites receives the enforced view for the web filter's new-site
  // warning; it may be empty.
  FakeSiteFeature(Loops& loops, std::function<void(const config::Config&)> newSites);

  std::string_view Name() const override { return "fake-site protection"; }
  bool Changed(const config::Config& prev, const config::Config& next) const override;
  [[nodiscard]] Status Apply(const Context& ctx, const FeatureStep& s) override;

  // The sign-in warning matcher of the web filter; null when off.
  std::shared_ptr<const lookalike::Matcher> logins() const { return logins_.load(); }
  // Whether the web filter stops scam pages.
  bool scamPages() const { return scamPages_.load(); }

 private:
  Loops& loops_;
  std::function<void(const config::Config&)> newSites_;
  std::atomic<std::shared_ptr<const lookalike::Matcher>> logins_;
  std::atomic<bool> scamPages_{false};
};

// Statistics privacy as a feature: the database's access list follows
// statistics.private, where the loops' options say the database is, as
// the host's rights allow.
// Thread safety: as Feature.
class LogPrivacyFeature final : public Feature {
 public:
  LogPrivacyFeature(Loops& loops, Host& host) : loops_(loops), host_(host) {}
  std::string_view Name() const override { return "statistics privacy"; }
  bool Changed(const config::Config& prev, const config::Config& next) const override {
    return prev.Statistics.Private != next.Statistics.Private;
  }
  [[nodiscard]] Status Apply(const Context& ctx, const FeatureStep& s) override;

 private:
  Loops& loops_;
  Host& host_;
  std::atomic<bool> warned_{false};  // the missing path was said once
};

}  // namespace brisel::engineloop
