// The "Browsers" group: the machine browser policies, the enforced
// extensions and the stopper for browsers Brisel cannot police. The web
// content filter's findings are webfilter.cpp.
#include <algorithm>

#include <fmt/format.h>

#include "internal/appblock/blocks.h"
#include "internal/browserlock/browserlock.h"
#include "internal/dohguard/machine.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/snapshot.h"
#include "internal/health/checks.h"
#include "internal/layout/layout.h"

namespace brisel::health {
namespace {

constexpr GroupItems browserItem{kBrowsersGroup};

// One browser policy row: the finding's name, the one switch it checks,
// and for the rows shown while off, what is left open and the fix.
struct PolicyRow {
  const char* name;
  bool dohtable::Options::*flag;
  bool shownWhenOff;
  const char* openClause;
  const char* fix;
};

const PolicyRow kPolicyRows[] = {
    {"Browser DNS-over-HTTPS", &dohtable::Options::DoH, true,
     "Chrome, Edge and Firefox resolve over their own encrypted connections, which never reach Brisel \u2014 so every "
     "blocklist here is invisible to them",
     "Turn on \u201cTurn off DNS-over-HTTPS in browsers\u201d under Browsers."},
    {"Private browsing", &dohtable::Options::Incognito, true,
     "a private window is filtered the same way, but nothing about it is recorded",
     "Turn on \u201cNo private browsing\u201d under Browsers."},
    {"Browser proxy settings", &dohtable::Options::Proxy, true,
     "a proxy set inside a browser sends both the connection and the name lookup somewhere Brisel cannot see",
     "Turn on \u201cPin the browser proxy\u201d under Browsers."},
    {"VPN and proxy extensions", &dohtable::Options::ProxyExtensions, true,
     "a proxy extension is two clicks away in every Chromium browser",
     "Turn on \u201cBlock VPN and proxy extensions\u201d under Browsers."},
    {"WebRTC addresses", &dohtable::Options::WebRTC, false, "", ""},
    {"Website notifications", &dohtable::Options::Notifications, false, "", ""},
    {"Dangerous-site warnings", &dohtable::Options::SafeBrowsing, false, "", ""},
};

// The extension watch interval, 30 s unless set.
Duration watchEvery(const config::Config& f) {
  return f.Extensions.WatchInterval > Duration() ? f.Extensions.WatchInterval : Second * 30;
}

HealthItem policyItem(const PolicyRow& row, const config::Config& f) {
  const dohtable::Options all = f.Browsers.Policy();
  dohtable::Options one;
  one.*row.flag = true;
  if (row.flag == &dohtable::Options::Notifications) one.NotificationSites = all.NotificationSites;
  auto states = dohguard::InspectFor(one);
  if (!states) return browserItem(row.name, kUnknown, fmt::format("the browser policy could not be read: {}", states.error()));
  std::vector<std::string> open;
  for (const auto& s : *states) {
    if (!s.LockedDown) open.push_back(s.Browser.Name);
  }
  if (open.empty()) {
    return browserItem(row.name, kEnforced,
                fmt::format("set by policy for {} browser location(s), which a standard user cannot change",
                            states->size()));
  }
  return browserItem(row.name, kGap, "switched on, but the policy is missing for " + commaList(shortNames(open)),
              "The engine re-writes it every " + watchEvery(f).String() +
                  ". If it keeps disappearing, another program is removing it \u2014 the service log names it.");
}

}  // namespace

std::vector<HealthItem> policyItems(const config::Config& f) {
  const dohtable::Options all = f.Browsers.Policy();
  std::vector<HealthItem> out;
  for (const PolicyRow& row : kPolicyRows) {
    if (all.*row.flag) {
      out.push_back(policyItem(row, f));
    } else if (row.shownWhenOff) {
      out.push_back(browserItem(row.name, kOff, std::string("not switched on, so ") + row.openClause, row.fix,
                         "browsers:lockdown"));
    }
  }
  return out;
}

HealthItem extensionItem(const uiapi::API& api, const config::Config& f) {
  const char* name = "Enforced extensions";
  if (!f.Extensions.Enabled || f.Extensions.Rules.empty()) return browserItem(name, kOff, "none enforced", "", "browsers:extensions");
  const std::string snapshot = api.EngineRecord(layout::File::kExtSnapshot);
  int in_place = 0, contested = 0, gone = 0;
  for (const extguard::State& s : extguard::Manager(snapshot, watchEvery(f)).Inspect(f.Extensions.Rules)) {
    if (!s.Wanted) continue;
    in_place += s.Enforced;
    contested += s.Contested;
    for (const auto& b : s.Browsers) gone += b.Removed && !b.Enforced;
  }
  if (contested > 0) {
    return browserItem(name, kGap,
                fmt::format("{} entr(ies) in place, and {} being deleted faster than Brisel can write them, which means "
                            "another program is managing the same policy keys",
                            in_place, contested),
                "The Browsers screen names them, and the service log names the program.", "browsers:extensions");
  }
  if (gone > 0) {
    return browserItem(name, kGap, fmt::format("{} entr(ies) in place, {} that Brisel wrote and are now gone", in_place, gone),
                "Restart the engine, which re-applies the policy on start.");
  }
  if (in_place > 0) return browserItem(name, kEnforced, fmt::format("{} extension policy entr(ies) in place", in_place));
  return browserItem(name, kGap, "configured, but no policy is in the registry",
              "Restart the engine, and check the Browsers screen for the reason.", "browsers:extensions");
}

HealthItem browserLockItem(const AppBlocks& found, const config::Config& f) {
  const char* name = "Unsupported browsers";
  if (!f.Lock.Enabled) {
    return browserItem(name, kOff, "any browser may be installed and used",
                "Turn on \u201cBlock unsupported browsers\u201d under Browsers. Without it, a browser Brisel has no "
                "policy for resolves names over its own encrypted connection and every list here is invisible to it.",
                "browsers:lock");
  }
  const auto& blocks = found.Launch;
  if (!blocks) return browserItem(name, kUnknown, fmt::format("the launch blocks could not be read: {}", blocks.error()));
  const std::vector<std::string> blocked = browsertable::Blocked(f.Lock.Allow);
  std::vector<std::string> missing;
  for (const std::string& exe : blocked) {
    const bool ours = std::any_of(blocks->begin(), blocks->end(), [&](const auto& b) { return b.Exe == exe && b.Ours; });
    if (!ours) missing.push_back(exe);
  }
  if (!missing.empty()) {
    return browserItem(name, kGap,
                fmt::format("{} of {} browsers are not blocked from launching: {}", missing.size(), blocked.size(),
                            shortList(missing)),
                "The service applies these when the settings are saved. If they stay missing, it is not running "
                "elevated \u2014 or something is removing them, and the service log names it.");
  }
  const Duration sweep = f.Lock.SweepInterval > Duration() ? f.Lock.SweepInterval : Second * 5;
  const std::string allowed =
      f.Lock.Allow.empty() ? "" : fmt::format(", {} allowed by exception", f.Lock.Allow.size());
  return browserItem(name, kEnforced,
              fmt::format("{} browsers cannot launch{}, and anything renamed or unrecognised is closed within {}",
                          blocked.size(), allowed, sweep.String()));
}

std::vector<HealthItem> browserHealth(const uiapi::API& api, const config::Config& f, const AppBlocks& found) {
  std::vector<HealthItem> out = policyItems(f);
  out.push_back(extensionItem(api, f));
  out.push_back(browserLockItem(found, f));
  for (HealthItem& i : webFilterItems(f)) out.push_back(std::move(i));
  return out;
}

}  // namespace brisel::health
