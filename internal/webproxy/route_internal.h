// The parts of the proxy routing shared inside the package: the routable
// hives, reading and writing one hive's five values, restoring a record,
// the offline restore of signed-out accounts, and the loopback exemptions.
// Thread safety: as route.h; callers serialise work on the same hives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/webproxy/route.h"

namespace brisel::webproxy {

// The value that marks a hive as routed by this program (the address, as
// REG_SZ, beside ProxyServer); restoring removes it.
inline constexpr std::string_view kRouteMarkValue = "BriselWebFilter";
// The prefix of the names under which signed-out profiles are mounted.
inline constexpr std::string_view kOfflinePrefix = "Brisel-offline-";

struct UserHive {
  std::string SID, Name;
};

// Whether proxy settings are machine-wide (ProxySettingsPerUser is 0).
bool perMachine();
// The routable hives in listing order: the one "MACHINE" hive in
// machine-wide mode, else the loaded accounts. ErrNoAccounts when none.
[[nodiscard]] Result<std::vector<UserHive>> userHives();
// The machine-wide hive.
UserHive machineHive();
// A hive's current settings (a hive without Internet Settings gives a bare entry).
AccountRoute readAccount(const UserHive& hive);
// Whether the hive carries this program's mark.
bool hasRouteMark(std::string_view sid);
// Whether the account already points at addr.
bool pointsAt(const AccountRoute& account, std::string_view addr);
// Routes one hive from a base entry; stops at the first failure.
[[nodiscard]] Status routeAccount(std::string_view addr, const AccountRoute& base);
// Restores one hive; ErrSignedOut when the account's hive is not loaded.
[[nodiscard]] Status unrouteAccount(const AccountRoute& entry);
// Tells running programs the settings changed (results ignored).
void notifyWinINet();

// Restores a record: gives the accounts still pending (signed out and not
// restorable offline, or failed) and an error over the problems.
struct Unrouted {
  RouteSnapshot Pending;
  Status Result;
};
Unrouted unroute(const RouteSnapshot& snapshot);
// Saves the pending record, or removes the file when nothing is pending.
[[nodiscard]] Status keepPending(const std::string& path, const RouteSnapshot& pending);

// --- Signed-out accounts.
// Restores a signed-out account into its profile's hive file.
[[nodiscard]] Status unrouteOffline(const AccountRoute& entry);
// The account's hive file (native path); ErrNoProfile when it has none.
[[nodiscard]] Result<std::string> profileHive(std::string_view sid);
[[nodiscard]] Status regLoad(std::string_view name, std::string_view file);
// Unloads with up to 10 attempts 50 ms apart; 2 and 87 end at once.
[[nodiscard]] Status regUnload(std::string_view name);
// Switches the named privileges on and gives the step that returns each to
// the state it had before.
std::function<void()> enablePrivileges(const std::vector<std::string>& names);

// --- App containers.
struct AppContainer {
  std::string SID, Name;
  bool Online = false;
};
[[nodiscard]] Result<std::vector<AppContainer>> appContainers();
[[nodiscard]] Result<std::vector<std::string>> loopbackExempt();
[[nodiscard]] Status setLoopbackExempt(const std::vector<std::string>& sids);
[[nodiscard]] Result<std::vector<std::string>> missingFromLoopback();
[[nodiscard]] Status exemptFromLoopback(const std::vector<std::string>& sids);
[[nodiscard]] Status unexemptFromLoopback(const std::vector<std::string>& sids);
std::vector<std::string> unionSIDs(const std::vector<std::string>& first, const std::vector<std::string>& second);
std::vector<std::string> withoutSIDs(const std::vector<std::string>& first, const std::vector<std::string>& second);

}  // namespace brisel::webproxy
