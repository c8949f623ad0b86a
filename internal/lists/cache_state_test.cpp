// The lists cache as the interface reads it: missing folder, records
// without fetched_at, custom lists, the stale cut-off and the security
// lists' seven days without change.
#include "internal/lists/cache_state.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/lists/cache_meta.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::lists {
namespace {

std::string SecurityListID() {
  for (const Source& s : DNSLists()) {
    if (s.GroupID == kSecurityGroup) return s.ID;
  }
  return "";
}

class CacheStateTest : public testsupport::TempDirTest {
 protected:
  void Put(const std::string& id, Time fetched, Time changed = Time()) {
    Meta m;
    m.FetchedAt = fetched;
    m.ChangedAt = changed;
    m.Normalizer = kNormalizerVersion;
    ASSERT_TRUE(WriteFileAtomic(Path(id + ".meta.json"), encodeMeta(m).value()));
  }
  const Time now_ = Time::Now();
};

TEST_F(CacheStateTest, MissingFolder) {
  auto s = ReadCacheStateAt(Path("none"), Hour, nullptr, now_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Dir, Path("none"));
  EXPECT_EQ(s->Lists, 0);
  EXPECT_TRUE(s->Oldest.IsZero());
  EXPECT_EQ(s->Age(now_), Duration(0));
}

TEST_F(CacheStateTest, CountsAndCutOff) {
  const std::string security = SecurityListID();
  ASSERT_FALSE(security.empty());
  Put("my-custom", now_.Add(-Hour * 30));            // custom: counted, stale, never security
  Put(security, now_.Add(-Hour), now_.Add(-Hour * 24 * 7));  // exactly 7 days unchanged: not yet
  ASSERT_TRUE(WriteFileAtomic(Path("no-time.meta.json"), "{\"url\": \"x\"}"));  // no fetched_at
  ASSERT_TRUE(WriteFileAtomic(Path("broken.meta.json"), "{"));
  auto s = ReadCacheStateAt(dir_, Duration(0), nullptr, now_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Lists, 2);
  EXPECT_EQ(s->Stale, 1) << "the cut-off is 24 h when no age limit is given";
  EXPECT_EQ(s->Security, 1);
  EXPECT_EQ(s->SecurityDated, 1);
  EXPECT_TRUE(s->Unchanged.empty());
  EXPECT_EQ(s->Oldest, now_.Add(-Hour * 30));
  EXPECT_EQ(s->Newest, now_.Add(-Hour));
  EXPECT_EQ(s->LastChange, now_.Add(-Hour * 24 * 7));
  EXPECT_EQ(s->Age(now_), Hour * 30);

  Put(security, now_.Add(-Hour), now_.Add(-(Hour * 24 * 7 + Second)));
  s = ReadCacheStateAt(dir_, Hour * 48, nullptr, now_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Stale, 0);
  EXPECT_EQ(s->Unchanged, (std::vector<std::string>{security}));

  s = ReadCacheStateAt(dir_, Hour, [](std::string_view id) { return id == "my-custom"; }, now_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Lists, 1);
  EXPECT_EQ(s->Security, 0);
}

TEST(SourceByID, KnownAndUnknown) {
  const std::string security = SecurityListID();
  auto s = SourceByID(security);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, security);
  auto none = SourceByID("no-such-list");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "unknown list \"no-such-list\"");
}

}  // namespace
}  // namespace brisel::lists
