#include "internal/uiapi/protection.h"

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/dohguard/machine.h"
#include "internal/guard/acl.h"
#include "internal/platform/token.h"
#include "internal/uiapi/partners.h"
#include "internal/winsvc/protect.h"

namespace brisel::uiapi {
namespace {

constexpr char kFileDetail[] =
    "Stops a standard user editing the settings, and stops one creating files the service trusts.";
constexpr char kDelayDetail[] =
    "Changes that weaken protection wait before taking effect. The only layer an administrator cannot step around.";
constexpr char kUninstallDetail[] =
    "Stopping and deleting the service is denied to administrators, so \xE2\x80\x9C" "sc stop Brisel\xE2\x80\x9D "
    "fails. An administrator can take the permissions back; it costs a deliberate detour, not a click.";
constexpr char kWithoutIt[] =
    " Without it Chrome, Edge and Firefox resolve over their own encrypted connections, which never reach Brisel "
    "\xE2\x80\x94 so every blocklist here is invisible to them.";

// The settings file and its folder: neither writable by Users, and at least
// one list of its own (the file's, or else the folder's).
bool filesGuarded(const std::string& path) {
  auto file = guard::Inspect(path);
  auto folder = guard::Inspect(DirName(path));
  if (!file || !folder || !file->Exists) return false;
  if (file->UsersCanWrite || folder->UsersCanWrite) return false;
  return !file->Inherited || !folder->Inherited;
}

bool stopLocked() {
  auto locked = winsvc::IsStopLocked();
  return locked && *locked;
}

}  // namespace

std::string passwordDetail(const config::Protection& p) {
  if (!p.Partner.Set()) return "Friction on the tools that change settings.";
  return fmt::format("The code from {}'s phone, asked for when a change takes protection away.",
                     plainName(p.Partner.Name));
}

bool browserPolicyInForce(const dohtable::Options& o) {
  if (!o.Any()) return false;
  auto found = dohguard::InspectFor(o);
  if (!found || found->empty()) return false;
  for (const auto& b : *found) {
    if (!b.LockedDown) return false;
  }
  return true;
}

std::string browserPolicyDetail(const config::Config& c) {
  const dohtable::Options o = c.BrowserPolicy();
  if (o.Any() && browserPolicyInForce(o)) return "Set by enterprise policy, which a standard user cannot change.";
  if (o.Any()) {
    return "Switched on, but the policy is not in the registry \xE2\x80\x94 either the service has not applied it "
           "yet or something is removing it.";
  }
  dohtable::Options doh;
  doh.DoH = true;
  if (browserPolicyInForce(doh)) {
    return "The DoH policy is in place but not switched on here, so Brisel will remove it. Something else may have "
           "set it.";
  }
  return "Not switched on.";
}

ProtectionInfo GetProtection(const API& api, const config::Config& c) {
  ProtectionInfo info;
  info.UnblockDelay = c.Protection.UnblockDelay.String();
  info.Elevated = platform::IsElevated();
  const config::Config f = config::Enforced(c, api.now());
  const config::Protection& p = f.Protection;
  info.Layers = {
      {"File permissions", kFileDetail, filesGuarded(api.SettingsPath()), ""},
      {"Password", passwordDetail(p), !p.PasswordHash.empty() || p.Partner.Set(), "protection#protect-password"},
      {"Unblock delay", kDelayDetail, p.UnblockDelay > Duration(0), "protection#protect-delay"},
      {"Uninstall protection", kUninstallDetail, stopLocked(), "protection#protect-uninstall"},
      {"Browser policy lockdown", browserPolicyDetail(f) + kWithoutIt, browserPolicyInForce(f.BrowserPolicy()),
       "browsers:lockdown"},
  };
  return info;
}

}  // namespace brisel::uiapi
