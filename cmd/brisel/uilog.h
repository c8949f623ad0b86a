// The interface's log: brisel-ui.log in the per-user data folder (1 MiB, two
// older generations) and standard error, crash reports to crash.log beside
// it; standard error alone when the folder or the file cannot be had.
// Thread safety: OpenLog runs once on the main thread at start-up.
#pragma once

namespace brisel::ui {

void OpenLog(bool verbose);

}  // namespace brisel::ui
