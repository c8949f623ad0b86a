// The notice panel over the simulated desktop: its geometry at three scales,
// the queue of three, the timer, the close box and the click action, and a
// window that could not be made.
#include "internal/banner/banner.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::banner {
namespace {

namespace script = platform::script;
using platform::Rect;

TEST(Layout, ByDpi) {
  struct Case {
    int dpi;
    int width, height, corner, gap;
    Rect label, close, title, body;
  };
  const Case cases[] = {
      {96, 340, 104, 10, 16, {20, 16, 310, 30}, {310, 8, 332, 30}, {20, 34, 324, 56}, {20, 58, 324, 88}},
      {120, 425, 130, 12, 20, {25, 20, 388, 37}, {388, 10, 415, 37}, {25, 42, 405, 69}, {25, 71, 405, 110}},
      {144, 510, 156, 15, 24, {30, 24, 465, 45}, {465, 12, 498, 45}, {30, 51, 486, 84}, {30, 87, 486, 132}},
      {0, 340, 104, 10, 16, {20, 16, 310, 30}, {310, 8, 332, 30}, {20, 34, 324, 56}, {20, 58, 324, 88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const Layout l = LayoutFor(c.dpi);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.corner, c.corner);
    EXPECT_EQ(l.gap, c.gap);
    EXPECT_EQ(l.label, c.label);
    EXPECT_EQ(l.close, c.close);
    EXPECT_EQ(l.title, c.title);
    EXPECT_EQ(l.body, c.body);
  }
  const Layout l = LayoutFor(96);
  EXPECT_EQ(PlaceIn(l, {0, 0, 1920, 1040}), (Rect{1564, 920, 1904, 1024}));
  EXPECT_TRUE(InCloseBox(l, 310, 8));
  EXPECT_TRUE(InCloseBox(l, 331, 29));
  EXPECT_FALSE(InCloseBox(l, 332, 8)) << "the right edge is outside";
  EXPECT_FALSE(InCloseBox(l, 310, 30)) << "the bottom edge is outside";
}

// The panel's showings and hidings so far.
std::vector<script::NoticeStep> history() {
  auto h = script::NoticeHistory();
  return h ? *h : std::vector<script::NoticeStep>{};
}
size_t shownCount() {
  size_t n = 0;
  for (const auto& s : history()) n += s.hidden ? 0 : 1;
  return n;
}
std::vector<std::string> titlesShown() {
  std::vector<std::string> out;
  for (const auto& s : history())
    if (!s.hidden) out.push_back(s.shown.title);
  return out;
}

TEST(Banner, QueueOfThreeAndClicks) {
  platform::ScopedMachine m;
  ASSERT_TRUE(script::SetNoticeDisplay(120, {0, 0, 2560, 1400}));
  std::atomic<int> clicked{0};
  Banner b(Options{[&] { clicked++; }, true, Second * 3600});
  b.Start();
  ASSERT_TRUE(b.Notify("one", "a & b"));
  ASSERT_TRUE(testsupport::Eventually([] { return shownCount() == 1; }));
  for (const char* t : {"two", "three", "four"}) EXPECT_TRUE(b.Notify(t, ""));
  // Five finds three waiting: dropped, and its sender is told so.
  const Status five = b.Notify("five", "");
  ASSERT_FALSE(five);
  EXPECT_TRUE(Is(five.error(), ErrDropped)) << five.error().Message();
  EXPECT_EQ(five.error().Message(), "the notice was dropped: three notices were already waiting");
  const auto first = history().front().shown;
  EXPECT_EQ(first, (platform::NoticeShown{"one", "a & b", {2115, 1250, 2540, 1380}, 12, true}));

  const Layout l = LayoutFor(120);
  b.Click(l.close.left, l.close.top);  // the close box: no action
  ASSERT_TRUE(testsupport::Eventually([] { return shownCount() == 2; }));
  b.Click(l.close.right, l.close.top);  // just outside it
  ASSERT_TRUE(testsupport::Eventually([] { return shownCount() == 3; }));
  b.Click(l.close.left, l.close.bottom);  // just below it
  ASSERT_TRUE(testsupport::Eventually([] { return shownCount() == 4; }));
  b.Click(5, 5);
  ASSERT_TRUE(testsupport::Eventually([&] { return clicked == 3; }));
  EXPECT_EQ(titlesShown(), (std::vector<std::string>{"one", "two", "three", "four"}));
  const auto steps = history();
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_TRUE(steps.back().hidden);
}

TEST(Banner, TimerHidesAndTheNextFollows) {
  platform::ScopedMachine m;
  Banner b(Options{nullptr, false, Millisecond * 50});
  b.Start();
  ASSERT_TRUE(b.Notify("one", "x"));
  ASSERT_TRUE(b.Notify("two", "y"));
  ASSERT_TRUE(testsupport::Eventually([] { return history().size() == 4; }));
  const auto steps = history();
  EXPECT_FALSE(steps[0].hidden);
  EXPECT_TRUE(steps[1].hidden);
  EXPECT_EQ(steps[2].shown.title, "two");
  EXPECT_TRUE(steps[3].hidden);
  EXPECT_EQ(steps[0].shown.place, (Rect{1564, 920, 1904, 1024}));
}

TEST(Banner, NoWindow) {
  platform::ScopedMachine m;
  ASSERT_TRUE(script::FailWith("CreateWindowEx", 1400, "notice panel"));
  Banner b(Options{});
  b.Start();
  for (int i = 0; i < 2; i++) {
    Status st = b.Notify("t", "b");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "the notification panel window was not created");
  }
  EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace brisel::banner
