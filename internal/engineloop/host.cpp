#include "internal/engineloop/host.h"

#include "internal/partner/partner.h"
#include "internal/platform/token.h"

namespace brisel::engineloop {

std::vector<Feature*> Host::Features(Loops&) { return {}; }

bool Host::Elevated() { return platform::IsElevated(); }

bool Host::PartnerReleased(const std::string& settings_path, Time now, const config::Protection& p) {
  return partner::Released(partner::ReleasePath(settings_path), partner::KeyPath(settings_path), now, p);
}

}  // namespace brisel::engineloop
