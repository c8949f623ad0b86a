#include "internal/usage/store.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/testsupport/temp_dir.h"

namespace brisel::usage {
namespace {

class UsageStoreTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  Context ctx_ = Context::Background();
};

Entry App(Time hour, std::string name, int64_t millis, int64_t switches = 1) {
  Entry e;
  e.K.Hour = hour;
  e.K.Kind = "app";
  e.K.Name = std::move(name);
  e.B.Millis = millis;
  e.B.Switches = switches;
  return e;
}

TEST_F(UsageStoreTest, ReadOnlyOpenOfAMissingFileCreatesNothing) {
  const std::string path = Path("sub/usage.db");
  auto s = Store::Open(path, true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrNoDatabase));
  EXPECT_EQ(s.error().Message(), "no usage database yet: " + path);
  EXPECT_FALSE(std::filesystem::exists(Path("sub")));
}

// A folder name holding URI syntax must name that folder, not add
// parameters (an in-memory database would silently record nothing).
TEST_F(UsageStoreTest, PathsWithUriCharactersOpenTheirOwnFile) {
  for (std::string dir : {"odd?mode=memory", "x#frag", "p%41th"}) {
    SCOPED_TRACE(dir);
    const std::string path = Path(dir + "/usage.db");
    const Time h = Time::UTC(2026, 12, 14, 9);
    {
      auto w = Store::Open(path, false);
      ASSERT_TRUE(w) << w.error().Message();
      ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 1000)}));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    auto r = Store::Open(path, true);
    ASSERT_TRUE(r) << r.error().Message();
    auto apps = (*r)->Apps(ctx_, h, h);
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ((*apps)[0].millis, 1000);
    EXPECT_GT((*r)->SizeBytes(), 0);
  }
}

TEST_F(UsageStoreTest, TotalsSumHoursAndFoldedDaysWithDisplayNames) {
  const std::string path = Path("usage.db");
  auto w = Store::Open(path, false);
  ASSERT_TRUE(w);
  const Time h = Time::UTC(2026, 12, 14, 9);
  ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 1000), App(h, "chat.exe", 500, 3)}));
  ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 2000, 2), App(h + Hour * 3, "late.exe", 9)}));
  ASSERT_TRUE((*w)->SeeApps(ctx_, {{"game.exe", "Great Game", "C:\\g\\game.exe"}, {"", "skipped", ""}}, h));
  ASSERT_TRUE((*w)->SeeApps(ctx_, {{"game.exe", "", ""}}, h));  // an empty name keeps the stored one
  ASSERT_TRUE((*w)->Close());

  auto r = Store::Open(path, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->Add(ctx_, {App(h, "x.exe", 1)}));
  // from and to inside the same hour still cover that whole hour.
  auto apps = (*r)->Apps(ctx_, h + Minute * 20, h + Minute * 30);
  ASSERT_TRUE(apps);
  std::vector<AppUsage> want = {{"game.exe", "Great Game", "C:\\g\\game.exe", 3000, 3},
                                {"chat.exe", "chat.exe", "", 500, 3}};
  EXPECT_EQ(*apps, want);
  auto span = (*r)->Span(ctx_);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, h);
  EXPECT_EQ(span->second, h + Hour * 3);
}

}  // namespace
}  // namespace brisel::usage
