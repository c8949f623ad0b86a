// Where this build looks for new versions: the maker's release-note
// addresses and download origin, the engine's copy of the note, the update
// folder in the user's temporary folder, and whether the settings in force
// hold a password.
// Thread safety: pure set-up; the options it gives are the Updater's.
#pragma once

#include <string_view>

#include "internal/uiapi/api.h"
#include "internal/uiapi/update.h"

namespace brisel::ui {

inline constexpr std::string_view kReleaseNoteURL = "https://brisel.app/latest.txt";
inline constexpr std::string_view kDownloadOrigin = "https://brisel.app";

// api outlives the options.
uiapi::UpdaterOptions UpdaterOptionsFor(const uiapi::API& api);

}  // namespace brisel::ui
