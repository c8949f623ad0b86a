// The interface in Debian's chromium, driven by Playwright
// (frontend/test/ui.mjs): the page reaches the program through the bridge,
// hears the program's events, keeps its token across a reload, runs no
// inline script, and is drawn in both themes (screenshots under
// build/cmd/brisel/shots/). Skipped without chromium or Playwright.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/platform/script.h"
#include "internal/base/json.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

const std::string kUi = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel";
const std::string kTests = std::string(BRISEL_SOURCE_DIR) + "/frontend/test";

// The interface running with its output in a file.
class Running {
 public:
  Running(const std::string& program, const std::string& root, const std::string& out) {
    std::vector<std::string> args = {program, "-verbose"};
    std::vector<std::string> env = svc::testing::EnvWith(root);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto argv = svc::testing::CStrings(args);
    auto envp = svc::testing::CStrings(env);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(UiBrowser, ThePageReachesTheProgramThroughTheBridge) {
  struct Restore {
    ~Restore() { platform::script::SetIdentity(platform::script::Identity::kElevated); }
  } restore;
  if (access("/usr/bin/chromium", X_OK) != 0 || !std::filesystem::exists(kTests + "/node_modules/playwright-core"))
    GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-browser");
  // A protected installation: the settings (with a password and one
  // blocked site) writable by administrators only, and the interface, with
  // the engine beside it, run by a standard user.
  config::Config stored = config::Default();
  stored.Filtering.Block = {"held.test"};
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  ASSERT_TRUE(guard::Protect(settings));
  const std::string bin = tmp.Path("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(kUi, bin + "/brisel");
  std::filesystem::create_symlink(std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc", bin + "/brisel-svc.exe");
  platform::script::SetIdentity(platform::script::Identity::kStandardUser, "alice");
  const std::string out = tmp.Path("ui.out");
  Running ui(bin + "/brisel", machine.Root(), out);
  std::string url;
  ASSERT_TRUE(testsupport::Eventually([&] {
    auto text = ReadFile(out);
    const size_t at = text ? text->find("Brisel's window: ") : std::string::npos;
    if (at == std::string::npos || text->find('\n', at) == std::string::npos) return false;
    url = text->substr(at + 17, text->find('\n', at) - at - 17);
    return true;
  }));
  const std::string origin = url.substr(0, url.find("/#token="));
  const std::string shots = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/shots";
  std::filesystem::create_directories(shots);
  const Json cfg{{"url", url}, {"origin", origin}, {"shots", shots}, {"second", {bin + "/brisel"}},
                 {"settings", config::ToJSON(stored)}};
  int status = 0;
  const std::string got = dnstest::RunCommand({"node", kTests + "/ui.mjs", CompactJSON(cfg)}, &status);
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];
  EXPECT_EQ((*r)["version"], "1.0.1");
  EXPECT_EQ((*r)["unknown"], "there is no method Nope");
  EXPECT_EQ((*r)["addressAfterStart"], origin + "/") << "the token leaves the address bar";
  EXPECT_EQ((*r)["inlineRan"], false) << "the page's policy refuses inline script";
  EXPECT_EQ((*r)["secondExit"], 0);
  EXPECT_EQ((*r)["events"], Json::parse(R"([{"op":"show"}])"));
  EXPECT_EQ((*r)["afterReload"], "1.0.1");
  const Json& saves = (*r)["saves"];
  EXPECT_EQ(saves["weakening"]["needsPassword"], true) << saves;
  EXPECT_EQ(saves["wrong"]["wrongPassword"], true) << saves;
  EXPECT_EQ(saves["adding"]["needsElevation"], true) << saves;
  EXPECT_TRUE(saves["adding"]["error"].get<std::string>().starts_with("writing settings needs administrator rights: "))
      << saves;
  EXPECT_EQ(saves["elevated"]["ok"], true) << saves;
  EXPECT_NE(saves["check"]["reasons"].size(), 0u) << saves;
  const Json& flow = (*r)["flow"];
  ASSERT_TRUE(flow.is_object()) << *r;
  EXPECT_NE(flow["quiet"].get<std::string>().find("This change needs permission"), std::string::npos) << flow;
  EXPECT_NE(flow["pressed"].dump().find("Windows will ask for permission"), std::string::npos) << flow;
  EXPECT_NE(flow["weakening"].get<std::string>().find("This change needs confirming"), std::string::npos) << flow;
  EXPECT_EQ(flow["saveDisabled"], true) << "nothing typed yet";
  EXPECT_NE(flow["wrong"].get<std::string>().find("That password is not correct"), std::string::npos) << flow;
  EXPECT_NE(flow["saved"].dump().find("Saved"), std::string::npos) << flow;
  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Filtering.Block, (std::vector<std::string>{"new.test", "quiet.test"}))
      << "the added site saved elevated, the removed one saved with the password: " << flow;
  EXPECT_EQ((*r)["foreign"], "refused");
  EXPECT_EQ((*r)["problems"], Json::array());
  EXPECT_EQ((*r)["theme"], Json::parse(R"(["light","light"])")) << "the program's theme file wins over the page's copy";
  ASSERT_TRUE((*r)["screens"].is_object());
  EXPECT_EQ((*r)["screens"].size(), 15u);
  for (const auto& [id, shown] : (*r)["screens"].items()) EXPECT_EQ(shown, id);
  EXPECT_EQ((*r)["focusedCalls"], Json::parse(R"(["Service"])")) << "only the pill refreshes under a focused field";
  EXPECT_NE((*r)["unreadable"].get<std::string>().find("Cannot read the engine"), std::string::npos);
  EXPECT_NE((*r)["unreadable"].get<std::string>().find("the engine is busy"), std::string::npos);
  EXPECT_EQ((*r)["recovered"], true);
  for (const char* shot : {"dashboard-light-1280x860.png", "dashboard-dark-900x600.png", "frame-unreadable.png"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
