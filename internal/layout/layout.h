// The side files of Brisel, each named once: the statistics database, the
// records of what the engine changed on the machine, the notes it keeps, the
// signed feeds' copies, the logs. Both programs and the engine's commands
// build these names here and recognise them here (as LevelDB's filename.h
// does for a database's files); which folder holds a file is the caller's
// rule. The names never change: people, the interface and earlier runs open
// the files by them.
// Thread safety: constant tables and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::layout {

enum class File {
  kSettings,          // the settings
  kLastGoodSettings,  // the last settings the engine ran with, beside settings.json
  kPendingChange,     // a weakening change held back by the unblock delay
  kPauses,            // pauses and hard moments
  kDNSFallback,       // the note of resolvers fallen back from
  kAllowAlso,         // sites allowed alongside an allowed one
  kDNSSnapshot,       // adapters' DNS servers before the take-over
  kHostsBaseline,     // the hosts file as first seen
  kPathSnapshot,      // folder and file blocks placed
  kAppSnapshot,       // program blocks placed
  kDoHSnapshot,       // browser policy values before the DoH policy
  kExtSnapshot,       // extension policy values before the forcelist
  kWebFilterRoute,    // accounts' proxy settings before routing
  kBrowserLock,       // the browser lock's journal
  kLimits,            // the day's time-limit ledger
  kPartnerKey,        // the accountability partner's key
  kPartnerRelease,    // a release the partner granted
  kPageWarnings,      // show-anyway passes of the page warnings
  kSiteAges,          // registration dates looked up over RDAP
  kRDAPBootstrap,     // the RDAP servers' table
  kWebFilterCACert,   // the web filter's authority: certificate
  kWebFilterCAKey,    //   and key
  kEngineClock,       // the engine's clock at its last look
  kStatsDatabase,     // the statistics database
  kLatestRelease,     // the signed release note, in the lists cache
  kMessages,          // the signed messages feed, in the lists cache
  kServiceLog,        // the service's log
  kCrashLog,          // the service's crash reports (the window's, in its own folder)
  kUsageDatabase,     // the interface's record of programs' use
  kWindowLog,         // the interface's log
  kTheme,             // the theme a person chose for the window
  kNoticesSent,       // the notices the interface has shown
};

inline constexpr std::string_view kSettingsName = "settings.json";
inline constexpr std::string_view kLastGoodSettingsName = "settings.last-good.json";
inline constexpr std::string_view kPendingChangeName = "pending-change.json";
inline constexpr std::string_view kPausesName = "pauses.json";
inline constexpr std::string_view kDNSFallbackName = "dns-fallback.json";
inline constexpr std::string_view kAllowAlsoName = "allow-also.json";
inline constexpr std::string_view kDNSSnapshotName = "dns-snapshot.json";
inline constexpr std::string_view kHostsBaselineName = "hosts-baseline.json";
inline constexpr std::string_view kPathSnapshotName = "path-snapshot.json";
inline constexpr std::string_view kAppSnapshotName = "app-snapshot.json";
inline constexpr std::string_view kDoHSnapshotName = "doh-snapshot.json";
inline constexpr std::string_view kExtSnapshotName = "extension-snapshot.json";
inline constexpr std::string_view kWebFilterRouteName = "web-filter-route.json";
inline constexpr std::string_view kBrowserLockName = "browser-lock.json";
inline constexpr std::string_view kLimitsName = "limits.json";
inline constexpr std::string_view kPartnerKeyName = "partner-key.json";
inline constexpr std::string_view kPartnerReleaseName = "partner-release.json";
inline constexpr std::string_view kPageWarningsName = "page-warnings.json";
inline constexpr std::string_view kSiteAgesName = "site-ages.json";
inline constexpr std::string_view kEngineClockName = "engine-clock.json";
inline constexpr std::string_view kRDAPBootstrapName = "rdap-bootstrap.json";
inline constexpr std::string_view kWebFilterCACertName = "web-filter-ca.crt";
inline constexpr std::string_view kWebFilterCAKeyName = "web-filter-ca.key";
inline constexpr std::string_view kStatsDatabaseName = "brisel.db";
// Appended to the statistics database's path: the file of the screens'
// running tallies beside it, with the same access as the database.
inline constexpr std::string_view kStatsTalliesSuffix = "-tallies";
inline constexpr std::string_view kLatestReleaseName = "latest.txt";
inline constexpr std::string_view kMessagesName = "messages.txt";
inline constexpr std::string_view kServiceLogName = "brisel.log";
inline constexpr std::string_view kCrashLogName = "crash.log";
inline constexpr std::string_view kUsageDatabaseName = "usage.db";
inline constexpr std::string_view kWindowLogName = "brisel-ui.log";
inline constexpr std::string_view kThemeName = "theme.txt";
inline constexpr std::string_view kNoticesSentName = "notices-sent.txt";

// The file's name.
std::string_view Name(File file);
// The file's path in dir.
std::string PathIn(std::string_view dir, File file);
// Which side file a base name is, if any (exact, case and all).
std::optional<File> Recognise(std::string_view name);
// Every file, in the order of File.
std::vector<File> Files();
// The names of every file the engine writes in its data folders (the
// settings and the records, but not the statistics database, the feeds'
// copies in the lists cache, the logs or the interface's own files): the folder's protection and the sweep of temporaries an
// interrupted write left take them from here.
std::vector<std::string_view> EngineFolderFiles();

}  // namespace brisel::layout
