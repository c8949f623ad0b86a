// The browser tests' shared parts: where the interface, the page scripts
// and the screenshots are, and whether Debian's chromium and Playwright are
// installed. Children are started with RunningUI.
// Thread safety: confined to the test's thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmd/brisel/running_ui.h"

namespace brisel::ui {

inline const std::string kUi = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel";
inline const std::string kTests = std::string(BRISEL_SOURCE_DIR) + "/frontend/test";
inline const std::string kShots = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/shots";

inline bool BrowserInstalled() {
  return access("/usr/bin/chromium", X_OK) == 0 && std::filesystem::exists(kTests + "/node_modules/playwright-core");
}

}  // namespace brisel::ui
