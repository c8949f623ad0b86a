// Finding, reading, repairing and writing the settings file "settings.json".
// The file is the contract between the engine and the interface: every
// writer replaces it whole (a flushed temporary renamed over it), so a
// reader sees the old or the new file, never a mixture. Load reads over the
// defaults, repairs what older files hold and validates; Save validates,
// writes atomically and keeps an administrator-only access list in place.
// Thread safety: no state is kept between calls; safe for concurrent use
// (concurrent writers of one path each use a temporary of their own). Save
// alone takes no lock: writers go through the transaction (edit.h), which reads and writes
// under the settings lock so that no rename erases another's change.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config {

// Returned by Load, with the default record, when the file does not exist.
// Compare with Is(err, ErrNoSettingsFile).
inline constexpr ErrorKind ErrNoSettingsFile{"no settings file"};

// The machine-wide settings file: the machine data folder (ProgramData
// joined with Brisel) joined with "settings.json". Fails only when that
// folder cannot be found, with its error unchanged.
[[nodiscard]] Result<std::string> DefaultPath();

// The current account's settings file: the roaming application-data folder
// joined with "Brisel" and "settings.json". Error: "locating config dir:
// <cause>".
[[nodiscard]] Result<std::string> UserPath();

// Reads the settings file at path into *out:
//   - missing: *out = Default() and an error of kind ErrNoSettingsFile;
//   - unreadable: "reading settings {:?}: <cause>";
//   - not decodable (JSON, types, durations, times; a UTF-8 byte-order mark
//     is skipped): "parsing settings {:?}: <cause>";
//   - invalid after repair: "settings {:?} are invalid: <cause>".
// On success the record has been read over Default() and repaired (legacy
// schedules migrated to plans, run-out timed allows dropped, block-mode
// aliases resolved, app rules written with a full path split into path and
// exe). Every other failure leaves the zero record Config{} in *out.
[[nodiscard]] Status Load(const std::string& path, Config* out);

// The same, with the moment that decides which timed allows have run out.
[[nodiscard]] Status LoadAt(const std::string& path, Time now, Config* out);

// The kind of Save's error when the new settings are in place and only their
// access list could not be restored (or the old one could not be read to
// tell whether it needed restoring), so the file may be open to every user.
// Callers log it as a warning and treat the save as done.
inline constexpr ErrorKind ErrSavedUnprotected{
    "settings were saved but their permissions could not be restored"};

// Writes the record to path atomically (base::WriteFileAtomic, keeping the
// permission bits of the file it replaces), JSON indented by two spaces with
// one final new line, <, > and & escaped inside strings. An existing file
// that administrators protected (Users may not write it and it does not
// inherit) gets its protective access list back after the rename. Errors,
// each wrapping its cause, with nothing written:
//   "refusing to save invalid settings: <cause>", "creating settings directory:
//   <cause>", "encoding settings: <cause>", "creating \"<path>.tmp.*\":
//   <cause>" (the temporary), "writing settings: <cause>", "syncing settings:
//   <cause>", "closing settings: <cause>", "renaming settings: <cause>" (old
//   file untouched, temporary removed);
// and, of kind ErrSavedUnprotected with the new file in place:
//   "settings were saved but their permissions could not be restored, so
//   any user can now edit {:?}; re-run ... elevated: <cause>", or
//   "settings were saved but their permissions could not be checked, ...:
//   <cause>" when the old file's access list could not be read.
// Those carry the cause's Windows code (platform::IsWinError). A process
// without the rights to replace the file (platform::CheckReplaceAccess)
// gets "writing settings: <cause>" with code 5 before anything is written.
[[nodiscard]] Status Save(const std::string& path, const Config& c);

// The settings text Save writes for the record (no validation).
[[nodiscard]] Result<std::string> Encode(const Config& c);
// Whether two records are written alike: equal, with every time held in
// the same zone too (the records' equality weighs a time's instant alone,
// so a time rewritten in another zone compares equal).
bool WrittenAlike(const Config& a, const Config& b);

// The repair step of Load, in place, with the current time given.
void repair(Config* c, Time now);

}  // namespace brisel::config
