// The interface program's start, in order: flags; the blocked-launch
// explainer; the log; the single instance; the bound record and the window
// shell; then wait until the program is asked to quit (SIGINT or SIGTERM
// here, the tray's "Quit Brisel" later).
// Thread safety: Run is called once, on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::ui {

// The program's exit code: 0, 1 (start failed) or 2 (bad flags).
int Run(const std::vector<std::string>& args);

// What the terminal is told when the machine at root (the simulated
// machine's folder) has no engine installed: which machine was opened,
// and how to open the one the run set up.
std::string NoEngineNote(std::string_view root);

}  // namespace brisel::ui
