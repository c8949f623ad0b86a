// The simulation's registry hives (internal to the platform package): where
// each hive lives, the typed tree kept in its file, and the descriptor a key
// has. A hive file is one JSON document (see docs/formats.md):
//   {"sid": <owner account, user hives only>, "root": <node>}
//   node: {"sd": <SDDL, optional>, "values": {<name>: {"type", "data"}},
//          "keys": {<name>: <node>}}
// Thread safety: pure functions over loaded documents; the stores are safe
// for concurrent use, also across processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/registry.h"
#include "internal/platform/security.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::sim {

// HKEY_LOCAL_MACHINE's hive: "registry/HKLM.json".
inline constexpr std::string_view kMachineHive = "registry/HKLM.json";

// The hives mounted under HKEY_USERS: {"hives": {<name>: {"file", "sid",
// "user"}}}; "user" marks a signed-in account's own hive.
const SimStore& MountStore();

// One mounted hive: its store path (relative to the root or absolute) and
// the account that owns it (empty for HKLM).
struct Mount {
  std::string name;
  std::string file;
  std::string sid;
  bool user = false;
};
// Every mount, the current account's own hive first (always mounted).
[[nodiscard]] Result<std::vector<Mount>> Mounts();
// The current account's hive (HKEY_CURRENT_USER).
[[nodiscard]] Result<Mount> CurrentUserMount();

// The parts of a key path, "\"-separated; empty parts dropped.
std::vector<std::string> KeyParts(std::string_view path);
std::string JoinKey(const std::vector<std::string>& parts, size_t count);

// The member of an object whose name equals `name` without regard to case.
Json* FindMember(Json& object, std::string_view name);
const Json* FindMember(const Json& object, std::string_view name);
// The node at the path below the hive's root, or null.
Json* FindNode(Json& hive, const std::vector<std::string>& parts);
const Json* FindNode(const Json& hive, const std::vector<std::string>& parts);
// An empty node.
Json NewNode();

// The descriptor in force at a key: the nearest "sd" on the path from the
// root, else the hive's default (HKLM: administrators and SYSTEM write,
// users read; a user hive: its account too may write, except below
// Software\Policies, which only administrators may change).
[[nodiscard]] Result<SecurityDescriptor> KeyDescriptor(const Json& hive, const Mount& mount,
                                                       const std::vector<std::string>& parts);

// Values to and from their stored form.
Json ValueToJson(const RegValue& v);
[[nodiscard]] Result<RegValue> ValueFromJson(const Json& j);

}  // namespace brisel::platform::sim

namespace brisel::platform {
// What the simulation keeps in a RegKey (a friend of it).
struct RegKeyAccess {
  static RegKey Make(const sim::Mount& m, std::string path, std::string name, uint32_t granted);
  static sim::Mount MountOf(const RegKey& k);
  static const std::string& Path(const RegKey& k);
  static uint32_t Granted(const RegKey& k);
  static bool IsUsersRoot(const RegKey& k);
};
}  // namespace brisel::platform
