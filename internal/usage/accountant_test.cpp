// The accountant over scripted sample sequences on a fake clock: what each
// stretch credits, to which hour, and when a switch is counted.
#include "internal/usage/accountant.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

namespace brisel::usage {
namespace {

const Time kTen = Time::UTC(2026, 12, 15, 10);

// One step of a sequence: a sample at kTen + at, or measuring switched off.
struct Step {
  Duration at;
  std::string exe;
  bool active = true;
  std::string site;
  bool off = false;
  Duration mono{};  // the monotonic tick, when the case gives one
};
Step Off() { return Step{Duration{}, "", false, "", true, {}}; }
Step At(Duration at, std::string exe, bool active = true) { return Step{at, std::move(exe), active, "", false, {}}; }
// A sample whose wall time is `wall` but whose monotonic tick is `mono`.
Step Clocked(Duration wall, Duration mono, std::string exe) { return Step{wall, std::move(exe), true, "", false, mono}; }

// (hour after kTen, kind, name, millis, switches)
using Row = std::tuple<int, std::string, std::string, int64_t, int64_t>;

std::vector<Step> Every5s(int from_s, int to_s, const std::string& exe, const std::string& site = "") {
  std::vector<Step> out;
  for (int s = from_s; s <= to_s; s += 5) out.push_back(Step{Second * s, exe, true, site, false, {}});
  return out;
}
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Row> Rows(std::vector<Entry> entries) {
  std::vector<Row> out;
  for (const Entry& e : entries)
    out.emplace_back((e.K.Hour - kTen) / Hour, e.K.Kind, e.K.Name, e.B.Millis, e.B.Switches);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AccountantTest, CreditsStretchesAndCountsSwitches) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Row> want;
  };
  const Case cases[] = {
      {"a minute sampled every 5 s", Every5s(0, 60, "editor.exe"), {{0, "app", "editor.exe", 60000, 1}}},
      {"a 20 s gap credits nothing but a new program still counts",
       {At(Second * 0, "editor.exe"), At(Second * 20, "game.exe"), At(Second * 25, "game.exe")},
       {{0, "app", "editor.exe", 0, 1}, {0, "app", "game.exe", 5000, 1}}},
      {"an idle sample stops crediting until the next active one",
       {At(Second * 0, "editor.exe"), At(Second * 5, "editor.exe"), At(Second * 10, "", false), At(Second * 15, "", false),
        At(Second * 20, "editor.exe"), At(Second * 25, "editor.exe")},
       {{0, "app", "editor.exe", 15000, 1}}},
      {"a stretch across the hour is divided",
       {At(Minute * 59 + Second * 58, "editor.exe"), At(Hour + Second * 3, "editor.exe")},
       {{0, "app", "editor.exe", 2000, 1}, {1, "app", "editor.exe", 3000, 0}}},
      {"browser on a site, editor, browser on the same site",
       Join({Every5s(0, 0, "chrome.exe", "a.test"), Every5s(5, 5, "editor.exe"), Every5s(10, 15, "chrome.exe", "a.test")}),
       {{0, "app", "chrome.exe", 10000, 2}, {0, "app", "editor.exe", 5000, 1}, {0, "site", "a.test", 10000, 1}}},
      {"measuring off and on again credits nothing between",
       Join({Every5s(0, 5, "editor.exe"), {Off()}, Every5s(15, 20, "editor.exe")}),
       {{0, "app", "editor.exe", 10000, 1}}},
      {"a wall clock set back an hour still credits the 5 s measured",
       {Clocked(Second * 3600, Second * 100, "editor.exe"), Clocked(Second * 5, Second * 105, "editor.exe")},
       {{1, "app", "editor.exe", 5000, 1}}},
      {"a wall clock set forward a day credits only the 5 s measured",
       {Clocked(Second * 0, Second * 100, "editor.exe"), Clocked(Hour * 24, Second * 105, "editor.exe")},
       {{0, "app", "editor.exe", 5000, 1}}},
      {"without an address-bar reader a browser gets only program time",
       Every5s(0, 10, "C:\\Program Files\\Google\\Chrome.EXE"), {{0, "app", "chrome.exe", 10000, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accountant acc;
    for (const Step& st : c.steps) {
      if (st.off) {
        acc.Forget();
        continue;
      }
      Sample s;
      s.At = kTen + st.at;
      s.Exe = st.exe;
      s.Active = st.active;
      s.Site = st.site;
      s.Mono = st.mono;
      acc.Observe(s);
    }
    EXPECT_EQ(acc.Pending(), c.want.size());
    EXPECT_EQ(Rows(acc.Take()), c.want);
    EXPECT_EQ(acc.Pending(), 0u);
  }
}

}  // namespace
}  // namespace brisel::usage
