// The report's words that do not depend on the machine: the summary
// sentence, the short lists of names and the fixes of the protection layers.
#include <gtest/gtest.h>

#include "internal/health/checks.h"
#include "internal/health/health.h"

namespace brisel::health {
namespace {

TEST(Summary, SpeaksOfGapsBeforeUnknowns) {
  struct Case {
    const char* name;
    int gaps, unknowns;
    const char* want;
  } cases[] = {
      {"nothing missing", 0, 0, "Everything configured is in force."},
      {"one gap beats three unknowns", 1, 3, "One protection is configured but not in force."},
      {"two gaps", 2, 0, "2 protections are configured but not in force."},
      {"one unknown", 0, 1,
       "Everything that could be checked is in force. One check could not be completed \u2014 see below."},
      {"four unknowns", 0, 4,
       "Everything that could be checked is in force. 4 checks could not be completed \u2014 see below."},
  };
  for (const Case& c : cases) EXPECT_EQ(healthSummary(c.gaps, c.unknowns), c.want) << c.name;
}

TEST(ShortNames, ListsEachBrowserOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> in, want;
  } cases[] = {
      {"one browser's extension and proxy locations",
       {"Google Chrome extension permissions", "Google Chrome proxy"},
       {"Google Chrome"}},
      {"Firefox's proxy and private browsing",
       {"Mozilla Firefox proxy", "Mozilla Firefox private browsing", "Microsoft Edge"},
       {"Mozilla Firefox", "Microsoft Edge"}},
      {"a machine-wide location stays as it reads", {"Windows proxy (per-machine)"}, {"Windows proxy (per-machine)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shortNames(c.in), c.want) << c.name;
}

TEST(ShortList, NamesThreeThenCountsTheRest) {
  struct Case {
    std::vector<std::string> in;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"a.exe", "b.exe", "c.exe"}, "a.exe, b.exe, c.exe"},
      {{"a.exe", "b.exe", "c.exe", "d.exe"}, "a.exe, b.exe, c.exe and 1 more"},
      {{"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"}, "a.exe, b.exe, c.exe and 2 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortList(c.in), c.want);
  EXPECT_EQ(joinAnd({"URLhaus"}), "URLhaus");
  EXPECT_EQ(joinAnd({"URLhaus", "CERT Polska"}), "URLhaus and CERT Polska");
  EXPECT_EQ(joinAnd({"a", "b", "c"}), "a, b and c");
}

TEST(SettingsFix, FirstContainedNameWins) {
  struct Case {
    const char* layer;
    const char* want;
  } cases[] = {
      {"File permissions", "Run this once from an administrator prompt: brisel-svc -protect-settings"},
      {"Password", "Set one on the Protection screen."},
      {"Unblock delay",
       "Choose a delay on the Protection screen. It is the only layer an administrator cannot step around."},
      {"Uninstall protection", "Turn it on on the Protection screen."},
      {"Something new", "Set it up on the Protection screen."},
  };
  for (const Case& c : cases) EXPECT_EQ(settingsFix(c.layer), c.want) << c.layer;
}

}  // namespace
}  // namespace brisel::health
