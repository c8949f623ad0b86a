// Registry access for extension policy against the simulated registry, and
// the snapshot record's file form and helpers.
#include "internal/extguard/policyreg.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dohguard/testing.h"
#include "internal/extguard/snapshot.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::extguard {
namespace {

using platform::RegValue;
namespace reg = dohguard::testing;

const std::string kList = "SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist";

TEST(PolicyRegistry, ListsAndSlots) {
  platform::ScopedMachine machine;
  auto none = readList(kList);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(reg::Put(kList, "1", RegValue::Sz("a")));
  ASSERT_TRUE(reg::Put(kList, "2", RegValue::Dword(5)));
  ASSERT_TRUE(reg::Put(kList, "3", RegValue::Sz("  ABC;x  ")));
  auto list = readList(kList);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (List{{"1", "a"}, {"3", "  ABC;x  "}}));
  EXPECT_EQ(findEntry(*list, "abc;X"), "3");
  EXPECT_EQ(findEntry(*list, "b"), std::nullopt);
  EXPECT_TRUE(containsFold({" X "}, "x"));

  struct Case {
    std::string name;
    List list;
    std::string free;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {"empty", {}, "1", {}},
      {"gap", {{"1", ""}, {"2", ""}, {"4", ""}}, "3", {"1", "2", "4"}},
      {"non-numeric name", {{"1", ""}, {"3", ""}, {"x", ""}}, "2", {"1", "3", "x"}},
      {"zero and negative", {{"0", ""}, {"-1", ""}}, "1", {"-1", "0"}},
      {"leading zero", {{"01", ""}}, "2", {"01"}},
      {"numeric order", {{"10", ""}, {"9", ""}, {"1", ""}}, "2", {"1", "9", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freeSlot(c.list), c.free);
    EXPECT_EQ(sortedNames(c.list), c.sorted);
  }
}

TEST(PolicyRegistry, ValuesAndKeys) {
  platform::ScopedMachine machine;
  const std::string k = "SOFTWARE\\Policies\\Google\\Chrome\\ExtensionSettings\\abc";
  ASSERT_TRUE(reg::Put("SOFTWARE\\Policies\\Google", "x", RegValue::Sz("1")));
  EXPECT_EQ(missingLevels(k),
            (std::vector<std::string>{"SOFTWARE\\Policies\\Google\\Chrome",
                                      "SOFTWARE\\Policies\\Google\\Chrome\\ExtensionSettings", k}));
  Status st = setValue(k, "v", "t");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("opening \"" )) << st.error().Message();
  std::vector<std::string> made;
  ASSERT_TRUE(createKeyPath(k, &made));
  EXPECT_EQ(made.size(), 3u);
  EXPECT_TRUE(missingLevels(k).empty());
  ASSERT_TRUE(setValue(k, "v", "t"));
  auto got = getValue(k, "v");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "t");
  auto absent = getValue(k + "\\none", "v");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(reg::Put(k, "n", RegValue::Dword(1)));
  auto dword = getValue(k, "n");
  ASSERT_FALSE(dword);
  EXPECT_TRUE(dword.error().Message().starts_with("reading " + k + "\\n: ")) << dword.error().Message();
  EXPECT_TRUE(delValue(k, "absent"));
  EXPECT_TRUE(delValue(k + "\\none", "v"));
  auto kept = deleteKeyIfEmpty(k);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  ASSERT_TRUE(delValue(k, "v"));
  ASSERT_TRUE(delValue(k, "n"));
  auto gone = deleteKeyIfEmpty(k);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  auto again = deleteKeyIfEmpty(k);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

class ExtensionSnapshot : public testsupport::TempDirTest {};

TEST_F(ExtensionSnapshot, FileFormAndLoading) {
  const std::string path = DefaultSnapshotPath(Path("brisel.db"));
  EXPECT_EQ(path, Path("extension-snapshot.json"));
  EXPECT_TRUE(Is(LoadSnapshot("").error(), ErrNoSnapshot));
  EXPECT_TRUE(Is(LoadSnapshot(path).error(), ErrNoSnapshot));
  Snapshot s;
  s.AppliedAt = Time::UTC(2026, 3, 7, 14, 5, 0, 500000000);
  s.KeysCreated = {"SOFTWARE\\Policies\\Chromium"};
  EXPECT_FALSE(s.Empty());
  EXPECT_EQ(s.Describe(),
            "extension policy snapshot applied " + s.AppliedAt.RFC3339Seconds() +
                "\n  SOFTWARE\\Policies\\Chromium created by Brisel");
  s.recordValue("K", "Mode", "a", true);
  s.recordValue("k", "mode", "b", false);
  ASSERT_EQ(s.Values.size(), 1u);
  EXPECT_EQ(s.Values[0].Prior, "a");
  ASSERT_TRUE(s.Save(path));
  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"version\": 1,")) << *text;
  EXPECT_EQ(text->back(), '}');
  EXPECT_FALSE(FileExists(path + ".tmp"));
  auto back = LoadSnapshot(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  ASSERT_TRUE(WriteFileAtomic(path, R"({"version": 2})", {}));
  EXPECT_EQ(LoadSnapshot(path).error().Message(),
            "snapshot " + Quote(path) + " has version 2, want 1");
  ASSERT_TRUE(RemoveSnapshot(path));
  ASSERT_TRUE(RemoveSnapshot(path));
  EXPECT_EQ(Snapshot{}.Describe(), "extension policy snapshot: nothing recorded");
}

TEST(ExtensionSnapshotLists, MergeAndEnforcing) {
  const std::vector<ListEntry> a = {{"K", "1", "abc;u"}};
  EXPECT_EQ(mergeLists(a, {{"k", "1", "ABC;U"}}).size(), 1u);
  EXPECT_EQ(mergeLists(a, {{"k", "01", "abc;u"}}).size(), 2u);
  Snapshot s;
  s.Lists = {{extrules::Browsers()[0].Key + "\\ExtensionInstallForcelist", "1", "ABC;https://u"},
             {extrules::Browsers()[5].Key + "\\Extensions\\Locked", "1", "fx@id"}};
  EXPECT_TRUE(s.enforcing(extrules::Browsers()[0], "abc"));
  EXPECT_FALSE(s.enforcing(extrules::Browsers()[1], "abc"));
  EXPECT_FALSE(s.enforcing(extrules::Browsers()[0], ""));
  EXPECT_TRUE(s.enforcing(extrules::Browsers()[5], "fx@id"));
  EXPECT_FALSE(s.enforcing(extrules::Browsers()[5], "abc"));
}

}  // namespace
}  // namespace brisel::extguard
