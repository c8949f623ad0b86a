// The page reaches the program through its one client module: no other
// module names a method, and the client's methods are exactly the
// program's.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"

namespace brisel::ui {
namespace {

const std::filesystem::path kFrontend = std::filesystem::path(BRISEL_SOURCE_DIR) / "frontend";

std::string readSource(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The method names a script passes to a call: call('Name', ...), by any
// object's call, with any quote.
std::set<std::string> namedCalls(const std::string& text) {
  static const std::regex kCall(R"re(call\(\s*['"`]([A-Za-z]\w*)['"`])re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(PageClient, NoModuleButTheClientCallsAMethodByName) {
  int scripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFrontend)) {
    if (entry.path().extension() != ".js" || entry.path().filename() == "api.js") continue;
    scripts++;
    const std::set<std::string> names = namedCalls(readSource(entry.path()));
    EXPECT_TRUE(names.empty()) << entry.path().filename() << " calls " << *names.begin()
                               << " by name; it belongs in api.js";
  }
  EXPECT_GT(scripts, 20) << "the front-end's scripts were not found under " << kFrontend;
}

TEST(PageClient, FindsANamedCallWhereverItIs) {
  // The scan above is only as good as its pattern.
  EXPECT_EQ(namedCalls("ctx.call('Dashboard')"), std::set<std::string>{"Dashboard"});
  EXPECT_EQ(namedCalls("bridge.call(\"Pause\", 5, '')"), std::set<std::string>{"Pause"});
  EXPECT_EQ(namedCalls("call( `Health`)"), std::set<std::string>{"Health"});
  EXPECT_TRUE(namedCalls("api.dashboard(ctx.call)").empty());
}

using PageClientMethods = MethodsTest;

TEST_F(PageClientMethods, TheClientCallsEveryMethodTheProgramHasAndNoOther) {
  const std::set<std::string> client = namedCalls(readSource(kFrontend / "api.js"));
  std::set<std::string> program;
  for (const auto& [name, method] : methods_) program.insert(name);
  for (const std::string& name : client)
    EXPECT_TRUE(program.count(name)) << "api.js calls " << name << ", which the program does not have";
  for (const std::string& name : program) EXPECT_TRUE(client.count(name)) << "api.js has no function for " << name;
}

}  // namespace
}  // namespace brisel::ui
