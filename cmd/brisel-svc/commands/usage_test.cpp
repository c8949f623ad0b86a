// -stats as a person runs it, the built brisel-svc on a statistics database
// it cannot use: one that does not exist yet, a folder in its place, a file
// that is no database. Each fails with exit code 1 and an error that names
// the database, and prints no report.
#include <gtest/gtest.h>

#include <functional>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

class StatsCommand : public testsupport::TempDirTest {};

TEST_F(StatsCommand, ADatabaseItCannotUseIsAnError) {
  struct Case {
    std::string name;
    std::function<void(const std::string& db)> make;
    std::string says;
  };
  const Case cases[] = {
      {"not there yet", [](const std::string&) {}, "does not exist"},
      {"a folder in its place", [](const std::string& db) { ASSERT_TRUE(MakeDirs(db)); }, "cannot be read"},
      {"not a database",
       [](const std::string& db) { ASSERT_TRUE(WriteFileAtomic(db, std::string(8192, 'G'))); }, "cannot be read"},
  };
  const std::string settings = Path("settings.json");
  ASSERT_EQ(RunSvc({"-config", settings, "-save-config", "-groups", ""}, dir_).Code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = Path(c.name.substr(0, 5) + ".db");
    c.make(db);
    auto r = RunSvc({"-stats", "-config", settings, "-db", db}, dir_);
    EXPECT_EQ(r.Code, 1) << r.Out << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("the statistics database \"" + db + "\" " + c.says + ": "),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Err.find("starts a new database"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace brisel::svc
