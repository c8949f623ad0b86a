#include "internal/winsvc/control.h"

#include <gtest/gtest.h>

#include "internal/platform/services.h"

namespace brisel::winsvc {
namespace {

TEST(ServiceCommandLine, QuotesByWindowsRulesAndSplitsBack) {
  struct Case {
    std::string name, input, want;
  };
  const std::vector<Case> cases = {
      {"plain", "-verbose", "-verbose"},
      {"empty", "", "\"\""},
      {"blank", "C:\\Program Files\\Brisel", "\"C:\\Program Files\\Brisel\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslashes before a quote", "a\\\"b", "a\\\\\\\"b"},
      {"trailing backslash quoted", "dir with space\\", "\"dir with space\\\\\""},
      {"backslashes elsewhere stay", "C:\\x\\y", "C:\\x\\y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeArg(c.input), c.want);
    std::vector<std::string> back = platform::SplitCommandLine("prog " + EscapeArg(c.input));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], c.input);
  }
  std::vector<std::string> args = {"-config", "C:\\Brisel data\\s.json", ""};
  std::string line = ServiceCommandLine("C:\\Program Files\\Brisel\\brisel-svc.exe", args);
  EXPECT_EQ(line, "\"C:\\Program Files\\Brisel\\brisel-svc.exe\" -service-run -config \"C:\\Brisel data\\s.json\" \"\"");
  std::vector<std::string> want = {"C:\\Program Files\\Brisel\\brisel-svc.exe", "-service-run", "-config",
                                   "C:\\Brisel data\\s.json", ""};
  EXPECT_EQ(platform::SplitCommandLine(line), want);
}

TEST(ServiceArgs, DropsNamedFlagsAndTheirValues) {
  struct Case {
    std::string name;
    std::vector<std::string> input, want;
  };
  const std::vector<Case> cases = {
      {"value as next argument", {"-port", "5353", "-verbose"}, {"-verbose"}},
      {"value with =", {"-port=5353", "x"}, {"x"}},
      {"followed by a flag", {"-port", "-verbose"}, {"-verbose"}},
      {"two dashes", {"--port", "5353", "--verbose"}, {"--verbose"}},
      {"empty next argument dropped", {"-port", ""}, {}},
      {"service and its action", {"-service", "install", "-db", "x.db"}, {"-db", "x.db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceArgs(c.input, {"port", "service"}), c.want);
  }
}

TEST(Names, StatesAndStartTypes) {
  EXPECT_EQ(StateName(1), "stopped");
  EXPECT_EQ(StateName(4), "running");
  EXPECT_EQ(StateName(7), "paused");
  EXPECT_EQ(StateName(9), "9");
  EXPECT_EQ(StartTypeName(2), "automatic");
  EXPECT_EQ(StartTypeName(4), "disabled");
  EXPECT_EQ(StartTypeName(0), "0");
}

}  // namespace
}  // namespace brisel::winsvc
