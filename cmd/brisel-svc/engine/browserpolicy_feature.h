// The browser policies as one feature of the engine (browserpolicy.cpp):
// the machine's policy keys and the record of their earlier values
// (doh-snapshot.json) reconciled with the enforced view the engine's
// reconcile step published, running browsers told, and a re-assertion pass
// that re-writes values another program removed, warning once the policy
// is being fought over. The step hands Apply its view; a pass reads the
// published one. Neither works a view out of its own.
// Thread safety: safe for concurrent use; mu_ is held only to read or set
// its counts. Apply and Reassert are called one at a time (under the
// engine's apply lock).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

class BrowserPolicyFeature final : public engineloop::Feature {
 public:
  // As a feature: the machine's browser policy keys from the published view.
  std::string_view Name() const override { return "browser policy"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return !p.BrowserPolicy().Same(n.BrowserPolicy());
  }
  engineloop::FeatureFailure Failure() const override {
    return {.failed = "could not apply the browser policy",
            .failedAtStart = "could not apply the browser DoH policy, so browsers may resolve over their own "
                             "encrypted connections and bypass every blocklist here; DNS filtering continues"};
  }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep& s) override { return Apply(s.enforced); }

  // o outlives the object; published gives the enforced view last
  // published, elevated whether the process has administrator rights.
  BrowserPolicyFeature(const RunOpts& o, std::function<config::Config()> published,
                       std::function<bool()> elevated);
  BrowserPolicyFeature(const BrowserPolicyFeature&) = delete;
  BrowserPolicyFeature& operator=(const BrowserPolicyFeature&) = delete;

  // The feature table's step: the policy of the enforced view it published.
  [[nodiscard]] Status Apply(const config::Config& enforced);
  // One re-assertion pass of the published view's policy, only while the
  // record holds values.
  [[nodiscard]] Status Reassert();

 private:
  // The re-assertion with the record's lock held.
  [[nodiscard]] Status reassertOnRecord(const config::Config& c, const std::string& path);
  // Logs, once until a record is back, that the watch left the policy alone.
  void noteUnrecorded(const Status& why);

  const RunOpts& o_;
  const std::function<config::Config()> published_;
  const std::function<bool()> elevated_;
  std::mutex mu_;
  int missing_ = 0;         // under mu_: re-assertion passes in a row that rewrote policy
  bool unrecorded_ = false;  // under mu_: the pass found no record and said so
};

}  // namespace brisel::svc
