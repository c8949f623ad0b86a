// The extension manager and the application of the saved settings' rules,
// shared by the engine's extensions feature and the extension commands.
#include "cmd/brisel-svc/parts/extensions.h"

#include "internal/base/log.h"

namespace brisel::svc {

Result<extguard::Manager> extManager(const RunOpts& o, Duration watch_every) {
  auto path = extSnapshotPath(o);
  if (!path) return Fail(path.error());
  return extguard::Manager(*path, watch_every > Duration(0) ? watch_every : Second * 30);
}

Status applyExtensions(const extguard::Manager& m, const config::Config& c, bool elevated) {
  if (c.Extensions.Rules.empty() && !m.Applied()) return Ok();
  if (!elevated) {
    log::Warn("browser extension policy needs administrator rights, so none was written; the service applies it "
              "when it runs");
    return Ok();
  }
  if (!c.Extensions.Enabled) {
    int n = 0;
    Status st = m.RestoreAll(&n);
    if (st && n > 0) log::Info("browser extension enforcement is off; policy removed", {{"entries", n}});
    return st;
  }
  if (Status st = m.Apply(c.Extensions.Rules); !st) return st;
  log::Info("browser extension policy applied", {{"extensions", c.Extensions.Rules.size()},
                                                 {"note", "a running browser picks this up only after a full restart"}});
  return Ok();
}

}  // namespace brisel::svc
