// What the dashboard shows in one read: the statistics' counts for all
// time, the window and the window before it, the hourly chart and the most
// blocked names and lists; the settings as stored, the engine service, a
// pending change, every blocklist group's state, the safe-search words,
// the account, focus, pauses and plans, and plain warnings for whatever
// could not be read or is wrong. It never fails: each problem becomes a
// warning and the rest is still filled.
// Thread safety: safe for concurrent use (reads files afresh each call).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/context.h"
#include "internal/config/config.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/pauses.h"
#include "internal/uiapi/protection.h"
#include "internal/uiapi/stats.h"

namespace brisel::uiapi {

struct GroupState {
  std::string ID, Name, Description;  // "id", "name", "description"
  bool Enabled = false;               // "enabled": named in filtering.groups
  bool Scheduled = false;             // "scheduled"
  bool BlockingNow = false;           // "blockingNow"
  std::string NextChange;             // "nextChange"
};
void to_json(Json& j, const GroupState& g);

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
  // The statistics (counts, top lists and chart), zero when not read.
  Counts AllTime;                      // "allTime"
  Counts Window;                       // "window"
  Time WindowFrom;                     // "windowFrom": now less the window
  Counts Prior;                        // "prior"
  // "notRecorded": {"count", "since" (left out when the count is 0)}: the
  // lookups the statistics did not record, from the first on.
  store::NotRecorded NotRecorded;
  std::vector<Named> TopBlocked;       // "topBlocked"
  std::vector<Named> ByList;           // "byList"
  std::vector<Bucket> Activity;        // "activity": one a hour
  AccountInfo Account;                 // "account"
  // "allowAlso", left out when empty: site -> domains blocked alongside.
  std::map<std::string, std::vector<std::string>> AllowAlso;
  bool Unfiltered = false;             // "unfiltered", left out when false
};
void to_json(Json& j, const Dashboard& d);

// The dashboard of the settings and machine now, with the statistics of
// the window (24 hours by default).
Dashboard GetDashboard(const API& api, const Context& ctx = Context::Background(), Duration window = Hour * 24);

// The warning for a retired provider, naming its successor when the table
// holds one (successor null otherwise); empty for a provider in service.
std::string retiredWarning(const providers::Provider& p, const providers::Provider* successor);

// Every catalogue group's state at now, in catalogue order.
std::vector<GroupState> groupStates(const config::Config& c, Time now);

// "off"; "search engines only"; "search engines, YouTube <mode>".
std::string safeSearchWords(const config::SafeSearch& s);

}  // namespace brisel::uiapi
