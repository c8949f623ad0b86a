#include "internal/release/release.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/feedsig/feedsig.h"
#include "internal/feedsig/test_key.h"
#include "internal/testsupport/result.h"

namespace brisel::release {
namespace {

using feedsig::testing::TestKey;
using testsupport::Want;
using testsupport::WantErr;

const std::string kSha(64, 'a');
const Time kDay = Time::UTC(2026, 12, 1);

// A note whose "{sig}" is replaced by the signature of the values given.
struct Signed {
  std::string version = "1.2.3";
  std::string sha = kSha;
  bool third = false;
};

std::string Fill(const TestKey& key, std::string text, const Signed& s) {
  return ReplaceAll(text, "{sig}", key.SignLine(canonical(s.version, kDay, s.sha, s.third)));
}

TEST(Release, Parse) {
  TestKey key;
  const std::string body = "version 1.2.3\nreleased 2026-12-01\nsha256 " + kSha + "\n";
  struct Case {
    std::string name, text;
    Signed sign;
    Want<Latest> want;
  } cases[] = {
      {"form 2", "BRISEL-LATEST-2\n{sig}\n" + body, {}, Latest{"1.2.3", kDay, kSha, false}},
      {"BOM, comments, CRLF, blank lines and another order",
       "\xEF\xBB\xBF# the newest\r\nBRISEL-LATEST-2\r\n\r\n  {sig}  \r\n# values\r\nsha256 " + kSha +
           "\r\nreleased   2026-12-01\r\n\xEF\xBB\xBFversion 1.2.3\r\n",
       {}, Latest{"1.2.3", kDay, kSha, false}},
      {"form 1", "BRISEL-LATEST-1\n{sig}\nversion 1.2.3\nreleased 2026-12-01\n", {.sha = ""},
       Latest{"1.2.3", kDay, "", false}},
      {"form 3", "BRISEL-LATEST-3\n{sig}\n" + body, {.third = true}, Latest{"1.2.3", kDay, kSha, true}},
      {"form 1 with a digest", "BRISEL-LATEST-1\n{sig}\n" + body, {},
       WantErr("the release note is malformed: unexpected line \"sha256 " + kSha + "\"")},
      {"form 2 without a digest", "BRISEL-LATEST-2\n{sig}\nversion 1.2.3\nreleased 2026-12-01\n", {},
       WantErr("the release note is malformed: sha256 \"\"")},
      {"upper-case digest", "BRISEL-LATEST-2\n{sig}\nversion 1.2.3\nreleased 2026-12-01\nsha256 " +
                                std::string(64, 'A') + "\n",
       {}, WantErr("the release note is malformed: sha256 \"" + std::string(64, 'A') + "\"")},
      {"unknown header", "BRISEL-LATEST-4\n{sig}\n" + body, {},
       WantErr("the release note is malformed: it does not start with \"BRISEL-LATEST-3\" and a signature")},
      {"header only", "# nothing\nBRISEL-LATEST-2\n", {},
       WantErr("the release note is malformed: it does not start with \"BRISEL-LATEST-3\" and a signature")},
      {"short signature", "BRISEL-LATEST-2\nABCDEF\n" + body, {},
       WantErr("the release note is malformed: the signature line")},
      {"signature not base32", "BRISEL-LATEST-2\n{sig}U\n" + body, {},
       WantErr("the release note is malformed: the signature line")},
      {"unknown key", "BRISEL-LATEST-2\n{sig}\n" + body + "channel beta\n", {},
       WantErr("the release note is malformed: unexpected line \"channel beta\"")},
      {"two versions", "BRISEL-LATEST-2\n{sig}\n" + body + "version 1.2.4\n", {},
       WantErr("the release note is malformed: two version lines")},
      {"two dates", "BRISEL-LATEST-2\n{sig}\n" + body + "released 2026-12-02\n", {},
       WantErr("the release note is malformed: two released lines")},
      {"two digests", "BRISEL-LATEST-2\n{sig}\n" + body + "sha256 " + kSha + "\n", {},
       WantErr("the release note is malformed: two sha256 lines")},
      {"two-part version", "BRISEL-LATEST-2\n{sig}\nversion 1.2\nreleased 2026-12-01\nsha256 " + kSha + "\n", {},
       WantErr("the release note is malformed: version \"1.2\"")},
      {"five-digit part", "BRISEL-LATEST-2\n{sig}\nversion 10000.0.0\nreleased 2026-12-01\nsha256 " + kSha + "\n",
       {}, WantErr("the release note is malformed: version \"10000.0.0\"")},
      {"no such day", "BRISEL-LATEST-2\n{sig}\nversion 1.2.3\nreleased 2026-02-30\nsha256 " + kSha + "\n", {},
       WantErr("the release note is malformed: released \"2026-02-30\"")},
      {"a line over 64 KiB", "BRISEL-LATEST-2\n{sig}\n" + body + "#" + std::string(65536, 'x') + "\n", {},
       WantErr("the release note is malformed: a line is longer than 65536 bytes")},
      {"signed over other values", "BRISEL-LATEST-2\n{sig}\n" + body, {.version = "1.2.4"},
       WantErr("the release note's signature does not verify")},
      {"signed as form 3, read as form 2", "BRISEL-LATEST-2\n{sig}\n" + body, {.third = true},
       WantErr("the release note's signature does not verify")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectResult(Parse(Fill(key, c.text, c.sign), key.Public()), c.want);
  }
}

TEST(Release, RefusesAnotherKeyAndAChangedByte) {
  TestKey key, other;
  const std::string note = Fill(key, "BRISEL-LATEST-1\n{sig}\nversion 1.2.3\nreleased 2026-12-01\n", {.sha = ""});
  ASSERT_TRUE(Parse(note, key.Public()).has_value());
  auto otherKey = Parse(note, other.Public());
  ASSERT_FALSE(otherKey.has_value());
  EXPECT_TRUE(Is(otherKey.error(), ErrSignature));
  std::string changed = note;
  changed[changed.find("1.2.3") + 4] = '4';
  auto got = Parse(changed, key.Public());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), ErrSignature));
  auto malformed = Parse("nothing", key.Public());
  EXPECT_TRUE(Is(malformed.error(), ErrMalformed));
}

TEST(Release, Newer) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"1.10.0", "1.9.9", true},  {"1.2.3", "1.2.3", false},   {"1.2.4", "1.2.3", true},
      {"1.2.3", "1.2.4", false},  {"2.0.0", "1.99.99", true},  {"1.2", "0.0.1", false},
      {"10000.0.0", "1.0.0", false}, {"1.0.1", "0.1.0-dev", false}, {"9999.0.0", "1.0.0", true},
      {"1.0.0.0", "0.0.1", false}, {"1..2", "0.0.1", false},   {"1.0.2", "1.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " against " + c.b);
    EXPECT_EQ(Newer(c.a, c.b), c.want);
  }
  EXPECT_EQ(parts("0012.3.4"), (std::array<int, 3>{12, 3, 4}));
}

TEST(Release, BuiltinKey) {
  auto key = builtinVerifier();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
}

}  // namespace
}  // namespace brisel::release
