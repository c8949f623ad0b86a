// The five protection layers as this machine has them, for the protection
// screen and the dashboard: file permissions, the password (or partner),
// the unblock delay, uninstall protection and the browser policy lockdown,
// each with whether it is in place and where the screen's link leads. It
// reads the file permissions, the service's access list and the browser
// policy locations, and changes nothing.
// Thread safety: safe for concurrent use (reads only).
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/config.h"
#include "internal/dohtable/dohtable.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct Layer {
  std::string Name;     // "name"
  std::string Detail;   // "detail"
  bool InPlace = false; // "inPlace"
  std::string Go;       // "go": left out when empty
};
void to_json(Json& j, const Layer& l);

struct ProtectionInfo {
  std::vector<Layer> Layers;  // "layers": always five, in order
  std::string UnblockDelay;   // "unblockDelay": "24h0m0s", "0s"
  bool Elevated = false;      // "elevated"
};
void to_json(Json& j, const ProtectionInfo& p);

// The layers of the settings c (the caller's record) at the API's settings
// path and now. Never fails: a failed inspection is "not in place".
ProtectionInfo GetProtection(const API& api, const config::Config& c);

// What the password layer says for a protection section.
std::string passwordDetail(const config::Protection& p);
// Whether some choice of o is on and every policy location for it is
// locked down.
bool browserPolicyInForce(const dohtable::Options& o);
// What the browser policy layer says for the settings.
std::string browserPolicyDetail(const config::Config& c);

}  // namespace brisel::uiapi
