#include "internal/commands/commands.h"

#include <gtest/gtest.h>

namespace brisel::commands {
namespace {

TEST(Everyday, EightGroupsOfTwentyThreeLines) {
  size_t lines = 0;
  std::vector<std::string> titles;
  for (const Group& g : Everyday()) {
    titles.push_back(g.Title);
    lines += g.Commands.size();
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Status", "Plans", "Focus timer", "Hard moment", "Pause", "Websites",
                                              "Categories", "Apps"}));
  EXPECT_EQ(lines, 23u);
}

}  // namespace
}  // namespace brisel::commands
