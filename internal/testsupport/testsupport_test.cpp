#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/testsupport/result.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, FreshFolderRemovedWithEverythingInIt) {
  std::string kept;
  {
    TempDir a("case"), b("case");
    kept = a.Dir();
    EXPECT_NE(a.Dir(), b.Dir());
    EXPECT_TRUE(fs::is_directory(a.Dir()));
    EXPECT_TRUE(fs::is_empty(a.Dir()));
    EXPECT_TRUE(BaseName(a.Dir()).starts_with("brisel-case-"));
    EXPECT_EQ(a.Path("x/y.json"), a.Dir() + "/x/y.json");
    // A folder its owner may not even enter is still removed.
    ASSERT_TRUE(MakeDirs(a.Path("locked/inner")));
    ASSERT_TRUE(WriteFileAtomic(a.Path("locked/inner/f"), "data"));
    ASSERT_EQ(::chmod(a.Path("locked/inner").c_str(), 0), 0);
    ASSERT_EQ(::chmod(a.Path("locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(kept));
}

class Fixture : public TempDirTest {};

TEST_F(Fixture, EachTestHasItsFolder) {
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(Path("a"), dir_ + "/a");
}

Result<int> Parse(std::string_view s) {
  if (s == "1") return 1;
  return Fail(Errorf("not a number: {}", s));
}

Status Check(bool ok) {
  if (ok) return Ok();
  return Fail(Error("refused"));
}

// The check passes exactly when the result is the one wanted.
TEST(ExpectResult, PassesOnlyOnTheWantedOutcome) {
  struct Case {
    std::string name;
    std::string input;
    Want<int> want;
    bool want_pass;
  };
  const Case cases[] = {
      {"wanted value", "1", 1, true},
      {"other value", "1", 2, false},
      {"error where a value is wanted", "x", 1, false},
      {"exact error", "x", WantErr("not a number: x"), true},
      {"other error text", "x", WantErr("not a number"), false},
      {"value where an error is wanted", "1", WantErr("not a number: 1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want_pass) {
      EXPECT_EQ(ExpectResult(Parse(c.input), c.want), c.want.Value.has_value());
    } else {
      EXPECT_NONFATAL_FAILURE((void)ExpectResult(Parse(c.input), c.want), "");
    }
  }
}

TEST(ExpectResult, StatusAndErrorText) {
  ExpectResult(Check(true), Want<void>());
  ExpectResult(Check(false), Want<void>(WantErr("refused")));
  EXPECT_NONFATAL_FAILURE((void)ExpectResult(Check(true), Want<void>(WantErr("refused"))), "refused");
  EXPECT_NONFATAL_FAILURE((void)ExpectResult(Check(false), Want<void>()), "failed: refused");

  EXPECT_TRUE(ExpectOkOrError(Parse("1"), ""));
  EXPECT_FALSE(ExpectOkOrError(Parse("x"), "not a number: x"));
  EXPECT_NONFATAL_FAILURE((void)ExpectOkOrError(Parse("x"), ""), "failed: not a number: x");
  EXPECT_NONFATAL_FAILURE((void)ExpectOkOrError(Check(false), "refused!"), "refused!");
}

}  // namespace
}  // namespace brisel::testsupport
