// Where this build looks for new versions: the maker's release-note
// addresses and download origin, the engine's copy of the note, the update
// folder in the user's temporary folder, and whether the settings in force
// hold a password; and the one clean-up of downloads an earlier run left.
// Thread safety: pure set-up; the options it gives are the Updater's. The
// clean-up runs on a thread of its own, which its caller joins.
#pragma once

#include <string_view>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/update.h"

namespace brisel::ui {

inline constexpr std::string_view kReleaseNoteURL = "https://brisel.app/latest.txt";
inline constexpr std::string_view kDownloadOrigin = "https://brisel.app";

// api outlives the options.
uiapi::UpdaterOptions UpdaterOptionsFor(const uiapi::API& api);

// How long after the window starts the downloads an earlier run left are
// removed, out of the way of the start's own work.
inline constexpr Duration kCleanDownloadsAfter = Minute * 2;

// Removes the update folder once, `after` from now, unless an install is
// under way then or ctx ends first. updater outlives the thread.
std::thread CleanDownloadsLater(const Context& ctx, uiapi::Updater& updater, Duration after = kCleanDownloadsAfter);

}  // namespace brisel::ui
