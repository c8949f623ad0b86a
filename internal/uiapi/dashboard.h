// What the dashboard shows in one read: the settings as stored, the engine
// service, a pending change, every blocklist group's state, the safe-search
// words and plain warnings for whatever could not be read. It never fails:
// each problem becomes a warning and the rest is still filled. (The
// statistics' counts, chart and lists join it with the statistics reads.)
// Thread safety: safe for concurrent use (reads files afresh each call).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/pauses.h"
#include "internal/uiapi/protection.h"

namespace brisel::uiapi {

struct GroupState {
  std::string ID, Name, Description;  // "id", "name", "description"
  bool Enabled = false;               // "enabled": named in filtering.groups
  bool Scheduled = false;             // "scheduled"
  bool BlockingNow = false;           // "blockingNow"
  std::string NextChange;             // "nextChange"
};

struct Dashboard {
  ServiceInfo Service;                 // "service"
  std::optional<PendingInfo> Pending;  // "pending", null when none
  config::Config Settings;             // "settings": as read, else the defaults
  std::vector<GroupState> Groups;      // "groups", catalogue order
  std::string SafeSearch;              // "safeSearch"
  std::vector<std::string> Warnings;   // "warnings"
  ProtectionInfo Protection;           // "protection": the five layers
  PauseInfo Pauses;                    // "pauses": today's allowance
  FocusInfo Focus;                     // "focus"
  std::vector<PlanState> Plans;        // "plans"
};

// The dashboard of the settings and machine now.
Dashboard GetDashboard(const API& api);

// "off"; "search engines only"; "search engines, YouTube <mode>".
std::string safeSearchWords(const config::SafeSearch& s);

}  // namespace brisel::uiapi
