// The three roads of a settings change (the window's save, a command, the
// elevated import) are one transaction with one gate: the same edit gets
// the same outcome from each.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/methods_fixture.h"
#include "internal/config/pending.h"
#include "internal/guard/password.h"
#include "internal/platform/folders.h"

namespace brisel::ui {
namespace {

using svc::testing::RunProgram;
using svc::testing::SvcBinary;

// The outcome in one word, from the window's answer and from an exit code
// and what the program printed.
std::string windowOutcome(const Json& r) {
  if (r["ok"] == true) return r["outcome"] == "held" ? "held" : "written";
  if (r["needsPassword"] == true) return "needs a secret";
  if (r["wrongPassword"] == true) return "wrong secret";
  return "refused: " + r["error"].get<std::string>();
}
std::string exitOutcome(const svc::testing::RunResult& r) {
  switch (r.Code) {
    case 0: return r.Out.find("so it waits") != std::string::npos ? "held" : "written";
    case 4: return "needs a secret";
    case 3: return "wrong secret";
    default: return "refused: " + r.Err;
  }
}

class SaveRoads : public MethodsTest {
 protected:
  // The stored settings every road starts from, with nothing waiting; hold
  // names what makes a weakening change wait: "" for nothing, "delay" for
  // an unblock delay, "hard moment" for a running hard moment.
  config::Config seed(const std::string& hold = "") {
    static const std::string hash = guard::NewHash(kPassword).value().Text();
    config::Config c = config::Default();
    c.Protection.PasswordHash = hash;
    c.Filtering.Block = {"kept.test", "gone.test"};
    if (hold == "delay") c.Protection.UnblockDelay = Hour;
    if (hold == "hard moment") c.Protection.HardMomentUntil = Time::Now() + Hour * 2;
    EXPECT_TRUE(config::Save(settings_, c));
    EXPECT_TRUE(config::RemovePending(config::PendingPath(settings_)));
    return c;
  }
  // After a road: the stored list as it should be for the outcome, and a
  // held change waiting as the pending change with the list asked for.
  void expectStored(const std::string& outcome, const std::vector<std::string>& asked,
                    const std::vector<std::string>& before) {
    EXPECT_EQ(Stored().Filtering.Block, outcome == "written" ? asked : before);
    auto pending = config::LoadPending(config::PendingPath(settings_));
    EXPECT_EQ(pending.has_value(), outcome == "held");
    if (pending) {
      EXPECT_EQ(pending->Settings.Filtering.Block, asked);
    }
  }
  std::string request(const config::ImportRequest& req) {
    const std::string dir = platform::KnownFolderPath(platform::KnownFolder::kTemp).value();
    EXPECT_TRUE(MakeDirs(dir));
    const std::string path = JoinPath(dir, "brisel-settings-" + std::to_string(++files_) + "0123456789abcdef.json");
    EXPECT_TRUE(WriteFileAtomic(path, req.Encode().value()));
    return path;
  }
  int files_ = 0;
};

TEST_F(SaveRoads, OneEditOneOutcomeOnEveryRoad) {
  struct Case {
    std::string name;
    std::vector<std::string> command;  // the command's own arguments
    std::vector<std::string> block;    // filtering.block after the edit
    std::string secret;
    std::string want;
    std::string hold = "";  // seed's: what makes a weakening change wait
  };
  const std::vector<Case> cases = {
      {"adding a block asks nothing", {"-block-site", "new.test"}, {"kept.test", "gone.test", "new.test"}, "", "written"},
      {"a removal with nothing typed", {"-unblock-site", "gone.test"}, {"kept.test"}, "", "needs a secret"},
      {"a removal with a wrong password", {"-unblock-site", "gone.test"}, {"kept.test"}, "not the password", "wrong secret"},
      {"a removal with the password", {"-unblock-site", "gone.test"}, {"kept.test"}, kPassword, "written"},
      {"a removal under an unblock delay, nothing typed", {"-unblock-site", "gone.test"}, {"kept.test"}, "",
       "needs a secret", "delay"},
      {"a removal under an unblock delay, with the password", {"-unblock-site", "gone.test"}, {"kept.test"}, kPassword,
       "held", "delay"},
      {"an addition under an unblock delay", {"-block-site", "new.test"}, {"kept.test", "gone.test", "new.test"}, "",
       "written", "delay"},
      {"a removal during a hard moment, with the password", {"-unblock-site", "gone.test"}, {"kept.test"}, kPassword,
       "held", "hard moment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config base = seed(c.hold);
    config::Config edited = base;
    edited.Filtering.Block = c.block;
    const std::string window =
        windowOutcome(Call("SaveSettings", Json{{"settings", config::ToJSON(edited)}, {"password", c.secret}, {"base", config::ToJSON(base)}}));
    EXPECT_EQ(window, c.want) << "the window";
    expectStored(c.want, c.block, base.Filtering.Block);

    seed(c.hold);
    std::vector<std::string> args = {SvcBinary()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    if (!c.secret.empty()) args.insert(args.end(), {"-password", c.secret});
    EXPECT_EQ(exitOutcome(RunProgram(args, machine_.Root(), "\n")), c.want) << "the command";
    expectStored(c.want, c.block, base.Filtering.Block);

    seed(c.hold);
    const std::string file = request(config::ImportRequest{c.secret, edited, "", base});
    EXPECT_EQ(exitOutcome(RunProgram({SvcBinary(), "-import-settings", file}, machine_.Root())), c.want)
        << "the elevated import";
    expectStored(c.want, c.block, base.Filtering.Block);
  }
}

}  // namespace
}  // namespace brisel::ui
