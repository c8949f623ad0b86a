// Protecting the engine's own files. A held-back settings change is trusted
// only because ordinary users cannot plant one in the data folder, and the
// settings file is the contract between the interface and the engine; so at
// start the engine checks, and with administrator rights repairs, the
// folder of the settings file and the file itself. The statistics database
// and its two journal files follow `statistics.private`: private to
// administrators, or readable by any user.
// Every operation only logs: none fails or stops the engine.
// Thread safety: stateless; protectDataDir and protectSettings run during
// start-up, applyLogPrivacy at start and under the apply lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/guard/reclaim.h"

namespace brisel::engineloop {

// The names of the files the engine keeps in its folders (beside the
// settings file, the database and in the web-filter folder), the settings
// file's own name first. Nothing else there is the engine's.
std::vector<std::string> ownedFileNames(const std::string& settings_path);

// Reclaims the folder of the settings file. The machine data folder is
// Brisel's alone, so its whole tree is taken back; any other folder (a
// settings file a person keeps elsewhere) only as far as the folder itself
// and the engine's own files in it, since the rest there is not Brisel's.
[[nodiscard]] guard::Reclaimed reclaimDataDir(const std::string& settings_path);

// Inspects the folder of the settings file; elevated, reclaims it
// (reclaimDataDir), calls `reclaimed` when given (a log file a planted link
// kept shut can open then, and record what follows) and logs each repair;
// otherwise warns when ordinary users may write into it.
void protectDataDir(const std::string& settings_path, bool elevated,
                    const std::function<void()>& reclaimed = nullptr);

// Removes, from each folder, the temporaries of the engine's own files that
// a kill left before their rename (one may be a copy of a private key),
// logging each.
void removeStaleTemporaries(const std::vector<std::string>& folders, const std::vector<std::string>& names);

// Gives a settings file that ordinary users may write the protective list
// (elevated) or warns that it cannot (not elevated). A file users cannot
// write is left alone.
void protectSettings(const std::string& settings_path, bool elevated);

// config::Save for the engine's own writes of a settings file: a file saved
// but left unprotected is logged as a warning and counts as saved; any
// other failure is returned.
[[nodiscard]] Status saveSettings(const std::string& path, const config::Config& c);
// The engine's own edit of the settings file, from base (the record it
// read) to target, laid over the record stored now under the settings lock
// (config::MergeEdit): a change another process saved since base stays.
// The record written is returned; failures as saveSettings'.
[[nodiscard]] Result<config::Config> saveSettingsOver(const std::string& path, const config::Config& base,
                                                      const config::Config& target);

// Brings the database at db_path and its "-wal" and "-shm" files, and the
// tallies' file beside it with its own, in line with want_private. Nothing changes unless every existing file's list can
// be read; without administrator rights it only warns.
void applyLogPrivacy(const std::string& db_path, bool want_private, bool elevated);

}  // namespace brisel::engineloop
