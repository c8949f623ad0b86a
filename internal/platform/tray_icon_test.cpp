// The notification-area icon on the simulated machine: the menu a process
// shows is what a script reads back; a choice reaches the showing process,
// and one that names no item, a disabled one, or an icon nobody shows is
// refused with a sentence; a choice nobody takes is withdrawn.
#include "internal/platform/tray_icon.h"

#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "internal/platform/sim_testing.h"

namespace brisel::platform {
namespace {

TrayIcon Icon() {
  TrayItem status{"Paused — 5m0s left", "", false, false, false};
  TrayItem open{"Open Brisel", "Show the window", true, false, false};
  TrayItem longPause{"Pause for 8 hours", "Suspend filtering temporarily", false, false, false};
  TrayItem dark{"Dark theme", "", true, true, false};
  return TrayIcon{"Brisel — paused, 5m0s left", {status, TraySeparator(), open, longPause, dark}};
}

TEST(TrayIcon, TheMenuShownIsReadBackAndAChoiceReachesItsProcess) {
  ScopedMachine machine;
  ASSERT_EQ(script::TrayShown().value(), std::nullopt);
  ASSERT_TRUE(ShowTrayIcon(Icon()));
  ASSERT_EQ(script::TrayShown().value(), Icon());

  struct Refused {
    std::string item, why;
  };
  const Refused refused[] = {
      {"Nowhere", R"(the tray's menu has no item "Nowhere")"},
      {"", R"(the tray's menu has no item "")"},
      {"open brisel", R"(the tray's menu has no item "open brisel")"},
      {"Paused — 5m0s left", R"("Paused — 5m0s left" is disabled in the tray's menu)"},
      {"Pause for 8 hours", R"("Pause for 8 hours" is disabled in the tray's menu)"},
  };
  for (const Refused& r : refused) {
    Status st = script::ChooseTrayItem(r.item, Second * 5);
    ASSERT_FALSE(st) << r.item;
    EXPECT_EQ(st.error().Message(), r.why);
  }

  const Context ctx = Context::WithTimeout(Context::Background(), Second * 60);
  auto taken = std::async(std::launch::async, [&] { return WaitTrayChoice(ctx); });
  for (const char* item : {"Dark theme", "Open Brisel"}) {
    ASSERT_TRUE(script::ChooseTrayItem(item, Second * 30)) << item;
    auto got = taken.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, std::optional<std::string>(item));
    taken = std::async(std::launch::async, [&] { return WaitTrayChoice(ctx); });
  }
  ctx.Cancel();
  EXPECT_EQ(taken.get().value(), std::nullopt) << "refused choices were never queued";

  // Nobody takes it: withdrawn, and not taken later either.
  Status late = script::ChooseTrayItem("Open Brisel", Millisecond * 300);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the tray's program did not take the choice within 300ms");
  EXPECT_EQ(WaitTrayChoice(Context::WithTimeout(Context::Background(), Millisecond * 300)).value(), std::nullopt);

  ASSERT_TRUE(RemoveTrayIcon());
  EXPECT_EQ(script::TrayShown().value(), std::nullopt);
  Status gone = script::ChooseTrayItem("Open Brisel", Second * 5);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "no program shows an icon in the notification area");
}

// A process that ended without removing its icon shows none.
TEST(TrayIcon, AnEndedProcessShowsNoIcon) {
  ScopedMachine machine;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ShowTrayIcon(Icon()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(script::TrayShown().value(), std::nullopt);
  Status st = script::ChooseTrayItem("Open Brisel", Second * 5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no program shows an icon in the notification area");
}

}  // namespace
}  // namespace brisel::platform
