// The feature steps of the engine that live outside the loops: each is one
// hook, called by a row of the feature table (features.h) at start and on
// every change that differs in its settings, and by the pause and
// hard-moment watches where they say.
// The engine implements Host; a feature not part of a build keeps the
// default below, which logs once at debug level that it is missing and
// succeeds. A new feature adds one hook here and one row to the table.
// Thread safety: a Host must be safe for concurrent use; the hooks that
// change the machine are called under the engine's apply lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

class Host {
 public:
  virtual ~Host() = default;

  // Whether the process runs with administrator rights.
  virtual bool Elevated();
  // `Released` of the partner: the partner agreed, with their code, to being
  // removed from the settings at settings_path.
  virtual bool PartnerReleased(const std::string& settings_path, Time now, const config::Protection& p);
  // Wakes the focus watch at once.
  virtual void KickFocus();
  // Flushes the machine's DNS cache, so a changed rule takes effect at once.
  [[nodiscard]] virtual Status FlushNames();
  // The new-site warnings of the web filter, from the enforced settings.
  virtual void SetNewSites(const config::Config& enforced);

  // Feature steps. Those that act on the enforced view take the one the
  // reconcile step published (Running::Enforced) before the table runs:
  // handed to the hook, or read from Running on a feature's own task (the
  // web filter's supervisor, the browser policies' re-assertion). None
  // works it out again.
  // Makes the engine the machine's resolver (system_dns.apply): at once
  // when the resolver answers, else as soon as it does. An error fails the
  // start.
  [[nodiscard]] virtual Status TakeOverDNS(const Context& ctx);
  // Uninstall protection, from the published enforced view.
  virtual void ApplyServiceLock(const config::Config& enforced);
  // At start the filter starts before the call returns; on a change the
  // hook may leave it to the filter's own task, handing it the view.
  virtual void ApplyWebFilter(const Context& ctx, const config::Config& enforced, bool starting);
  virtual void BaselineHosts();
  [[nodiscard]] virtual Status ApplyEgress(const Context& ctx);
  virtual void ApplyUpstream(const Context& ctx);
  [[nodiscard]] virtual Status ApplyPaths();
  [[nodiscard]] virtual Status ApplyApps(const Context& ctx);
  // At start the lock's sweeper is made (whether or not the lock is on);
  // on a change its allow list is renewed.
  virtual void ApplyBrowserLock(bool starting);
  [[nodiscard]] virtual Status ApplyExtensions();
  [[nodiscard]] virtual Status ApplyPageFilter();
  // The machine's browser policy keys, from the published enforced view.
  [[nodiscard]] virtual Status ApplyBrowserPolicy(const config::Config& enforced);

 protected:
  // Logs once per feature, at debug level, that it is not part of the build.
  void missing(std::string_view feature);

 private:
  std::mutex missingMu_;
  std::vector<std::string> missing_;
};

}  // namespace brisel::engineloop
