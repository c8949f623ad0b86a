#include "internal/layout/layout.h"

#include <array>

#include "internal/base/file.h"

namespace brisel::layout {
namespace {

struct Entry {
  File file;
  std::string_view name;
  bool inEngineFolder;  // written by the engine in its data folders
};

// In the order of File.
constexpr std::array kFiles{
    Entry{File::kSettings, kSettingsName, true},
    Entry{File::kLastGoodSettings, kLastGoodSettingsName, true},
    Entry{File::kPendingChange, kPendingChangeName, true},
    Entry{File::kPauses, kPausesName, true},
    Entry{File::kDNSFallback, kDNSFallbackName, true},
    Entry{File::kAllowAlso, kAllowAlsoName, true},
    Entry{File::kDNSSnapshot, kDNSSnapshotName, true},
    Entry{File::kHostsBaseline, kHostsBaselineName, true},
    Entry{File::kPathSnapshot, kPathSnapshotName, true},
    Entry{File::kAppSnapshot, kAppSnapshotName, true},
    Entry{File::kDoHSnapshot, kDoHSnapshotName, true},
    Entry{File::kExtSnapshot, kExtSnapshotName, true},
    Entry{File::kWebFilterRoute, kWebFilterRouteName, true},
    Entry{File::kBrowserLock, kBrowserLockName, true},
    Entry{File::kLimits, kLimitsName, true},
    Entry{File::kPartnerKey, kPartnerKeyName, true},
    Entry{File::kPartnerRelease, kPartnerReleaseName, true},
    Entry{File::kPageWarnings, kPageWarningsName, true},
    Entry{File::kSiteAges, kSiteAgesName, true},
    Entry{File::kRDAPBootstrap, kRDAPBootstrapName, true},
    Entry{File::kWebFilterCACert, kWebFilterCACertName, true},
    Entry{File::kWebFilterCAKey, kWebFilterCAKeyName, true},
    Entry{File::kEngineClock, kEngineClockName, true},
    Entry{File::kStatsDatabase, kStatsDatabaseName, false},
    Entry{File::kLatestRelease, kLatestReleaseName, false},
    Entry{File::kMessages, kMessagesName, false},
    Entry{File::kServiceLog, kServiceLogName, false},
    Entry{File::kCrashLog, kCrashLogName, false},
    Entry{File::kUsageDatabase, kUsageDatabaseName, false},
    Entry{File::kWindowLog, kWindowLogName, false},
    Entry{File::kTheme, kThemeName, false},
    Entry{File::kNoticesSent, kNoticesSentName, false},
};

constexpr bool InOrder() {
  for (size_t i = 0; i < kFiles.size(); i++) {
    if (static_cast<size_t>(kFiles[i].file) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "the table follows the order of File");

}  // namespace

std::string_view Name(File file) { return kFiles[static_cast<size_t>(file)].name; }

std::string PathIn(std::string_view dir, File file) { return JoinPath(dir, Name(file)); }

std::optional<File> Recognise(std::string_view name) {
  for (const Entry& e : kFiles) {
    if (e.name == name) return e.file;
  }
  return std::nullopt;
}

std::vector<File> Files() {
  std::vector<File> out;
  for (const Entry& e : kFiles) out.push_back(e.file);
  return out;
}

std::vector<std::string_view> EngineFolderFiles() {
  std::vector<std::string_view> out;
  for (const Entry& e : kFiles) {
    if (e.inEngineFolder) out.push_back(e.name);
  }
  return out;
}

}  // namespace brisel::layout
