// Which folder holds each side file, for every kind of run: the service
// keeps its files in the machine data folder (C:\ProgramData\Brisel); a
// console run by a person keeps the statistics database and the snapshots
// in the roaming "Brisel" folder and the lists in the local one, and
// shares the machine's records when they exist; a run told of a database
// (-db) keeps every record beside it. The interface finds the engine's
// files by the same rules, so both programs agree on every path. The names
// are internal/layout's; the paths never change, for people, the interface
// and earlier runs open the files by them.
// Thread safety: every function is safe for concurrent use; they read the
// machine's known folders and whether files exist, and change nothing.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/layout/layout.h"

namespace brisel::layoutdirs {

// This person's folder: "Brisel" under the roaming application data, with
// the settings, statistics database and snapshots of a console run.
// Error: "locating config dir: <cause>".
[[nodiscard]] Result<std::string> UserDir();
// A file of this person's folder.
[[nodiscard]] Result<std::string> UserPath(layout::File file);

// The settings file: the machine's when a service runs here (or is
// installed, as the interface asks), when this process is elevated or when
// the machine's file exists; else this person's.
[[nodiscard]] Result<std::string> SettingsPath(bool service_here, bool elevated);

// What a run of the engine was told and who runs it.
struct Run {
  std::string db = {};          // -db: every record beside this file
  std::string cacheDir = {};    // -cache-dir
  std::string dohSnapshot = {};  // -doh-snapshot
  bool service = false;          // runs as the service
  bool elevated = false;         // runs with administrator rights
};

// The statistics database: -db, else brisel.db in the machine data folder
// for a service, else this person's.
[[nodiscard]] Result<std::string> StorePath(const Run& r);
// The lists cache: -cache-dir, else "lists" in the machine data folder for
// a service, else this person's (winsvc::UserListCacheDir).
[[nodiscard]] Result<std::string> CacheDir(const Run& r);
// dns-snapshot.json: beside -db; else the machine's, or this person's when
// only that one exists (or the machine folder is unknown).
[[nodiscard]] Result<std::string> DNSSnapshotPath(const Run& r);
// doh-snapshot.json: -doh-snapshot; else beside -db; else the machine's,
// but this person's when the machine folder is unknown outside a service,
// or when a standard user's process finds no machine file.
[[nodiscard]] Result<std::string> DoHSnapshotPath(const Run& r);
// extension-snapshot.json: beside -db; else beside the statistics
// database, or the machine's when that one exists (outside a service).
[[nodiscard]] Result<std::string> ExtSnapshotPath(const Run& r);
// app-snapshot.json and path-snapshot.json: beside -db; else the machine's
// record (winsvc::SharedRecordPath) the service, an elevated console and
// the interface share.
[[nodiscard]] Result<std::string> SharedRecord(const Run& r, layout::File file);
// The web filter's folder (its authority, route record, page warnings and
// site-age caches): the folder of -db, else the machine data folder.
[[nodiscard]] Result<std::string> WebFilterDir(const Run& r);

// A file of the machine data folder (the service's log and crash reports).
[[nodiscard]] Result<std::string> MachinePath(layout::File file);
// A file beside another (the last good settings beside the settings).
std::string Beside(const std::string& path, layout::File file);

// The interface's view of the engine's files. The statistics database: the
// one it was told of; else the machine's when it exists; else this
// person's.
[[nodiscard]] Result<std::string> ReaderStorePath(const std::string& chosen_db);
// A record of the engine's: beside the database it was told of; else the
// machine's, or this person's while only that one exists.
std::string ReaderRecordPath(const std::string& chosen_db, layout::File file);
// The engine's lists cache: the machine's "lists" folder when it exists,
// else this person's; empty when neither can be located.
std::string ReaderListsDir();

}  // namespace brisel::layoutdirs
