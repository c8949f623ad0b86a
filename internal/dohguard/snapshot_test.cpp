#include "internal/dohguard/snapshot.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::dohguard {
namespace {

// Times are written in the local zone; the expected texts are in UTC.
class SnapshotFile : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(SnapshotFile, SavesInFieldOrderAndLoadsBack) {
  Snapshot s{Time::UTC(2026, 12, 14, 9, 30, 5), {}, 1, 0};
  s.Browsers.push_back({"Google Chrome",
                        "SOFTWARE\\Policies\\Google\\Chrome",
                        {{"DnsOverHttpsMode", "", dohtable::Kind::String, true},
                         {"BuiltInDnsClientEnabled", "1", dohtable::Kind::DWord, true, "REG_QWORD"},
                         {"DnsOverHttpsTemplates", "", dohtable::Kind::String, true, "REG_MULTI_SZ", {"a", "b"}}},
                        true});
  const std::string path = Path("sub/doh-snapshot.json");
  ASSERT_TRUE(s.Save(path));
  // An existing empty text writes no "prior"; a process id of 0 no "pid";
  // a record of a value's type writes it (and a list its entries).
  EXPECT_EQ(ReadFile(path).value(), R"({
  "applied_at": "2026-12-14T09:30:05Z",
  "browsers": [
    {
      "name": "Google Chrome",
      "key": "SOFTWARE\\Policies\\Google\\Chrome",
      "values": [
        {
          "name": "DnsOverHttpsMode",
          "kind": 0,
          "had_value": true
        },
        {
          "name": "BuiltInDnsClientEnabled",
          "prior": "1",
          "kind": 1,
          "had_value": true,
          "type": "REG_QWORD"
        },
        {
          "name": "DnsOverHttpsTemplates",
          "kind": 0,
          "had_value": true,
          "type": "REG_MULTI_SZ",
          "prior_list": [
            "a",
            "b"
          ]
        }
      ],
      "key_created": true
    }
  ],
  "version": 1
})");
  auto back = LoadSnapshot(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->Applied(), 3);
}

TEST_F(SnapshotFile, EmptySnapshotSavesNullBrowsersAndPid) {
  Snapshot s = newSnapshot();
  EXPECT_EQ(s.Applied(), 0);
  ASSERT_TRUE(s.Save(Path("doh-snapshot.json")));
  const std::string text = ReadFile(Path("doh-snapshot.json")).value();
  EXPECT_NE(text.find("\"browsers\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pid\": "), std::string::npos) << text;
}

TEST_F(SnapshotFile, LoadFailuresAreTold) {
  struct Case {
    std::string name, content;  // no content: no file
    const ErrorKind* kind;
    std::string want;  // message, with {} for the path in quotes
  };
  const Case cases[] = {
      {"missing", "", &ErrNoSnapshot, "no browser policy snapshot on disk"},
      {"another version", R"({"version": 2})", &ErrSnapshotVersion, "snapshot {} has version 2, want 1"},
      {"not JSON", "{\"version\": 1", &ErrUndecodableSnapshot, "parsing snapshot {}: "},
      {"wrong shape", R"({"version": 1, "browsers": [{"name": 5}]})", &ErrUndecodableSnapshot,
       "parsing snapshot {}: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name + ".json");
    if (!c.content.empty()) {
      ASSERT_TRUE(WriteFileAtomic(path, c.content));
    }
    auto got = LoadSnapshot(path);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), *c.kind)) << got.error().Message();
    std::string want = c.want;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, "\"" + path + "\"");
    EXPECT_TRUE(got.error().Message().starts_with(want)) << got.error().Message();
  }
}

TEST_F(SnapshotFile, DamagedFileIsMovedAside) {
  const std::string path = Path("doh-snapshot.json");
  ASSERT_TRUE(WriteFileAtomic(path, "garbage"));
  auto aside = MoveAsideDamaged(path);
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_EQ(*aside, path + ".damaged");
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadFile(*aside).value(), "garbage");
}

TEST_F(SnapshotFile, RemovingTwiceSucceeds) {
  ASSERT_TRUE(newSnapshot().Save(Path("s.json")));
  EXPECT_TRUE(RemoveSnapshot(Path("s.json")));
  EXPECT_TRUE(RemoveSnapshot(Path("s.json")));
}

TEST_F(SnapshotFile, DescribeOfOneCreatedKeyWithOneUnsetValueIsThreeLines) {
  Snapshot s{Time::UTC(2026, 1, 2, 3, 4, 5),
             {{"Mozilla Firefox", "k", {{"Enabled", "", dohtable::Kind::DWord, false}}, true}},
             1};
  EXPECT_EQ(s.Describe(),
            "policy snapshot applied 2026-01-02T03:04:05Z\n  Mozilla Firefox (key created by Brisel)\n    Enabled was "
            "not set");
  s.Browsers[0].KeyCreated = false;
  s.Browsers[0].Values[0] = {"Mode", "a\"b", dohtable::Kind::String, true};
  EXPECT_EQ(s.Describe(), "policy snapshot applied 2026-01-02T03:04:05Z\n  Mozilla Firefox\n    Mode was \"a\\\"b\"");
}

}  // namespace
}  // namespace brisel::dohguard
