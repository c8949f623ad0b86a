#include "internal/layoutdirs/layoutdirs.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

namespace brisel::layoutdirs {
namespace {

using layout::File;

// A rule under test: the path it gives for a run.
using Rule = std::function<Result<std::string>(const Run&)>;

Rule shared(File f) {
  return [f](const Run& r) { return SharedRecord(r, f); };
}
Rule reader(File f) {
  return [f](const Run& r) -> Result<std::string> { return ReaderRecordPath(r.db, f); };
}
Rule readerStore() {
  return [](const Run& r) { return ReaderStorePath(r.db); };
}
Rule settings() {
  return [](const Run& r) { return SettingsPath(r.service, r.elevated); };
}

const Run kService{.service = true};
const Run kConsole{};
const Run kElevated{.elevated = true};
const Run kBeside{.db = "/x/brisel.db"};

struct Case {
  const char* what;
  Rule rule;
  layoutdirs::Run run;
  std::vector<std::string> existing;  // files there before, "$M/..." or "$U/..."
  std::string want;                   // "$M" the machine folder, "$U" this person's, "$L" the lists cache
};

// Every kind of run finds each file where earlier runs, the service and the
// interface keep it: the machine folder for a service, this person's
// folders for a console run, beside -db when given, and the machine's
// records shared when they exist.
TEST(LayoutDirs, EachRunFindsItsFiles) {
  const Case cases[] = {
      {"database of a service", StorePath, kService, {}, "$M/brisel.db"},
      {"database of a console run", StorePath, kConsole, {}, "$U/brisel.db"},
      {"database named", StorePath, kBeside, {}, "/x/brisel.db"},
      {"lists of a service", CacheDir, kService, {}, "$M/lists"},
      {"lists of a console run", CacheDir, kConsole, {}, "$L"},
      {"lists named", CacheDir, layoutdirs::Run{.cacheDir = "/c"}, {}, "/c"},
      {"DNS record, none yet", DNSSnapshotPath, kConsole, {}, "$M/dns-snapshot.json"},
      {"DNS record, a console's own", DNSSnapshotPath, kConsole, {"$U/dns-snapshot.json"}, "$U/dns-snapshot.json"},
      {"DNS record, both", DNSSnapshotPath, kConsole, {"$U/dns-snapshot.json", "$M/dns-snapshot.json"},
       "$M/dns-snapshot.json"},
      {"DNS record beside -db", DNSSnapshotPath, kBeside, {}, "/x/dns-snapshot.json"},
      {"browser record of a service", DoHSnapshotPath, kService, {}, "$M/doh-snapshot.json"},
      {"browser record, elevated console", DoHSnapshotPath, kElevated, {}, "$M/doh-snapshot.json"},
      {"browser record, standard console", DoHSnapshotPath, kConsole, {}, "$U/doh-snapshot.json"},
      {"browser record, the machine's there", DoHSnapshotPath, kConsole, {"$M/doh-snapshot.json"},
       "$M/doh-snapshot.json"},
      {"browser record named", DoHSnapshotPath, layoutdirs::Run{.db = "/x/brisel.db", .dohSnapshot = "/d/p.json"}, {}, "/d/p.json"},
      {"browser record beside -db", DoHSnapshotPath, kBeside, {}, "/x/doh-snapshot.json"},
      {"extension record of a service", ExtSnapshotPath, kService, {}, "$M/extension-snapshot.json"},
      {"extension record of a console run", ExtSnapshotPath, kConsole, {}, "$U/extension-snapshot.json"},
      {"extension record, the machine's there", ExtSnapshotPath, kConsole, {"$M/extension-snapshot.json"},
       "$M/extension-snapshot.json"},
      {"extension record beside -db", ExtSnapshotPath, kBeside, {}, "/x/extension-snapshot.json"},
      {"program record, none yet", shared(File::kAppSnapshot), kConsole, {}, "$M/app-snapshot.json"},
      {"program record, a console's own", shared(File::kAppSnapshot), kConsole, {"$U/app-snapshot.json"},
       "$U/app-snapshot.json"},
      {"path record of a service", shared(File::kPathSnapshot), kService, {"$U/path-snapshot.json"},
       "$M/path-snapshot.json"},
      {"path record beside -db", shared(File::kPathSnapshot), kBeside, {}, "/x/path-snapshot.json"},
      {"web filter of a service", WebFilterDir, kService, {}, "$M"},
      {"web filter beside -db", WebFilterDir, kBeside, {}, "/x"},
      {"settings of a service", settings(), kService, {}, "$M/settings.json"},
      {"settings, elevated console", settings(), kElevated, {}, "$M/settings.json"},
      {"settings, standard console", settings(), kConsole, {}, "$U/settings.json"},
      {"settings, the machine's there", settings(), kConsole, {"$M/settings.json"}, "$M/settings.json"},
      {"interface's database, none yet", readerStore(), kConsole, {},
       "$U/brisel.db"},
      {"interface's database, the service's", readerStore(), kConsole,
       {"$M/brisel.db"}, "$M/brisel.db"},
      {"interface's database named", readerStore(), kBeside, {},
       "/x/brisel.db"},
      {"interface's record, none yet", reader(File::kBrowserLock), kConsole, {}, "$M/browser-lock.json"},
      {"interface's record, a console's", reader(File::kBrowserLock), kConsole, {"$U/browser-lock.json"},
       "$U/browser-lock.json"},
      {"interface's record beside its database", reader(File::kBrowserLock), kBeside, {}, "/x/browser-lock.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedMachine machine;
    const std::string m = machine.Root() + "/ProgramData/Brisel";
    const std::string u = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData).value() + "/Brisel";
    const std::string l = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData).value() + "/Brisel/lists";
    auto expand = [&](std::string s) { return ReplaceAll(ReplaceAll(ReplaceAll(s, "$M", m), "$U", u), "$L", l); };
    for (const std::string& e : c.existing) {
      const std::string path = expand(e);
      ASSERT_TRUE(MakeDirs(DirName(path)));
      ASSERT_TRUE(WriteFileAtomic(path, "{}"));
    }
    auto got = c.rule(c.run);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, expand(c.want));
  }
}

// The interface lists the engine's feed copies from the machine's lists
// folder only once the service made it.
TEST(LayoutDirs, ReaderListsFollowTheService) {
  platform::ScopedMachine machine;
  const std::string l = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData).value() + "/Brisel/lists";
  EXPECT_EQ(ReaderListsDir(), l);
  const std::string m = machine.Root() + "/ProgramData/Brisel/lists";
  ASSERT_TRUE(MakeDirs(m));
  EXPECT_EQ(ReaderListsDir(), m);
}

}  // namespace
}  // namespace brisel::layoutdirs
