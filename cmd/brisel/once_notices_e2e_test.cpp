// Once-only notices through the built brisel: five programs whose daily time
// is used up give five notices at one look of the time-limit watcher, more
// than the notice panel holds (one on show, three waiting), so one is
// dropped. What the panel dropped must not go into notices-sent.txt as
// shown: the next look, half a minute later, shows it, and every notice is
// seen once and recorded once.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/brisel/notices_sent.h"
#include "cmd/brisel/running_ui.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/limits/limits.h"
#include "internal/platform/notice_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;

const std::vector<std::string> kGames = {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"};

// How often each line occurs.
std::map<std::string, int> tally(const std::vector<std::string>& lines) {
  std::map<std::string, int> n;
  for (const std::string& l : lines) n[l]++;
  return n;
}

std::vector<std::string> recordLines(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : Split(ReadFile(path).value_or(""), "\n"))
    if (!l.empty()) out.push_back(l);
  return out;
}

class OnceNoticesE2E : public testsupport::TempDirTest {
 protected:
  // Each game limited to ten minutes a day, all ten used today.
  void SetUp() override {
    config::Config c = config::Default();
    c.Limits.Enabled = true;
    limits::Ledger l;
    l.Day = limits::dayOf(Time::Now());
    for (const std::string& exe : kGames) {
      config::TimeLimit r;
      r.Exe = exe;
      r.Weekdays = r.Weekend = 10;
      c.Limits.Rules.push_back(r);
      l.Used[exe] = 600 * 1000;
    }
    ASSERT_TRUE(config::Save(settings_, c));
    ASSERT_TRUE(limits::Write(DirName(settings_), l));
  }

  platform::ScopedMachine machine_;
  const std::string settings_ = config::DefaultPath().value();
};

TEST_F(OnceNoticesE2E, ANoticeThePanelDroppedIsShownAtTheNextLookAndRecordedOnce) {
  const std::string record = NoticeFile().value();
  RunningUI ui({std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel", "-config", settings_}, machine_.Root(),
               Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  // The first look is 30 s after the start, the next 30 s later; the four
  // the panel took take 24 s to show.
  ASSERT_TRUE(testsupport::Eventually([] { return script::NoticesShown().size() >= kGames.size(); }, 180))
      << "shown: " << script::NoticesShown().size() << "\nrecorded:\n"
      << ReadFile(record).value_or("") << "\n"
      << ui.Err();
  std::vector<std::string> titles;
  for (const std::string& n : script::NoticesShown()) titles.push_back(n.substr(0, n.find('\n')));
  std::map<std::string, int> wantTitles, wantKeys;
  const std::string today = limits::dayOf(Time::Now());
  for (const std::string& exe : kGames) {
    wantTitles["Time's up for " + exe + " today"] = 1;
    wantKeys["limit-out-" + exe + "-" + today] = 1;
  }
  EXPECT_EQ(tally(titles), wantTitles) << "each once";
  EXPECT_EQ(tally(recordLines(record)), wantKeys) << "each recorded once, once shown";
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

}  // namespace
}  // namespace brisel::ui
