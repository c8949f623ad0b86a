#include <atomic>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/contain.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"

namespace brisel {
namespace {

inline constexpr ErrorKind ErrTestMissing{"missing thing"};
struct Refusal {
  std::string reason;
};

TEST(Error, WrapIsAsJoin) {
  Error base(ErrTestMissing);
  Error wrapped = Wrapf(Wrapf(base, "opening {}", "x"), "reading settings");
  EXPECT_EQ(wrapped.Message(), "reading settings: opening x: missing thing");
  EXPECT_TRUE(Is(wrapped, ErrTestMissing));
  EXPECT_FALSE(Is(Error("missing thing"), ErrTestMissing));

  Error refusal = Error("refused").WithDetail(Refusal{"hard moment"});
  Error joined = Error::Join({Error("first"), Wrapf(refusal, "applying")});
  EXPECT_EQ(joined.Message(), "first\napplying: refused");
  ASSERT_NE(As<Refusal>(joined), nullptr);
  EXPECT_EQ(As<Refusal>(joined)->reason, "hard moment");
  EXPECT_EQ(As<Refusal>(base), nullptr);
  EXPECT_TRUE(JoinStatus({}).has_value());
}

TEST(Contain, TurnsAnyExceptionIntoAnError) {
  int ran = 0;
  EXPECT_TRUE(Contain([&] { ran++; }));
  EXPECT_EQ(ran, 1);
  auto std_error = Contain([] { throw std::out_of_range("stoi"); });
  ASSERT_FALSE(std_error);
  EXPECT_EQ(std_error.error().Message(), "unexpected error: stoi");
  auto other = Contain([] { throw 42; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "unexpected error of an unknown kind");
}

TEST(Context, CancelWakesWaitersAndChildren) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    EXPECT_FALSE(child.Wait(Hour));
    woke = true;
  });
  parent.Cancel();
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(child.Done());
  ASSERT_FALSE(child.Err().has_value());
  EXPECT_TRUE(Is(child.Err().error(), ErrCanceled));
  EXPECT_TRUE(Context::Background().Wait(Millisecond));
}

TEST(Context, DeadlineEnds) {
  Context ctx = Context::WithTimeout(Context::Background(), Millisecond * 20);
  ctx.WaitDone();
  ASSERT_FALSE(ctx.Err().has_value());
  EXPECT_TRUE(Is(ctx.Err().error(), ErrDeadlineExceeded));
  int calls = 0;
  ctx.OnCancel([&] { calls++; });  // runs at once when already done
  EXPECT_EQ(calls, 1);
}

// The threads of this process.
int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// Contexts with deadlines start no thread each: one thread keeps them all,
// each still ends at its own deadline whatever the order they were made
// in, and one dropped before its deadline simply leaves.
TEST(Context, DeadlinesShareOneThread) {
  { Context first = Context::WithTimeout(Context::Background(), Hour); }
  const int before = Threads();
  std::vector<Context> kept;
  for (int i = 0; i < 50; i++) kept.push_back(Context::WithTimeout(Context::Background(), Hour + Second * i));
  EXPECT_EQ(Threads(), before);
  for (int i = 0; i < 50; i++) {
    Context dropped = Context::WithTimeout(Context::Background(), Millisecond * (i % 5));
  }
  Context soon = Context::WithTimeout(Context::Background(), Millisecond * 30);
  Context sooner = Context::WithTimeout(Context::Background(), Millisecond * 10);
  sooner.WaitDone();
  soon.WaitDone();
  EXPECT_TRUE(Is(soon.Err().error(), ErrDeadlineExceeded));
  for (const Context& c : kept) EXPECT_FALSE(c.Done());
  // A parent's earlier deadline still rules its child's later one.
  Context child = Context::WithTimeout(sooner, Hour);
  EXPECT_TRUE(child.Done());
}

TEST(Log, KeyValueLines) {
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  log::Info("list fetched", {{"list", "ads"}, {"path", "C:\\ProgramData\\a b"}, {"n", 3},
                            {"dir", "C:\\x"}, {"empty", ""}});
  log::Debug("hidden");
  log::SetSink(nullptr);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" level=INFO msg=\"list fetched\" list=ads "
                          "path=\"C:\\\\ProgramData\\\\a b\" n=3 dir=C:\\x empty=\"\""),
            std::string::npos)
      << lines[0];
  // time=2026-12-14T09:30:00.123+01:00: milliseconds, always three digits.
  EXPECT_EQ(lines[0].find(" level="), std::string("time=2026-12-14T09:30:00.123").size() +
                                           (lines[0][28] == 'Z' ? 1 : 6));
}

// A list is one value, "a,b", whichever container holds it; quoted only
// when an item needs it, and empty as any empty text.
TEST(Log, ListValues) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    const char* want;  // the field as it is written
  };
  const Case cases[] = {
      {"two", {"ads", "video"}, " groups=ads,video"},
      {"one", {"ads"}, " groups=ads"},
      {"empty", {}, " groups=\"\""},
      {"an item with a space", {"ads", "food delivery"}, " groups=\"ads,food delivery\""},
      {"an item with a quote", {"a\"b"}, " groups=\"a\\\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from_vector = log::FormatLine(log::Level::Info, "m", {{"groups", c.items}});
    const std::span<const std::string> span(c.items);
    const std::string from_span = log::FormatLine(log::Level::Info, "m", {{"groups", span}});
    EXPECT_TRUE(from_vector.ends_with(c.want)) << from_vector;
    EXPECT_TRUE(from_span.ends_with(c.want)) << from_span;
  }
}

}  // namespace
}  // namespace brisel
