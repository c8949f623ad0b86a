// Sessions with a user at the console, and helpers and children started in
// them: real processes on the simulated machine.
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"
#include "internal/session/lines.h"
#include "internal/session/session.h"

namespace brisel::session {
namespace {

// Session 0 is never listed, nor a disconnected session; a locked one is.
TEST(SessionActive, ListsConnectedUserSessions) {
  platform::ScopedMachine m;
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(platform::script::SignInSession(id, "user"));
  ASSERT_TRUE(platform::script::SetSessionState(2, platform::kWTSDisconnected));
  ASSERT_TRUE(platform::script::SetSessionLocked(3, true));
  auto a = Active();
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(*a, (std::vector<uint32_t>{1, 3}));
  ASSERT_TRUE(platform::script::FailWith("WTSEnumerateSessions", platform::kErrorAccessDenied));
  auto failed = Active();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("listing the signed-in sessions: ")) << failed.error().Message();
}

// A helper's output and a child's input and output are pipes; the child
// runs in the caller's session.
TEST(SessionStart, HelperAndChildTalkOverPipes) {
  platform::ScopedMachine m;
  ASSERT_TRUE(platform::script::SignInSession(1, "user"));
  auto h = Start(1, "/bin/sh", {"-c", "echo helper in $BRISEL_SIM_SESSION"});
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->Session, 1u);
  LineReader hr(h->Out);
  EXPECT_EQ(hr.Next().value_or(""), "helper in 1");
  EXPECT_FALSE(hr.Next());
  h->Close();

  setenv("BRISEL_SIM_SESSION", "1", 1);
  auto c = StartAsUser("/bin/cat", {});
  unsetenv("BRISEL_SIM_SESSION");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(WriteLine(c->In, R"({"hwnd":7})"));
  LineReader cr(c->Out);
  EXPECT_EQ(cr.Next(Second * 5).value_or(""), R"({"hwnd":7})");
  EXPECT_FALSE(cr.Next(Millisecond * 100));
  EXPECT_TRUE(cr.timedOut());
  c->Stop();

  auto nobody = StartAsUser("/bin/cat", {});  // this process runs in session 0
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().Message().rfind("finding who is signed in to session 0: ", 0), 0u);
  auto missing = Start(1, m.Root() + "/none.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("starting the helper: ", 0), 0u);
}

}  // namespace
}  // namespace brisel::session
