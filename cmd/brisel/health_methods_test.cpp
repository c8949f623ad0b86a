// The bound methods of the health and support reports: the report as the
// page receives it, and the support report saved on the Desktop and shown
// selected in the file manager.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {
namespace {

TEST_F(MethodsTest, HealthAndSupportReport) {
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  Json h = Call("Health", Json::array());
  ASSERT_TRUE(h["items"].is_array());
  EXPECT_GE(h["items"].size(), 22u);
  EXPECT_EQ(h["items"][0]["name"], "The engine");
  EXPECT_EQ(h["items"][0]["state"], "gap");
  EXPECT_TRUE(h["summary"].get<std::string>().ends_with("configured but not in force.")) << h["summary"];
  EXPECT_FALSE(h["settling"]);
  EXPECT_EQ(Call("RemoteTools", Json::array()).size(), 16u);

  // Named as Windows names it, as every path the window shows is.
  const std::string path = Call("SaveSupportReport", Json::array()).get<std::string>();
  EXPECT_TRUE(path.starts_with("C:\\Users\\")) << path;
  EXPECT_TRUE(path.find("\\Desktop\\Brisel support report ") != std::string::npos) << path;
  EXPECT_TRUE(ReadFile(platform::OpenablePath(path)).value().starts_with("\xEF\xBB\xBF" "Brisel support report\r\n"));
  auto shown = platform::script::WindowHistory();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->selected, std::vector<std::string>{path});
}

}  // namespace
}  // namespace brisel::ui
