// App-container network isolation (the firewall API's NetworkIsolation*
// calls): the machine's app containers with their capabilities, and the
// machine-wide list of containers exempt from the loopback restriction,
// read and written whole. The simulation keeps both in one table.
// Thread safety: safe for concurrent use, also across processes; a read
// followed by a write of the list is not atomic, as on Windows.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// One INET_FIREWALL_APP_CONTAINER as the enumeration gives it (the fields
// the system reads). `container` is empty where the record has a null SID.
struct AppContainerRecord {
  Sid container;
  std::string name;
  std::string display_name;
  std::vector<Sid> capabilities;
  friend bool operator==(const AppContainerRecord&, const AppContainerRecord&) = default;
};

// NetworkIsolationEnumAppContainers (flags 0), in the table's order;
// duplicates are given as the platform keeps them. Errors carry a WinError.
[[nodiscard]] Result<std::vector<AppContainerRecord>> EnumAppContainers();

// NetworkIsolationGetAppContainerConfig: the exempt containers, in order.
[[nodiscard]] Result<std::vector<Sid>> LoopbackExemptions();

// NetworkIsolationSetAppContainerConfig: replaces the exempt list (an
// empty list empties it). 5 without administrator rights.
[[nodiscard]] Status SetLoopbackExemptions(const std::vector<Sid>& sids);

}  // namespace brisel::platform
