// The health report: whether what the settings ask for is in force on this
// machine, read back from the machine itself (the service manager, the
// adapters, a live test lookup, the lists cache, the registry, the
// firewall, access lists, the hosts file, the certificate store) and never
// from the settings alone. Every read failure becomes a finding in state
// "unknown"; the report itself never fails. Also the remote-access tools
// for the Browsers screen.
// Thread safety: no state of its own; every call reads everything afresh on
// the caller's thread and changes nothing, so calls may run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/uiapi/api.h"

namespace brisel::health {

// A finding's verdict. Only gap and unknown are counted.
inline constexpr std::string_view kEnforced = "enforced";
inline constexpr std::string_view kGap = "gap";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kOff = "off";

// The group headings, in the order they first appear.
inline constexpr std::string_view kSettingsGroup = "The settings themselves";
inline constexpr std::string_view kResolverGroup = "Name resolution";
inline constexpr std::string_view kBrowsersGroup = "Browsers";
inline constexpr std::string_view kMachineGroup = "Programs, files and the network";

// One finding.
struct HealthItem {
  std::string Group;   // "group"
  std::string Name;    // "name"
  std::string State;   // "state": one of the four verdicts
  std::string Detail;  // "detail": outside text (errors, names) as found
  std::string Fix;     // "fix", left out when empty
  std::string Go;      // "go", left out when empty: "screen" or "screen:tab"
  // Not sent to the page: the host names the finding lists on purpose (the
  // hosts file's entries), which the support report keeps.
  std::vector<std::string> Names = {};
  bool operator==(const HealthItem&) const = default;
};

struct Health {
  Time CheckedAt;                // "checkedAt"
  std::vector<HealthItem> Items; // "items", in check order
  int Gaps = 0;                  // "gaps"
  int Unknowns = 0;              // "unknowns"
  std::string Summary;           // "summary"
  bool Elevated = false;         // "elevated"
  bool Settling = false;         // "settling": the service reports "starting"
};
// The page's records: fix and go are left out when empty.
void to_json(Json& j, const HealthItem& i);
void to_json(Json& j, const Health& h);

// The whole report. ctx bounds the checks that wait on the outside world
// (the test lookup has its own 4 s inside it; the firewall listings run
// netsh under it).
Health GetHealth(const uiapi::API& api, const Context& ctx);

// A remote-access tool as the Browsers screen lists it.
struct RemoteTool {
  std::string ID;    // "id"
  std::string Name;  // "name"
};
// Every row of the remote-access tool table, allowed ones included.
std::vector<RemoteTool> RemoteTools();
void to_json(Json& j, const RemoteTool& t);

// --- Shared by the checks (and named for their tests).

// The summary sentence for these counts.
std::string healthSummary(int gaps, int unknowns);
// Up to three names joined by ", ", then " and <n> more".
std::string shortList(const std::vector<std::string>& names);
// Policy location names shortened to their browser, each once, in order.
std::vector<std::string> shortNames(const std::vector<std::string>& names);
// Names joined by ", ".
std::string commaList(const std::vector<std::string>& names);
// Names joined by ", " with " and " before the last.
std::string joinAnd(const std::vector<std::string>& names);

}  // namespace brisel::health
