#include "internal/layout/layout.h"

#include <set>

#include <gtest/gtest.h>

namespace brisel::layout {
namespace {

// People, the interface and earlier runs open these files by name, so the
// names never change; each is recognised as what it names.
TEST(Layout, NamesAreFixedAndRecognised) {
  struct Case {
    File file;
    std::string_view name;
  };
  const Case cases[] = {
      {File::kSettings, "settings.json"},
      {File::kLastGoodSettings, "settings.last-good.json"}, {File::kPendingChange, "pending-change.json"},
      {File::kPauses, "pauses.json"},                       {File::kDNSFallback, "dns-fallback.json"},
      {File::kAllowAlso, "allow-also.json"},                {File::kDNSSnapshot, "dns-snapshot.json"},
      {File::kHostsBaseline, "hosts-baseline.json"},        {File::kPathSnapshot, "path-snapshot.json"},
      {File::kAppSnapshot, "app-snapshot.json"},            {File::kDoHSnapshot, "doh-snapshot.json"},
      {File::kExtSnapshot, "extension-snapshot.json"},      {File::kWebFilterRoute, "web-filter-route.json"},
      {File::kBrowserLock, "browser-lock.json"},            {File::kLimits, "limits.json"},
      {File::kPartnerKey, "partner-key.json"},              {File::kPartnerRelease, "partner-release.json"},
      {File::kPageWarnings, "page-warnings.json"},          {File::kSiteAges, "site-ages.json"},
      {File::kRDAPBootstrap, "rdap-bootstrap.json"},        {File::kWebFilterCACert, "web-filter-ca.crt"},
      {File::kWebFilterCAKey, "web-filter-ca.key"},         {File::kEngineClock, "engine-clock.json"},
      {File::kStatsDatabase, "brisel.db"},
      {File::kLatestRelease, "latest.txt"},                 {File::kMessages, "messages.txt"},
      {File::kServiceLog, "brisel.log"},                    {File::kCrashLog, "crash.log"},
      {File::kUsageDatabase, "usage.db"},                   {File::kWindowLog, "brisel-ui.log"},
      {File::kTheme, "theme.txt"},                          {File::kNoticesSent, "notices-sent.txt"},
  };
  EXPECT_EQ(std::size(cases), Files().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Name(c.file), c.name);
    EXPECT_EQ(Recognise(c.name), c.file);
    EXPECT_EQ(PathIn("/d", c.file), "/d/" + std::string(c.name));
  }
  for (std::string_view other : {"Settings.json", "Brisel.db", "limits.json.tmp.1a2b", "", "limits"}) {
    EXPECT_FALSE(Recognise(other)) << other;
  }
}

// The engine's folders hold the records, never the database, the feeds'
// copies or the logs, which live elsewhere or are kept by other rules.
TEST(Layout, EngineFolderFilesAreTheRecords) {
  auto names = EngineFolderFiles();
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_EQ(names.size(), 23u);
  EXPECT_TRUE(unique.contains("settings.json"));
  EXPECT_TRUE(unique.contains("web-filter-route.json"));
  EXPECT_TRUE(unique.contains("settings.last-good.json"));
  for (std::string_view elsewhere : {"brisel.db", "latest.txt", "messages.txt", "brisel.log", "crash.log", "usage.db",
                                     "brisel-ui.log", "theme.txt", "notices-sent.txt"}) {
    EXPECT_FALSE(unique.contains(elsewhere)) << elsewhere;
  }
}

// Every file the table knows is found again by its name, and no two files
// share one, so a name read from a folder means exactly one file.
TEST(Layout, EveryNameIsItsFileAlone) {
  std::set<std::string_view> names;
  for (File f : Files()) {
    SCOPED_TRACE(Name(f));
    EXPECT_FALSE(Name(f).empty());
    EXPECT_EQ(Recognise(Name(f)), f);
    EXPECT_TRUE(names.insert(Name(f)).second) << "shared name";
  }
}

}  // namespace
}  // namespace brisel::layout
