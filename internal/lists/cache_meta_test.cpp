#include "internal/lists/cache_meta.h"

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::lists {
namespace {

class MetaTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string Write(const std::string& text) {
    const std::string p = Path("x.meta.json");
    std::ofstream(p, std::ios::trunc) << text;
    return p;
  }
};

TEST_F(MetaTest, UnusableFilesReadAsNoRecord) {
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{ nope"},
      {"not an object", "[1,2]"},
      {"count as text", R"({"fetched_at":"2024-03-10T12:00:00Z","url":"u","count":"7","normalizer":1})"},
      {"bad time", R"({"fetched_at":"yesterday","url":"u","count":7,"normalizer":1})"},
      {"sum as number", R"({"fetched_at":"2024-03-10T12:00:00Z","url":"u","count":7,"normalizer":1,"sum":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Meta m = readMeta(Write(c.text));
    EXPECT_EQ(m.Normalizer, 0);
    EXPECT_EQ(m.Count, 0);
    EXPECT_FALSE(m.Current());
  }
  EXPECT_FALSE(readMeta(dir_ + "/missing.meta.json").Current());
}

TEST_F(MetaTest, RoundTripAndLayout) {
  Meta m;
  m.FetchedAt = Time::UTC(2024, 3, 10, 12, 0, 0, 500000000);
  m.URL = "https://lists.example/a.txt";
  m.Count = 12;
  m.Normalizer = kNormalizerVersion;
  m.ShrunkSince = Time::UTC(2024, 3, 9);
  m.Sum = sha256Hex("||a.example^\n");
  auto text = encodeMeta(m);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n"
                   "  \"fetched_at\": \"2024-03-10T12:00:00.5Z\",\n"
                   "  \"url\": \"https://lists.example/a.txt\",\n"
                   "  \"count\": 12,\n"
                   "  \"normalizer\": 1,\n"
                   "  \"shrunk_since\": \"2024-03-09T00:00:00Z\",\n"
                   "  \"sum\": \"" + m.Sum + "\"\n"
                   "}");
  const Meta back = readMeta(Write(*text));
  EXPECT_EQ(back.FetchedAt, m.FetchedAt);
  EXPECT_EQ(back.ShrunkSince, m.ShrunkSince);
  EXPECT_TRUE(back.ChangedAt.IsZero());
  EXPECT_EQ(back.Count, 12);
  EXPECT_EQ(back.Sum, m.Sum);
  EXPECT_TRUE(back.Current());
}

TEST_F(MetaTest, HeaderBytesThatAreNotUTF8StillEncode) {
  Meta m;
  m.ETag = "\"\xff\xfe\"";
  auto text = encodeMeta(m);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_NE(text->find("\"etag\""), std::string::npos);
}

TEST(Checksums, FileAndText) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  testsupport::TempDir dir("lists-sum");
  const std::string p = dir.Path("sum.rules");
  std::string big(200000, 'x');
  std::ofstream(p, std::ios::trunc | std::ios::binary) << big;
  auto sum = fileSHA256(p);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, sha256Hex(big));
  std::filesystem::remove(p);
  auto missing = fileSHA256(p);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

}  // namespace
}  // namespace brisel::lists
