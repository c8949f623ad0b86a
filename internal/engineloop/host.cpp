#include "internal/engineloop/host.h"

#include <algorithm>

#include "internal/base/log.h"
#include "internal/partner/partner.h"
#include "internal/platform/token.h"

namespace brisel::engineloop {

void Host::missing(std::string_view feature) {
  {
    std::lock_guard lk(missingMu_);
    if (std::ranges::find(missing_, feature) != missing_.end()) return;
    missing_.emplace_back(feature);
  }
  log::Debug("feature is not part of this build", {{"feature", feature}});
}

bool Host::Elevated() { return platform::IsElevated(); }

bool Host::PartnerReleased(const std::string& settings_path, Time now, const config::Protection& p) {
  return partner::Released(partner::ReleasePath(settings_path), partner::KeyPath(settings_path), now, p);
}

void Host::KickFocus() { missing("focus sessions"); }
Status Host::FlushNames() {
  missing("DNS cache flush");
  return Ok();
}
void Host::SetNewSites(const config::Config&) { missing("new-site warnings"); }
Status Host::TakeOverDNS(const Context&) {
  missing("taking over the machine's DNS");
  return Ok();
}
void Host::ApplyServiceLock(const config::Config&) { missing("uninstall protection"); }
void Host::ApplyWebFilter(const Context&, const config::Config&, bool) { missing("HTTPS content filter"); }
void Host::BaselineHosts() { missing("hosts-file guard"); }
Status Host::ApplyEgress(const Context&) {
  missing("DNS egress lockdown");
  return Ok();
}
void Host::ApplyUpstream(const Context&) { missing("upstream switch"); }
Status Host::ApplyPaths() {
  missing("folder and file blocks");
  return Ok();
}
Status Host::ApplyApps(const Context&) {
  missing("application blocks");
  return Ok();
}
void Host::ApplyBrowserLock(bool) { missing("browser lock"); }
Status Host::ApplyExtensions() {
  missing("browser extension policy");
  return Ok();
}
Status Host::ApplyPageFilter() {
  missing("page filter extension");
  return Ok();
}
Status Host::ApplyBrowserPolicy(const config::Config&) {
  missing("browser policy");
  return Ok();
}

}  // namespace brisel::engineloop
