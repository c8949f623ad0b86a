#include "internal/browserlock/sweeper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/browserlock/testing.h"
#include "internal/platform/sim_testing.h"

namespace brisel::browserlock {
namespace {

using testing::FakeBrowsers;
using std::chrono::milliseconds;

// How long a stopped process may take to end: a limit for a failure, not a
// measurement, so a busy machine gets it too.
constexpr milliseconds kStopWait{20000};

const std::string kPF = R"(C:\Program Files\)";

class SweeperTest : public ::testing::Test {
 protected:
  // Real listing limited to this machine, real termination, a fixed clock.
  SweepHooks hooks() {
    SweepHooks h;
    h.list = [root = machine_.Root()] { return testing::RunningHere(root); };
    h.now = [this] { return now_; };
    return h;
  }
  std::string native(const std::string& win) { return platform::ToNativePath(win).value(); }

  platform::ScopedMachine machine_;
  FakeBrowsers procs_;
  Time now_ = Time::UTC(2026, 12, 14, 9);
};

TEST_F(SweeperTest, StopsUnsupportedBrowsersInOneSweep) {
  struct Case {
    std::string name, path;
    std::optional<platform::FileVersionInfo> version;
    std::vector<std::string> beside;
    bool stopped;
  };
  const Case cases[] = {
      {"listed unsupported", kPF + R"(Opera\opera.exe)", {}, {}, true},
      {"supported browser", kPF + R"(Google\chrome.exe)", {}, {}, false},
      {"renamed copy by its version resource", kPF + R"(Tools\notes.exe)",
       testing::Version("Opera Norway AS", "", "opera.exe"), {}, true},
      {"unknown Chromium browser by its engine shape", kPF + R"(NewB\mybrowser.exe)", {},
       {R"(NewB\120.0.1.2\chrome_elf.dll)"}, true},
      {"Firefox engine named by its product", kPF + R"(Fox\sf.exe)",
       testing::Version("", "Strange Fox"), {R"(Fox\xul.dll)"}, true},
      {"allowed by exception", kPF + R"(Waterfox\waterfox.exe)", {}, {}, false},
      {"the real WebView2 runtime",
       R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.1\msedgewebview2.exe)",
       testing::Version("Microsoft Corporation", "Microsoft Edge WebView2"),
       {R"(Microsoft\EdgeWebView\Application\120.0.1\chrome_elf.dll)"}, false},
      {"embedded Chromium", kPF + R"(Chat\chat.exe)", {}, {R"(Chat\chrome_elf.dll)", R"(Chat\libcef.dll)"}, false},
  };
  std::vector<pid_t> pids;
  for (const Case& c : cases) {
    FakeBrowsers::Install(c.path, c.version);
    for (const std::string& f : c.beside) {
      const bool x86 = c.path.starts_with(R"(C:\Program Files (x86)\)");
      FakeBrowsers::Put((x86 ? std::string(R"(C:\Program Files (x86)\)") : kPF) + f);
    }
  }
  for (const Case& c : cases) pids.push_back(procs_.Start(c.path));
  pid_t second_opera = procs_.Start(cases[0].path);

  Sweeper s({"WATERFOX.EXE"}, hooks());
  auto stops = s.Sweep();
  ASSERT_TRUE(stops.has_value()) << stops.error().Message();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(procs_.Ended(pids[i], cases[i].stopped ? kStopWait : milliseconds(0)), cases[i].stopped);
  }
  EXPECT_TRUE(procs_.Ended(second_opera, kStopWait));

  // One record per browser, in process-list order (ids ascend as started).
  std::vector<std::pair<std::string, std::string>> got;
  for (const Stopped& st : *stops) got.emplace_back(st.Name, st.Why);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Opera", "an unsupported browser"},
      {"mybrowser.exe", "an unrecognised Chromium browser (chrome_elf.dll beside mybrowser.exe)"},
      {"Strange Fox", "an unrecognised Firefox-engine browser (xul.dll beside sf.exe)"},
  };
  EXPECT_EQ(got, want) << "the renamed Opera copy is announced under Opera's first stop";

  // Within the minute a new process is still stopped but is no news.
  pid_t again = procs_.Start(kPF + R"(Tools\notes.exe)");
  now_ = now_ + Second * 59;
  auto quiet = s.Sweep();
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->empty());
  EXPECT_TRUE(procs_.Ended(again, kStopWait));
  // A minute after its announcement it is news again.
  again = procs_.Start(kPF + R"(Opera\opera.exe)");
  now_ = now_ + Second;
  auto news = s.Sweep();
  ASSERT_TRUE(news.has_value());
  ASSERT_EQ(news->size(), 1u);
  EXPECT_EQ((*news)[0].Exe, "opera.exe");
  EXPECT_TRUE(procs_.Ended(again, kStopWait));
}

// A browser copied under the name of an exempt program is not exempt: it
// lies outside Brisel's folder, or its version resource gives it away.
TEST_F(SweeperTest, CopyUnderAnExemptNameIsStopped) {
  const platform::FileVersionInfo opera = testing::Version("Opera Norway AS", "", "opera.exe");
  const std::string paths[] = {kPF + R"(Tools\webview2.exe)", kPF + R"(Tools\msedgewebview2.exe)",
                               kPF + R"(Tools\brisel.exe)", kPF + R"(Tools\brisel-svc.exe)"};
  std::vector<pid_t> pids;
  for (const std::string& p : paths) {
    FakeBrowsers::Install(p, opera);
    pids.push_back(procs_.Start(p));
  }
  Sweeper s({}, hooks());
  ASSERT_TRUE(s.Sweep().has_value());
  for (size_t i = 0; i < pids.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_TRUE(procs_.Ended(pids[i], kStopWait));
  }
}

// An id identified as a browser but given to another program before the
// stop is left running.
TEST_F(SweeperTest, RecycledIdIsNotKilled) {
  FakeBrowsers::Install(kPF + R"(Other\editor.exe)");
  pid_t other = procs_.Start(kPF + R"(Other\editor.exe)");
  SweepHooks h = hooks();
  // The listing as it was a moment ago: this id ran Opera.
  h.list = [other] { return Result<std::vector<Process>>(std::vector<Process>{{other, kPF + R"(Opera\opera.exe)"}}); };
  Sweeper s({}, h);
  auto stops = s.Sweep();
  ASSERT_TRUE(stops.has_value());
  EXPECT_TRUE(stops->empty());
  EXPECT_FALSE(procs_.Ended(other, milliseconds(200)));

  Status st = terminate({other, kPF + R"(Opera\opera.exe)"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrProcessChanged));
}

TEST_F(SweeperTest, EndedProcessCountsAsEnded) {
  FakeBrowsers::Install(kPF + R"(Opera\opera.exe)");
  pid_t p = procs_.Start(kPF + R"(Opera\opera.exe)");
  ::kill(p, SIGKILL);  // ends on its own before the stop; not yet reaped
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(terminate({p, kPF + R"(Opera\opera.exe)"}));
  EXPECT_FALSE(terminate({999999999, kPF + R"(Opera\opera.exe)"}));
}

// Verdicts are kept per path and file times: a sweep identifies again only
// an executable that changed.
TEST_F(SweeperTest, VerdictsAreCachedByFileTime) {
  const std::string path = kPF + R"(Tools\plain.exe)";
  FakeBrowsers::Install(path);
  int identified = 0;
  SweepHooks h = hooks();
  h.list = [&] { return Result<std::vector<Process>>(std::vector<Process>{{11, path}, {12, path}}); };
  h.identify = [&](const std::string& p) {
    ++identified;
    return Identify(p);
  };
  Sweeper s({}, h);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Sweep().has_value());
  EXPECT_EQ(identified, 1);
  // The file is replaced in place: judged afresh.
  struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native(path).c_str(), times, 0), 0);
  ASSERT_TRUE(s.Sweep().has_value());
  EXPECT_EQ(identified, 2);
}

TEST(Journal, KeepsTheNewestFifty) {
  platform::ScopedMachine m;
  const std::string path = DefaultJournalPath(m.Root() + "/data/brisel.db");
  EXPECT_EQ(path, m.Root() + "/data/browser-lock.json");
  Journal j(path);
  auto stop = [](int i) {
    return Stopped{Time::UTC(2026, 12, 14, 9, 0, i, 500000000), "Opera", "opera.exe", R"(C:\o\opera.exe)",
                   "an unsupported browser", true};
  };
  std::vector<Stopped> first;
  for (int i = 0; i < 49; ++i) first.push_back(stop(i));
  ASSERT_TRUE(j.Append(first));
  ASSERT_TRUE(j.Append({stop(49), stop(50), stop(51)}));
  auto got = ReadJournal(path);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 50u);
  EXPECT_EQ(got->front(), stop(2));
  EXPECT_EQ(got->back(), stop(51));
  std::string text = ReadFile(path).value();
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"at\": \"2026-12-14T")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("    \"named\": true\n  }\n]")) << text.substr(text.size() - 80);

  ASSERT_TRUE(WriteFileAtomic(path, "not json"));
  ASSERT_TRUE(j.Append({stop(1)}));
  EXPECT_EQ(ReadJournal(path)->size(), 1u);
  EXPECT_EQ(ReadFile(path + ".damaged").value_or(""), "not json") << "a damaged journal is kept aside";
  EXPECT_TRUE(Journal("").Append({stop(1)}));
}

}  // namespace
}  // namespace brisel::browserlock
