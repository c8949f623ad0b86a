// The engine's force-installed browser extensions: the settings' rules put
// into effect at start and on a change, and one pass of the drift watch,
// which notices policy that vanished, says when another program keeps
// removing it, and puts it back.
#include <map>

#include "cmd/brisel-svc/commands/extensions.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "internal/base/log.h"

namespace brisel::svc {

Result<extguard::Manager> Engine::extensionManager() const { return extManager(o_, Config().Extensions.Every()); }

Status Engine::ApplyExtensions() {
  auto m = extensionManager();
  if (!m) return Fail(m.error());
  return applyExtensions(*m, Config(), Elevated());
}

Engine::ExtensionDrift Engine::trackExtensionDrift(const std::vector<std::string>& missing) {
  ExtensionDrift out;
  std::map<std::string, int> next;
  std::lock_guard lk(mu_);
  for (const std::string& key : missing) {
    auto it = extMissing_.find(key);
    const int c = it == extMissing_.end() ? 0 : it->second;
    next[key] = c + 1;
    if (c == 0) out.first.push_back(key);
    if (c == 1 || (c + 1) % 120 == 0) out.contested.push_back(key);
  }
  for (const auto& [key, c] : extMissing_) {
    if (c >= 2 && !next.contains(key)) out.holding.push_back(key);
  }
  extMissing_ = std::move(next);
  return out;
}

void Engine::reassertExtensions() {
  const config::Config c = Config();
  if (!c.Extensions.Enabled || c.Extensions.Rules.empty() || !Elevated()) return;
  auto m = extensionManager();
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
  const ExtensionDrift d = trackExtensionDrift(missing);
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
