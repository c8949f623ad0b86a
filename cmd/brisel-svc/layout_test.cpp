#include "cmd/brisel-svc/layout.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/sim_testing.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

TEST(Paths, FlagsFirst) {
  platform::ScopedMachine m;
  RunOpts o = DefaultOptions();
  o.dbPath = "/x/brisel.db";
  o.cacheDir = "/x/lists";
  EXPECT_EQ(*storePath(o), "/x/brisel.db");
  EXPECT_EQ(*cacheDir(o), "/x/lists");
  o.dbPath.clear();
  o.cacheDir.clear();
  auto db = storePath(o);
  ASSERT_TRUE(db);
  EXPECT_TRUE(HasSuffix(*db, "/AppData/Roaming/Brisel/brisel.db")) << *db;
  auto lists = cacheDir(o);
  ASSERT_TRUE(lists);
  EXPECT_TRUE(HasSuffix(*lists, "/AppData/Local/Brisel/lists")) << *lists;
}

TEST(UserListCacheDir, UnderTheUsersLocalAppData) {
  platform::ScopedMachine machine;
  auto d = userListCacheDir();
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->rfind(machine.Root(), 0), 0u) << *d;
  EXPECT_TRUE(d->ends_with("/Local/Brisel/lists")) << *d;
}

// Users, the interface and earlier runs open these files by name, so the
// names never change.
TEST(Paths, SideFilesKeepTheirNames) {
  platform::ScopedMachine machine;
  auto data = winsvc::MachineDataDir();
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(serviceLogPath().value_or(""), JoinPath(*data, "brisel.log"));
  EXPECT_EQ(crashLogPath().value_or(""), JoinPath(*data, "crash.log"));
  EXPECT_EQ(LastGoodPath("/x/y/settings.json"), "/x/y/settings.last-good.json");
  EXPECT_EQ(routePath("/w"), "/w/web-filter-route.json");
  EXPECT_EQ(pageWarningsPath("/w"), "/w/page-warnings.json");
}

}  // namespace
}  // namespace brisel::svc
