// The method table: a name added twice fails at binding, arguments are one
// object whose every field is named in a refusal, and a slow method's work
// stops when its time is up, before the call answers.
#include "cmd/brisel/method_table.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"

namespace brisel::ui {
namespace {

struct EchoArgs {
  std::string text;
  int64_t times = 0;
  std::optional<bool> loud;
  template <typename V>
  void visit(V& v) { v("text", text); v("times", times); v("loud", loud); }
};

Result<Json> echo(const EchoArgs& a) {
  std::string out;
  for (int64_t i = 0; i < a.times; i++) out += a.text;
  return Json{{"said", out}, {"loud", a.loud.value_or(false)}};
}

struct Greeting {
  std::string to;
};
void to_json(Json& j, const Greeting& g) { j = Json{{"hello", g.to}}; }

TEST(MethodTable, AnswersComeFromTheTypesOwnJsonForm) {
  MethodTable t;
  t.Add({.name = "Greet"}, [](const NameArgs& a) { return Greeting{a.name}; });
  t.Add({.name = "MaybeGreet"}, [](const NameArgs& a) -> Result<Greeting> {
    if (a.name.empty()) return Fail(Errorf("nobody to greet"));
    return Greeting{a.name};
  });
  auto m = t.Bind().value();
  EXPECT_EQ(m["Greet"](Json{{"name", "Sam"}}).value(), (Json{{"hello", "Sam"}}));
  EXPECT_EQ(m["MaybeGreet"](Json{{"name", "Ann"}}).value(), (Json{{"hello", "Ann"}}));
  EXPECT_EQ(m["MaybeGreet"](Json{{"name", ""}}).error().Message(), "nobody to greet");
}

TEST(MethodTable, ANameAddedTwiceFailsAtBinding) {
  MethodTable t;
  t.Add({.name = "Echo"}, [](const EchoArgs& a) { return echo(a); });
  t.Add({.name = "Other"}, [](const NoArgs&) -> Result<Json> { return Json(1); });
  ASSERT_TRUE(t.Bind());
  t.Add({.name = "Echo"}, [](const NoArgs&) -> Result<Json> { return Json(2); });
  auto bound = t.Bind();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().Message(), "the method Echo is in the table twice");
}

TEST(MethodTable, ArgumentsAreOneObjectOfNamedFields) {
  MethodTable t;
  t.Add({.name = "Echo"}, [](const EchoArgs& a) { return echo(a); });
  auto m = t.Bind().value();
  const struct {
    std::string name;
    Json args;
    std::string want;  // the answer's "said", or the refusal
  } cases[] = {
      {"every field", Json{{"text", "ab"}, {"times", 2}, {"loud", true}}, "abab"},
      {"an optional field left out", Json{{"text", "ab"}, {"times", 1}}, "ab"},
      {"an optional field sent as null", Json{{"text", "ab"}, {"times", 1}, {"loud", nullptr}}, "ab"},
      {"a whole number the page sent as a double", Json{{"text", "a"}, {"times", 3.0}}, "aaa"},
      {"a field left out", Json{{"times", 2}}, "the call to Echo was sent without text"},
      {"a field sent as null", Json{{"text", nullptr}, {"times", 2}}, "the call to Echo was sent without text"},
      {"no arguments at all", Json::array(), "the call to Echo was sent without text"},
      {"a field of the wrong kind", Json{{"text", "a"}, {"times", "2"}},
       "times in the call to Echo was sent as text; it should be a whole number"},
      {"a fraction for a whole number", Json{{"text", "a"}, {"times", 1.5}},
       "times in the call to Echo was sent as a number; it should be a whole number"},
      // A number past what a whole number holds is refused, never wrapped
      // (2^64-1 once read as -1) nor rounded.
      {"the largest unsigned integer", Json{{"text", "a"}, {"times", UINT64_MAX}},
       "times in the call to Echo was sent 18446744073709551615, which is too large a number to be read as a whole "
       "number"},
      {"one past the largest signed integer", Json{{"text", "a"}, {"times", uint64_t{1} << 63}},
       "times in the call to Echo was sent 9223372036854775808, which is too large a number to be read as a whole "
       "number"},
      {"a double past where doubles are exact", Json{{"text", "a"}, {"times", -1e16}},
       "times in the call to Echo was sent -1e+16, which is too large a number to be read as a whole number"},
      {"an exponent past every integer", Json{{"text", "a"}, {"times", 1e300}},
       "times in the call to Echo was sent 1e+300, which is too large a number to be read as a whole number"},
      {"the smallest signed integer is read", Json{{"text", "a"}, {"times", INT64_MIN}}, ""},
      {"an optional field of the wrong kind", Json{{"text", "a"}, {"times", 1}, {"loud", "yes"}},
       "loud in the call to Echo was sent as text; it should be true or false"},
      {"a field it does not take", Json{{"text", "a"}, {"times", 1}, {"colour", "red"}},
       "the call to Echo was sent colour, which it does not take"},
      {"positional arguments", Json::array({"a", 1}),
       "the call to Echo was sent its arguments as a list; they are named fields in one object"},
  };
  for (const auto& tc : cases) {
    auto r = m["Echo"](tc.args);
    EXPECT_EQ(r ? (*r)["said"].get<std::string>() : r.error().Message(), tc.want) << tc.name;
  }
}

TEST(MethodTable, ASlowMethodsWorkStopsWhenItsTimeIsUp) {
  std::atomic<bool> working = false;
  std::atomic<bool> sawTheEnd = false;
  MethodTable t;
  t.Add({.name = "Slow", .limit = Millisecond * 50, .answer = "never in time"},
        [&](const Context& ctx, const NoArgs&) -> Result<Json> {
          working = true;
          // Work that would go on for a minute, honouring its context.
          const bool ranOut = !ctx.Wait(Minute);
          sawTheEnd = ranOut;
          working = false;
          if (Status st = ctx.Err(); !st) return Fail(st.error());
          return Json("finished");
        });
  auto m = t.Bind().value();
  auto r = m["Slow"](Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Slow took longer than 50ms");
  // The call answered only once the work had stopped: nothing is left
  // running behind it.
  EXPECT_TRUE(sawTheEnd);
  EXPECT_FALSE(working);
}

// Work that stops on its own time-out, set to the same deadline (as a
// transfer does), may notice before the context's timer has ended it: the
// call still says its time was up, not the work's own words.
TEST(MethodTable, WorkThatFailsOnceItsTimeIsUpReadsAsOutOfTime) {
  MethodTable t;
  t.Add({.name = "Fetch", .limit = Millisecond * 20, .answer = "never in time"},
        [](const Context& ctx, const NoArgs&) -> Result<Json> {
          while (Time::Now().Before(ctx.Deadline())) {
          }
          return Fail(Error("the transfer timed out"));
        });
  auto r = t.Bind().value()["Fetch"](Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Fetch took longer than 20ms");
}

TEST(MethodTable, AQuickMethodIsNotGivenATimeLimit) {
  MethodTable t;
  t.Add({.name = "Quick"}, [](const Context& ctx, const NoArgs&) -> Result<Json> { return Json(ctx.Deadline().IsZero()); });
  EXPECT_EQ(t.Bind().value()["Quick"](Json::array()).value(), Json(true));
}

using MethodTableOfTheApp = MethodsTest;

TEST_F(MethodTableOfTheApp, EveryMethodOnceAndAPauseWithoutItsMinutesRefused) {
  std::set<std::string> names;
  const MethodTable table = app_->Table();
  for (const MethodRow& row : table.Rows()) {
    EXPECT_TRUE(names.insert(row.spec.name).second) << row.spec.name;
    EXPECT_FALSE(row.spec.answer.empty()) << row.spec.name << " does not say what it answers";
  }
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  auto r = methods_["Pause"](Json{{"password", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the call to Pause was sent without minutes");
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());
}

TEST_F(MethodTableOfTheApp, TheDocumentListsEveryMethodAsTheTableHasIt) {
  const std::string want = MethodsDocument(app_->Table());
  std::ifstream in(std::filesystem::path(BRISEL_SOURCE_DIR) / "docs" / "methods.md");
  std::stringstream have;
  have << in.rdbuf();
  if (have.str() == want) return;
  const auto fresh = std::filesystem::path(BRISEL_BINARY_DIR) / "methods.md";
  std::ofstream(fresh) << want;
  ADD_FAILURE() << "docs/methods.md differs from the method table; the table's version is in " << fresh;
}

}  // namespace
}  // namespace brisel::ui
