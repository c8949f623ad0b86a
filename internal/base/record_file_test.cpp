// The one versioned JSON record: each way a read fails says so in the
// record's own words (and kinds), another version is refused, a write
// leaves the indented text without a final newline after the hook saw the
// temporary, and a damaged record moves aside.
#include "internal/base/record_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "internal/testsupport/temp_dir.h"

namespace brisel {
namespace {

inline constexpr ErrorKind kMissing{"no record"};
inline constexpr ErrorKind kUndecodable{"record cannot be decoded"};
inline constexpr ErrorKind kOtherVersion{"record has another version"};

struct Rec {
  int Version = 0;
  std::string Name;
};

Result<Rec> decode(const Json& j) {
  if (!j.is_object()) return Fail(Error("not a JSON object"));
  return Rec{j.value("version", 0), j.value("name", "")};
}

TEST(RecordFile, ReadsAndRefusesInTheRecordsOwnWords) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("rec.json");
  const std::string q = "\"" + path + "\"";
  const RecordFile plain{.noun = "the record", .missing = &kMissing, .version = 1, .versionNoun = "record"};
  const RecordFile typed{.noun = "snapshot",
                         .missing = &kMissing,
                         .version = 1,
                         .undecodable = &kUndecodable,
                         .otherVersion = &kOtherVersion};
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    const RecordFile* f;
    std::string wantErr;  // empty: read
    const ErrorKind* wantKind;
  };
  const Case cases[] = {
      {"read", R"({"version": 1, "name": "a"})", &plain, "", nullptr},
      {"missing", std::nullopt, &plain, "no record", &kMissing},
      {"not JSON", "{", &plain, "parsing the record " + q + ": ", nullptr},
      {"not JSON, typed", "{", &typed, "parsing snapshot " + q + ": ", &kUndecodable},
      {"undecodable", "[]", &plain, "parsing the record " + q + ": not a JSON object", nullptr},
      {"newer", R"({"version": 2})", &plain, "record " + q + " has version 2, want 1", nullptr},
      {"newer, typed", R"({"version": 2})", &typed, "snapshot " + q + " has version 2, want 1", &kOtherVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    if (c.text) {
      ASSERT_TRUE(WriteFileAtomic(path, *c.text));
    }
    auto r = LoadRecord(*c.f, path, decode);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Name, "a");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.wantErr)) << r.error().Message();
    if (c.wantKind) {
      EXPECT_TRUE(Is(r.error(), *c.wantKind)) << r.error().Message();
    }
  }
}

TEST(RecordFile, WritesIndentedAfterTheHookAndMovesADamagedOneAside) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("sub/rec.json");
  const RecordFile f{.noun = "snapshot", .missing = &kMissing};
  std::string seen;
  ASSERT_TRUE(SaveRecord(f, path, Json{{"version", 1}}, [&](const std::string& tmp) {
    seen = ReadFile(tmp).value_or("");
    return Ok();
  }));
  EXPECT_EQ(ReadFile(path).value_or(""), "{\n  \"version\": 1\n}");
  EXPECT_EQ(seen, "{\n  \"version\": 1\n}") << "the hook sees the complete temporary";
  EXPECT_FALSE(SaveRecord(f, path, Json{{"version", 2}}, [](const std::string&) { return Fail(Error("no")); }));
  EXPECT_EQ(ReadFile(path).value_or(""), "{\n  \"version\": 1\n}") << "a refused hook leaves the record";

  auto aside = MoveRecordAside(f, path);
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_EQ(*aside, path + ".damaged");
  EXPECT_FALSE(FileExists(path));
  auto again = MoveRecordAside(f, path);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Message().starts_with("moving the damaged snapshot aside")) << again.error().Message();
}

// A record whose format was always compact stays compact, and one that
// holds a secret is its owner's alone.
TEST(RecordFile, WritesCompactAndOwnerOnlyWhenTheFormatSaysSo) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("rec.json");
  const RecordFile f{.noun = "snapshot", .missing = &kMissing, .finalNewline = true, .compact = true,
                     .ownerOnly = true};
  ASSERT_TRUE(SaveRecord(f, path, Json{{"a", 1}, {"b", "x"}}, nullptr));
  EXPECT_EQ(ReadFile(path).value_or(""), "{\"a\":1,\"b\":\"x\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace brisel
