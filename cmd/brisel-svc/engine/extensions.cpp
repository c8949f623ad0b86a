// The force-installed browser extensions: the settings' rules put into
// effect at start and on a change, and one pass of the drift watch, which
// notices policy that vanished, says when another program keeps removing
// it, and puts it back.
#include "cmd/brisel-svc/engine/extensions_feature.h"
#include "cmd/brisel-svc/parts/extensions.h"
#include "internal/base/log.h"

namespace brisel::svc {

ExtensionsFeature::ExtensionsFeature(const RunOpts& o, std::function<config::Config()> settings,
                                     std::function<bool()> elevated)
    : o_(o), settings_(std::move(settings)), elevated_(std::move(elevated)) {}

Result<extguard::Manager> ExtensionsFeature::manager() const {
  return extManager(o_, settings_().Extensions.Every());
}

Status ExtensionsFeature::ApplyExtensions() {
  auto m = manager();
  if (!m) return Fail(m.error());
  return applyExtensions(*m, settings_(), elevated_());
}

ExtensionsFeature::Drift ExtensionsFeature::TrackDrift(const std::vector<std::string>& missing) {
  Drift out;
  std::map<std::string, int> next;
  std::lock_guard lk(mu_);
  for (const std::string& key : missing) {
    auto it = missing_.find(key);
    const int c = it == missing_.end() ? 0 : it->second;
    next[key] = c + 1;
    if (c == 0) out.first.push_back(key);
    if (c == 1 || (c + 1) % 120 == 0) out.contested.push_back(key);
  }
  for (const auto& [key, c] : missing_) {
    if (c >= 2 && !next.contains(key)) out.holding.push_back(key);
  }
  missing_ = std::move(next);
  return out;
}

void ExtensionsFeature::Reassert() {
  const config::Config c = settings_();
  if (!c.Extensions.Enabled || c.Extensions.Rules.empty() || !elevated_()) return;
  auto m = manager();
  if (!m) return;
  std::vector<std::string> holding, missing;
  for (const extguard::State& s : m->Inspect(c.Extensions.Rules)) {
    if (!s.Wanted) continue;
    holding.insert(holding.end(), s.Holding.begin(), s.Holding.end());
    for (const extguard::BrowserState& b : s.Browsers) {
      // A forcelist entry deleted by hand leaves the extension enforced by
      // its per-extension settings alone; that is drift all the same.
      if (!b.StoreID.empty() && !b.Whole) missing.push_back(s.Extension.Name + " in " + b.Browser);
    }
  }
  const Drift d = TrackDrift(missing);
  if (!d.holding.empty()) log::Info("browser extension policy is holding again", {{"browsers", d.holding}});
  if (!d.first.empty()) log::Warn("browser extension policy is missing; re-applying it", {{"missing", d.first}});
  if (!d.contested.empty()) {
    log::Error("another program is removing Brisel's browser extension policy as fast as it is written; the "
               "extension will not stay installed until that program is removed or told to leave these browsers "
               "alone",
               {{"contested", d.contested}, {"holding", holding}});
  }
  if (missing.empty()) return;
  if (Status st = m->Apply(c.Extensions.Rules); !st) {
    log::Error("could not re-apply browser extension policy", {{"err", st.error()}});
  }
}

}  // namespace brisel::svc
