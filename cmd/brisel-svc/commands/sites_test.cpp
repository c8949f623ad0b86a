#include "cmd/brisel-svc/commands/sites.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

TEST(Groups, TableAndCredits) {
  std::string out;
  printGroups(&out);
  std::vector<std::string> lines = Split(out, "\n");
  ASSERT_GT(lines.size(), 15u);
  EXPECT_TRUE(HasPrefix(lines[0], "GROUP  "));
  EXPECT_TRUE(HasPrefix(lines[1], "ads "));
  EXPECT_NE(lines[1].find("  ON  "), std::string::npos);
  EXPECT_NE(out.find("\nLists used under licences that ask to be credited:\n  "), std::string::npos);
}

}  // namespace
}  // namespace brisel::svc
