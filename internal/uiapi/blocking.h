// The blocking screens' data: each screen's rules from the stored settings
// beside what the machine enforces (firewall and launch entries, path
// blocks, extension policy, the browser lock and its journal), and the
// checks a screen asks before a rule enters the draft, answered with the
// engine's own refusals. Nothing here changes the machine.
// Thread safety: safe for concurrent use; every call reads anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/apprules/apprules.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/browserlock/sweeper.h"
#include "internal/extguard/manager.h"
#include "internal/filter/user_rules.h"
#include "internal/pathrules/pathrules.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct AppRow {
  std::string Exe;       // "exe"
  bool Network = false;  // "network": our firewall block exists
  bool Launch = false;   // "launch": a launch entry exists
  bool Ours = false;     // "ours": our firewall block or our launch entry
};
void to_json(Json& j, const AppRow& r);

struct AppsInfo {
  bool Enabled = false;                          // "enabled"
  bool ConfirmRecoveryTools = false;             // "confirmRecoveryTools"
  std::vector<apprules::Rule> Rules;             // "rules"
  std::vector<AppRow> InForce;                   // "inForce"
  std::vector<std::string> Critical;             // "critical"
  std::vector<std::string> NeedsConfirmation;    // "needsConfirmation"
  std::vector<std::string> Methods;              // "methods"
  std::string Warning;                           // "warning", left out when empty
};
void to_json(Json& j, const AppsInfo& v);

struct PathRow {
  std::string Path, Audience;  // "path", "audience"
  bool Denied = false;         // "denied"
  bool Missing = false;        // "missing": gone or replaced
};
void to_json(Json& j, const PathRow& r);

struct PathsInfo {
  bool Enabled = false;                 // "enabled"
  std::vector<pathrules::Rule> Rules;   // "rules"
  std::vector<PathRow> InForce;         // "inForce"
  std::vector<std::string> Refused;     // "refused"
  std::vector<std::string> Audiences;   // "audiences"
  std::string Warning;                  // "warning", left out when empty
};
void to_json(Json& j, const PathsInfo& v);

struct ExtensionsInfo {
  bool Enabled = false;                  // "enabled"
  std::vector<extrules::Rule> Rules;     // "rules"
  std::vector<extguard::State> States;   // "states"
  bool Elevated = false;                 // "elevated"
  std::string ReassertEvery;             // "reassertEvery": "30s"
};
void to_json(Json& j, const ExtensionsInfo& v);

struct LockedBrowser {
  std::string Name, Exe;   // "name", "exe"
  bool Installed = false;  // "installed": present here and blocked by name
  bool Excepted = false;   // "excepted": on the allow list
  bool ByName = false;     // "byName": in the set the lock blocks
};
void to_json(Json& j, const LockedBrowser& b);

struct BrowserLockInfo {
  bool Enabled = false;                         // "enabled"
  std::vector<std::string> Allow;               // "allow"
  std::vector<LockedBrowser> Browsers;          // "browsers"
  int64_t Installed = 0;                        // "installed"
  std::vector<std::string> Supported;           // "supported"
  std::vector<browserlock::Stopped> Recent;     // "recent": last 24 h, newest first
  std::string SweepEvery;                       // "sweepEvery": "5s"
};
void to_json(Json& j, const BrowserLockInfo& v);

struct RuleCheck {
  std::string Text;     // "text": the line as given
  bool Ok = false;      // "ok"
  std::string Problem;  // "problem"
  std::string Kind;     // "kind"
  std::string Means;    // "means"
  std::string Note;     // "note"
  bool Title = false;   // "title": refused as a page-title rule
};
void to_json(Json& j, const RuleCheck& c);

// The settings' read error and an empty record when the settings cannot be
// read; a machine that cannot be read gives the warning instead.
[[nodiscard]] Result<AppsInfo> GetApps(const API& api, const Context& ctx);
[[nodiscard]] Result<PathsInfo> GetPaths(const API& api);
[[nodiscard]] Result<ExtensionsInfo> GetExtensions(const API& api);
[[nodiscard]] Result<BrowserLockInfo> GetBrowserLock(const API& api);
// The journal's stops strictly after since, oldest first; none without a
// database path or with an unreadable journal.
std::vector<browserlock::Stopped> StoppedBrowsersSince(const API& api, Time since);

// A refusal as the window says it: a recovery tool's names the switch
// that allows it, a folder's names the path as typed; any other in its
// own words.
std::string RefusalWords(const Error& e);

// The refusal in words; empty when the rule would be accepted.
std::string CheckApp(const apprules::Rule& r, bool confirmed);
std::string CheckPath(std::string_view path);
std::string CheckExtension(const extrules::Rule& r);
std::string CheckBrowserException(std::string_view name);
// Why a parsed rule can never match a name as the engine sees it (in
// lower case, international names in their xn-- form, within DNS's length
// limits); empty when it can.
std::string NeverMatches(const filter::Rule& r);
RuleCheck CheckRule(std::string_view line);
std::vector<RuleCheck> CheckRules(const std::vector<std::string>& lines);

}  // namespace brisel::uiapi
