#include "internal/config/focus.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/config/schedules.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  const Time start_ = Time::Local(2026, 1, 5, 9, 0);
};

FocusPreset Preset(const std::string& id) {
  auto p = FocusPresetByID(id);
  EXPECT_TRUE(p) << id;
  return p.value_or(FocusPreset{});
}

// Kind and length in minutes of each phase.
std::vector<std::pair<std::string, int64_t>> Shape(const std::vector<FocusPhase>& plan) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const FocusPhase& p : plan) out.push_back({p.Kind, (p.To - p.From) / Minute});
  return out;
}

TEST_F(FocusTest, Presets) {
  struct Case {
    std::string id;
    FocusPreset want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"classic", {"classic", Minute * 25, Minute * 5, Minute * 15}, ""},
      {"long", {"long", Minute * 50, Minute * 10, Minute * 20}, ""},
      {"deep", {"deep", Minute * 90, Minute * 20, Minute * 30}, ""},
      {"Classic", {}, "unknown focus length \"Classic\""},
      {" deep", {}, "unknown focus length \" deep\""},
      {"", {}, "unknown focus length \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = FocusPresetByID(c.id);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(FocusTest, PlanShapesAndLengths) {
  using Shape_t = std::vector<std::pair<std::string, int64_t>>;
  struct Case {
    std::string name, preset;
    int64_t rounds;
    Shape_t want;
    int64_t total;  // minutes
  };
  const std::vector<Case> cases = {
      {"classic 4", "classic", 4,
       {{"work", 25}, {"break", 5}, {"work", 25}, {"break", 5}, {"work", 25}, {"break", 5},
        {"work", 25}},
       115},
      {"classic 5", "classic", 5,
       {{"work", 25}, {"break", 5}, {"work", 25}, {"break", 5}, {"work", 25}, {"break", 5},
        {"work", 25}, {"long_break", 15}, {"work", 25}},
       155},
      {"one block", "deep", 1, {{"work", 90}}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = StartFocus(Default(), start_, Preset(c.preset), c.rounds);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    const FocusSession& s = cfg->Focus.Session;
    std::vector<FocusPhase> plan = s.Plan();
    EXPECT_EQ(Shape(plan), c.want);
    EXPECT_EQ(s.length(), Minute * c.total);
    EXPECT_EQ(plan.front().From, start_);
    EXPECT_EQ(plan.back().To, start_ + Minute * c.total);
    for (size_t i = 1; i < plan.size(); ++i) EXPECT_EQ(plan[i].From, plan[i - 1].To);
    // Breaks carry the number of the block they follow.
    if (plan.size() > 1) {
      EXPECT_EQ(plan[1].Round, 1);
    }
    EXPECT_EQ(plan.back().Round, c.rounds);
  }
}

TEST_F(FocusTest, StartAcceptsAndRefuses) {
  struct Case {
    std::string name;
    FocusPreset preset;
    int64_t rounds;
    std::string err;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"deep 6 lasts 10h50m", Preset("deep"), 6, ""},
      {"deep 7 lasts 12h40m", Preset("deep"), 7,
       "a focus session lasts at most 12h0m0s, not 12h40m0s"},
      {"classic 8", Preset("classic"), 8, ""},
      {"long 8 lasts 8h", Preset("long"), 8, ""},
      {"no blocks", Preset("classic"), 0,
       "a focus session has between 1 and 8 work blocks, not 0"},
      {"nine blocks", Preset("classic"), 9,
       "a focus session has between 1 and 8 work blocks, not 9"},
      {"three-hour block", {"x", Hour * 3, Minute * 5, Minute * 15}, 1, ""},
      {"block a second too long", {"x", Hour * 3 + Second, Minute * 5, Minute * 15}, 1,
       "a work block lasts between 1m0s and 3h0m0s, not 3h0m1s"},
      {"block too short", {"x", Second * 59, Minute * 5, Minute * 15}, 1,
       "a work block lasts between 1m0s and 3h0m0s, not 59s"},
      {"no break", {"x", Minute * 25, Duration(), Minute * 15}, 2,
       "a break lasts between 1m0s and 1h0m0s"},
      {"long break over an hour", {"x", Minute * 25, Minute * 5, Hour + Second}, 2,
       "a break lasts between 1m0s and 1h0m0s"},
      {"hour-long breaks", {"x", Minute * 25, Hour, Hour}, 2, ""},
  };
  const Config before = Default();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = StartFocus(before, start_, c.preset, c.rounds);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(got->Focus.Session.Started, start_);
      EXPECT_EQ(got->Focus.Session.Rounds, c.rounds);
      EXPECT_TRUE(got->Focus.Session.Ended.IsZero());
    }
  }
  EXPECT_EQ(StartFocus(before, start_, Preset("deep"), 6)->Focus.Session.length(),
            Hour * 10 + Minute * 50);
  EXPECT_EQ(StartFocus(before, start_, Preset("classic"), 8)->Focus.Session.length(),
            Hour * 4 + Minute * 5);
}

TEST_F(FocusTest, SessionCheckOrder) {
  FocusSession s{start_, Minute * 25, Minute * 5, Minute * 15, 2, {"social"}, {}};
  struct Case {
    std::string name;
    FocusSession session;
    std::string err;
  };
  auto with = [&](auto edit) {
    FocusSession copy = s;
    edit(copy);
    return copy;
  };
  const std::vector<Case> cases = {
      {"valid", s, ""},
      {"no start first", with([](auto& x) { x.Started = Time(); x.Rounds = 0; }),
       "a focus session needs a start"},
      {"no groups", with([](auto& x) { x.Groups.clear(); }),
       "a focus session needs something to block"},
      {"rounds before groups", with([](auto& x) { x.Groups.clear(); x.Rounds = -1; }),
       "a focus session has between 1 and 8 work blocks, not -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.session.check();
    if (c.err.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.err);
      EXPECT_TRUE(c.session.Plan().empty());
      EXPECT_FALSE(c.session.On(start_ + Minute));
    }
  }
}

TEST_F(FocusTest, Groups) {
  Config c = Default();
  EXPECT_EQ(c.Focus.FocusGroups(),
            (std::vector<std::string>{"social", "video", "games", "shopping"}));
  auto started = StartFocus(c, start_, Preset("classic"), 2);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Focus.Session.Groups,
            (std::vector<std::string>{"social", "video", "games", "shopping"}));
  EXPECT_TRUE(started->Focus.Groups.empty());

  c.Focus.Groups = {"gambling", "adult"};
  started = StartFocus(c, start_, Preset("classic"), 2);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Focus.Session.Groups, (std::vector<std::string>{"gambling", "adult"}));
  Config edited = *started;
  edited.Focus.Groups = {"news"};
  EXPECT_EQ(edited.Focus.Session.Groups, (std::vector<std::string>{"gambling", "adult"}));
}

TEST_F(FocusTest, PhaseAt) {
  Config c = *StartFocus(Default(), start_, Preset("classic"), 2);
  const FocusSession& s = c.Focus.Session;
  struct Case {
    std::string name;
    Time at;
    std::string kind;  // empty: no phase
    int64_t round;
  };
  const std::vector<Case> cases = {
      {"before the start", start_ - Second, "", 0},
      {"at the start", start_, "work", 1},
      {"end of the block is the break", start_ + Minute * 25, "break", 1},
      {"second block", start_ + Minute * 30, "work", 2},
      {"just before the end", start_ + Minute * 55 - Nanosecond, "work", 2},
      {"at the last end", start_ + Minute * 55, "", 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto got = s.At(cs.at);
    EXPECT_EQ(s.On(cs.at), !cs.kind.empty());
    if (cs.kind.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->Kind, cs.kind);
      EXPECT_EQ(got->Round, cs.round);
    }
  }
  EXPECT_FALSE(FocusSession{}.At(start_));
  std::vector<schedule::Span> spans = s.WorkSpans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].From, start_ + Minute * 30);
  EXPECT_EQ(spans[1].To, start_ + Minute * 55);
}

TEST_F(FocusTest, StopFocus) {
  const Config running = *StartFocus(Default(), start_, Preset("classic"), 4);
  const Time stop = start_ + Minute * 57;  // in the second break (55..60)
  Config stopped = StopFocus(running, stop);
  const FocusSession& s = stopped.Focus.Session;
  EXPECT_EQ(s.Ended, stop);
  std::vector<FocusPhase> plan = s.Plan();
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan.back().Kind, "break");
  EXPECT_EQ(plan.back().Round, 2);
  EXPECT_EQ(plan.back().To, stop);
  EXPECT_FALSE(s.At(stop));
  EXPECT_FALSE(s.At(start_ + Minute * 70));
  EXPECT_TRUE(s.At(stop - Second));
  EXPECT_EQ(focusView(stopped, stop + Second).Schedules, stopped.Schedules);

  struct Case {
    std::string name;
    Config config;
    Time at;
  };
  const std::vector<Case> unchanged = {
      {"no session", Default(), stop},
      {"not yet started", running, start_ - Minute},
      {"already over", running, start_ + Hour * 3},
      {"stopped before", stopped, stop + Minute},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StopFocus(c.config, c.at), c.config);
  }
  // A session stopped at its start has no phases at all.
  EXPECT_TRUE(StopFocus(running, start_).Focus.Session.Plan().empty());
}

TEST_F(FocusTest, View) {
  Config c = Default();  // filtering.groups: ads, tracking, security
  c.Focus.Groups = {"social", "security", "video", "games", "gambling"};
  c.Schedules = {ScheduleEntry{"games", "block_during", {{{}, "18:00", "20:00"}}, {}}};
  Plan always;
  always.ID = "p";
  always.Name = "Always";
  always.On = true;
  always.Groups = {"gambling"};
  c.Plans = {always};
  const Config started = *StartFocus(c, start_, Preset("classic"), 2);
  const std::vector<schedule::Span> spans = started.Focus.Session.WorkSpans();

  EXPECT_EQ(focusView(started, start_ - Minute), started);
  EXPECT_EQ(focusView(started, start_ + Hour), started);
  for (Time at : {start_ + Minute, start_ + Minute * 27}) {  // work block and break
    SCOPED_TRACE(at.RFC3339());
    Config view = focusView(started, at);
    ASSERT_EQ(view.Schedules.size(), 3u);
    EXPECT_EQ(view.Schedules[0].Group, "games");
    EXPECT_EQ(view.Schedules[0].Mode, "block_during");
    EXPECT_EQ(view.Schedules[0].Spans, spans);
    EXPECT_EQ(view.Schedules[1].Group, "social");
    EXPECT_EQ(view.Schedules[1].Mode, "block_during");
    EXPECT_TRUE(view.Schedules[1].Windows.empty());
    EXPECT_EQ(view.Schedules[1].Spans, spans);
    EXPECT_EQ(view.Schedules[2].Group, "video");
    EXPECT_TRUE(started.Schedules[0].Spans.empty());  // the settings passed in stay
  }

  // The table of the view blocks the focus groups in work blocks only.
  auto table = ScheduleTable(focusView(started, start_ + Minute));
  ASSERT_TRUE(table) << table.error().Message();
  EXPECT_TRUE(table->Blocking("social", start_ + Minute));
  EXPECT_FALSE(table->Blocking("social", start_ + Minute * 27));
  EXPECT_TRUE(table->Blocking("social", start_ + Minute * 31));
  EXPECT_TRUE(table->Blocking("games", start_ + Minute * 31));   // a span, outside the window
  EXPECT_FALSE(table->Blocking("games", start_ + Minute * 27));  // break, outside 18-20
  EXPECT_FALSE(table->Blocking("video", start_ + Minute * 56));
  EXPECT_TRUE(table->Blocking("security", start_ + Minute * 27));
}

TEST_F(FocusTest, KeepFocus) {
  const Config older = *StartFocus(Default(), start_, Preset("classic"), 2);
  const Config newer = *StartFocus(Default(), start_ + Minute, Preset("long"), 2);
  const Config stopped = StopFocus(older, start_ + Minute * 2);
  Config edited = older;
  edited.Filtering.Groups = {"ads"};
  struct Case {
    std::string name;
    Config stored, edited;
    FocusSession want;
  };
  Config edited_without = edited;
  edited_without.Focus.Session = {};
  const std::vector<Case> cases = {
      {"stored started later", newer, edited, newer.Focus.Session},
      {"stored stopped later", stopped, edited, stopped.Focus.Session},
      {"edit started later", older, newer, newer.Focus.Session},
      {"equal touch keeps the edit", older, edited, edited.Focus.Session},
      {"leaving the field out deletes nothing", older, edited_without, older.Focus.Session},
      {"no sessions", Default(), edited_without, FocusSession{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = KeepFocus(c.stored, c.edited);
    EXPECT_EQ(got.Focus.Session, c.want);
    EXPECT_EQ(got.Filtering.Groups, c.edited.Filtering.Groups);
  }
}

TEST_F(FocusTest, Validate) {
  FocusSession good{start_, Minute * 25, Minute * 5, Minute * 15, 2, {"social"}, {}};
  struct Case {
    std::string name;
    Focus focus;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"running", {{"video"}, good}, ""},
      {"unknown group without a session", {{"social", "Video"}, {}},
       "focus.groups: unknown group \"Video\""},
      {"zero start with nonsense",
       {{}, {Time(), Second, -Hour, Duration(), 99, {}, start_}}, ""},
      {"bad session", {{}, {start_, Hour * 4, Minute * 5, Minute * 15, 2, {"social"}, {}}},
       "focus.session: a work block lasts between 1m0s and 3h0m0s, not 4h0m0s"},
      {"unknown session group", {{}, {start_, Minute * 25, Minute * 5, Minute * 15, 2,
                                       {"social", "plan-0"}, {}}},
       "focus.session.groups: unknown group \"plan-0\""},
      {"ended session validated alike", {{}, {start_, Minute * 25, Minute * 5, Minute * 15, 0,
                                              {"social"}, start_ + Minute}},
       "focus.session: a focus session has between 1 and 8 work blocks, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.focus.Validate();
    testsupport::ExpectOkOrError(st, c.err);
  }
}

TEST_F(FocusTest, JSON) {
  setenv("TZ", "UTC", 1);
  tzset();
  FocusSession s{Time::UTC(2026, 1, 5, 9, 0), Minute * 25, Minute * 5, Minute * 15, 4,
                 {"social", "video"}, {}};
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"started":"2026-01-05T09:00:00Z","work":"25m0s","break":"5m0s",)"
            R"("long_break":"15m0s","rounds":4,"groups":["social","video"]})");
  s.Ended = Time::UTC(2026, 1, 5, 9, 10, 30);
  Focus f{{}, s};
  EXPECT_EQ(ToJSON(f).dump(),
            R"({"session":{"started":"2026-01-05T09:00:00Z","work":"25m0s","break":"5m0s",)"
            R"("long_break":"15m0s","rounds":4,"groups":["social","video"],)"
            R"("ended":"2026-01-05T09:10:30Z"}})");
  EXPECT_TRUE(IsZero(Focus{}));
  EXPECT_FALSE(IsZero(Focus{{"social"}, {}}));
  EXPECT_EQ(ToJSON(Focus{{"social"}, {}}).dump(), R"({"groups":["social"]})");

  Focus back;
  ASSERT_TRUE(FromJSON(ToJSON(f), "focus", &back));
  EXPECT_EQ(back, f);

  struct Case {
    std::string name, json, err;
  };
  const std::vector<Case> cases = {
      {"rounds not a number", R"({"session":{"rounds":"4"}})",
       "focus.session.rounds: want a whole number, got a string"},
      {"work unreadable", R"({"session":{"work":"25"}})", "parsing duration \"25\": "},
      {"groups not a list", R"({"groups":"social"})", "focus.groups: want a list, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focus got;
    Status st = FromJSON(Json::parse(c.json), "focus", &got);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().substr(0, c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace brisel::config
