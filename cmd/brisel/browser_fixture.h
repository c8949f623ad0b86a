// The browser tests' shared parts: where the interface, the page scripts
// and the screenshots are, and whether Debian's chromium and Playwright are
// installed; the interface laid out beside the engine as installed, its
// methods behind its window shell in the test's own process, and settings
// of a machine already set up. Children are started with RunningUI.
// Thread safety: confined to the test's thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmd/brisel/running_ui.h"
#include "internal/base/json.h"
#include "internal/config/config.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uishell/shell.h"

namespace brisel::ui {

// The front-end's files and fonts, laid into the program at build time.
std::string_view frontendFile(std::string_view name);
std::string_view fontFile(std::string_view name);

inline const std::string kUi = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel";
inline const std::string kSvc = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc";
inline const std::string kTests = std::string(BRISEL_SOURCE_DIR) + "/frontend/test";
inline const std::string kShots = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/shots";

inline bool BrowserInstalled() {
  return access("/usr/bin/chromium", X_OK) == 0 && std::filesystem::exists(kTests + "/node_modules/playwright-core");
}

// The folder tmp/bin holding a copy of the built interface with the engine
// beside it as brisel-svc.exe, where an installed interface finds the engine
// it runs elevated. Answers the folder.
inline std::string InterfaceBesideEngine(const testsupport::TempDir& tmp) {
  const std::string bin = tmp.Path("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(kUi, bin + "/brisel");
  std::filesystem::create_symlink(kSvc, bin + "/brisel-svc.exe");
  return bin;
}

// Runs the page script frontend/test/<script> against the window at url,
// its screenshots going to kShots, with the fields of `more` beside those
// two in its argument, and gives its JSON report, or an object whose
// "error" holds what it printed when that is not one.
inline Json RunPageScript(const std::string& script, const std::string& url, Json more = Json::object()) {
  std::filesystem::create_directories(kShots);
  int status = 0;
  more["url"] = url;
  more["shots"] = kShots;
  const std::string got = dnstest::RunCommand({"node", kTests + "/" + script, CompactJSON(more)}, &status);
  auto parsed = ParseJSON(got);
  return parsed && parsed->is_object() ? *parsed : Json{{"error", got}};
}

// The interface's methods behind its window shell in this process, serving
// the front-end as the program does.
inline Result<std::unique_ptr<uishell::Shell>> InProcessShell(uishell::Methods methods) {
  uishell::Options so;
  so.methods = std::move(methods);
  so.files = [](std::string_view name) {
    std::string_view f = frontendFile(name);
    return f.empty() ? fontFile(name) : f;
  };
  return uishell::Shell::Start(std::move(so));
}

// The default settings of a machine set up already, so the window opens on
// the dashboard rather than the first-run questions.
inline config::Config ReadySettings() {
  config::Config c = config::Default();
  c.SetupAt = Time::Now();
  return c;
}

}  // namespace brisel::ui
