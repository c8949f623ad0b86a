// The table of the simulated machine's sessions and their desktops
// ("desktop/sessions.json"): {"order": [ids], "sessions": {"<id>": {"user",
// "state", "locked", "last_input_ms", "display", "bar_delay_ms", "front",
// "windows": {"<hwnd>": {"pid", "title", "bar"?}}, "keys": [[hwnd, vk,
// up]...]}}}. Internal to the platform layer and its script.
// Thread safety: safe for concurrent use (a SimStore).
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/json.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::sim {

inline constexpr const char* kSessionEnv = "BRISEL_SIM_SESSION";

SimStore& DesktopStore();
// The record of one session in the loaded table, or null.
const Json* SessionRecord(const Json& all, uint32_t id);
// Milliseconds since the Unix epoch now.
int64_t NowMs();

}  // namespace brisel::platform::sim
