// Where the engine keeps its side files and folders (the rules are
// internal/layoutdirs', shared with the interface): the statistics
// database, the lists cache, the records of what it changed on the machine
// (DNS servers, browser policy, extensions, program and path blocks), the
// web filter's folder, the service's log and crash log and the last good
// copy of the settings. The engine and its commands find them here only, so a
// console run, an elevated command and the service agree on every path.
// With -db given, every record lives beside that file (tests and portable
// runs); a service keeps them in the machine data folder.
// Thread safety: every function is safe for concurrent use; they read the
// machine's known folders and whether files exist, and change nothing.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The statistics database: -db, else brisel.db in the machine data folder
// for a service, else the per-user default.
[[nodiscard]] Result<std::string> storePath(const RunOpts& o);

// The list cache: -cache-dir, else "lists" in the machine data folder for
// a service, else the per-user default (userListCacheDir).
[[nodiscard]] Result<std::string> cacheDir(const RunOpts& o);
// The per-user lists cache: the local application data folder, then
// "Brisel", then "lists". Error: "locating cache dir: <cause>".
[[nodiscard]] Result<std::string> userListCacheDir();

// Where dns-snapshot.json lives: beside the -db file when given; else in
// the machine data folder, or the per-user file when only that one exists.
[[nodiscard]] Result<std::string> defaultSnapshotPath(const RunOpts& o);

// Where doh-snapshot.json lives: the -doh-snapshot flag; else beside the
// -db file; else in the machine data folder (the per-user file when the
// machine folder cannot be found outside a service, or when a standard
// user's process finds no machine file).
[[nodiscard]] Result<std::string> dohSnapshotPath(const RunOpts& o);

// extension-snapshot.json beside the -db file; else beside the statistics
// database, or the machine data folder's when that one exists (outside a
// service).
[[nodiscard]] Result<std::string> extSnapshotPath(const RunOpts& o);

// app-snapshot.json beside the -db file; else the machine's record
// (winsvc::SharedRecordPath), which the service, an elevated console and
// the interface share.
[[nodiscard]] Result<std::string> appSnapshotPath(const RunOpts& o);

// path-snapshot.json beside the -db file; else the machine's record
// (winsvc::SharedRecordPath), which the service, an elevated console and
// the interface share.
[[nodiscard]] Result<std::string> pathSnapshotPath(const RunOpts& o);

// The folder of the authority, the route record, the page warnings and the
// site-age caches: the folder of -db when given, else the machine data folder.
[[nodiscard]] Result<std::string> webFilterDir(const RunOpts& o);
// In the web filter's folder: the record of the proxy settings it took
// over, and the page warnings a person dismissed ("page-warnings.json").
std::string routePath(const std::string& web_filter_dir);
std::string pageWarningsPath(const std::string& web_filter_dir);

// A service's log, "brisel.log" in the machine data folder, and its crash
// reports, "crash.log" beside it. The interface and users read both by
// these names.
[[nodiscard]] Result<std::string> serviceLogPath();
[[nodiscard]] Result<std::string> crashLogPath();

// The last good copy of the settings: "settings.last-good.json" in the
// settings file's folder.
std::string LastGoodPath(const std::string& settings_path);

}  // namespace brisel::svc
