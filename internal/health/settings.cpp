// "The settings themselves": the protection layers around the settings
// (the browser policy layer is the Browsers group's) and the privacy of the
// query log.
#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/guard/acl.h"
#include "internal/health/checks.h"
#include "internal/store/store.h"
#include "internal/uiapi/protection.h"
#include "internal/uiapi/stats.h"

namespace brisel::health {
namespace {

constexpr GroupItems settingsItem{kSettingsGroup};

// How recent the latest lookup not recorded must be for recording to count
// as failing now: a loss long past is told, but it is not a gap today.
constexpr Duration kRecentLoss = Hour * 24;

// The fix of a layer that is not in place, by the first word it contains.
struct LayerFix {
  std::string_view contains;
  const char* fix;
};
const LayerFix kLayerFixes[] = {
    {"File permissions", "Run this once from an administrator prompt: brisel-svc -protect-settings"},
    {"Password", "Set one on the Protection screen."},
    {"Unblock delay", "Choose a delay on the Protection screen. It is the only layer an administrator cannot step around."},
    {"Uninstall protection", "Turn it on on the Protection screen."},
};

}  // namespace

std::string settingsFix(std::string_view layer) {
  for (const LayerFix& f : kLayerFixes) {
    if (layer.find(f.contains) != std::string_view::npos) return f.fix;
  }
  return "Set it up on the Protection screen.";
}

HealthItem queryLogItem(const uiapi::API& api, const config::Config& c) {
  const char* name = "Query log privacy";
  const config::Statistics& s = c.Statistics;
  if (!s.Enabled || !s.QueryLog) {
    return settingsItem(name, kOff, "no query log is kept, so there is no browsing history to read", "", "settings:privacy");
  }
  if (!s.Private) {
    return settingsItem(name, kOff,
                "the query log is readable by every account on this machine, which is what lets this interface show "
                "statistics without administrator rights",
                "On a shared machine, turn on \u201cOnly administrators may read that list\u201d under Settings, in What "
                "is recorded.",
                "settings:privacy");
  }
  auto closed = guard::IsPrivate(api.DatabasePath());
  if (!closed) return settingsItem(name, kUnknown, fmt::format("the database permissions could not be read: {}", closed.error()));
  if (*closed) return settingsItem(name, kEnforced, "restricted to administrators");
  return settingsItem(name, kGap, "switched on, but the database is still readable by every account on this machine",
              "Restart the engine, which applies the permissions on start.");
}

HealthItem recordingItem(const uiapi::API& api, const config::Config& c) {
  const char* name = "Statistics recording";
  if (!c.Statistics.Enabled) return settingsItem(name, kOff, "statistics are turned off", "", "settings:privacy");
  if (!FileExists(api.DatabasePath())) return settingsItem(name, kOff, "nothing has been recorded yet");
  store::NotRecorded lost;
  Status st = uiapi::withStore(api, [&](const store::Store& s) -> Status {
    auto r = s.NotRecordedSince(Context::WithTimeout(Context::Background(), Second * 5));
    if (!r) return Fail(r.error());
    lost = *r;
    return Ok();
  });
  if (!st) return settingsItem(name, kUnknown, uiapi::statsUnreadable(st.error(), c));
  if (lost.Count == 0) return settingsItem(name, kEnforced, "every lookup answered is recorded");
  // Nothing to set: a flood of lookups, or another program holding the
  // database, kept them out; the count tells how far the figures fall short.
  if (Time::Now() - lost.Last < kRecentLoss) return settingsItem(name, kGap, uiapi::notRecordedWords(lost));
  return settingsItem(name, kEnforced,
                      fmt::format("every lookup of the last 24 hours is recorded; {}", uiapi::notRecordedWords(lost)));
}

std::vector<HealthItem> settingsHealth(const uiapi::API& api, const config::Config& stored) {
  std::vector<HealthItem> out;
  for (const uiapi::Layer& l : uiapi::GetProtection(api, stored).Layers) {
    if (l.Name.find("Browser policy") != std::string::npos) continue;
    if (l.InPlace) {
      out.push_back(settingsItem(l.Name, kEnforced, l.Detail));
    } else {
      out.push_back(settingsItem(l.Name, kOff, l.Detail, settingsFix(l.Name),
                         l.Name.find("File permissions") != std::string::npos ? "" : "protection"));
    }
  }
  out.push_back(queryLogItem(api, stored));
  out.push_back(recordingItem(api, stored));
  return out;
}

}  // namespace brisel::health
