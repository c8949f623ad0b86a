// The tracker over the simulated desktop of a session, driven by scripted
// ticks on a fake clock: what it samples, what it writes and when.
#include "internal/usage/tracker.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/base/log.h"
#include "internal/platform/processes.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/program.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::usage {
namespace {

namespace script = platform::script;

const Time kBase = Time::UTC(2026, 12, 15, 10);

// One tick of the script: before runs first (the desktop changes, a check).
struct TickStep {
  TickKind kind;
  Duration at;
  std::function<void()> before = nullptr;
};

// Hands out the steps in order, then ends; its clock reads the last tick.
class Script final : public TickSource, public Clock {
 public:
  explicit Script(std::vector<TickStep> steps) : steps_(std::move(steps)) {}
  std::optional<Tick> Next(const Context& ctx) override {
    if (ctx.Done() || i_ == steps_.size()) return std::nullopt;
    TickStep& s = steps_[i_++];
    if (s.before) s.before();
    now_ = kBase + s.at;
    return Tick{s.kind, now_, {}};
  }
  Time Now() const override { return now_; }

 private:
  std::vector<TickStep> steps_;
  size_t i_ = 0;
  Time now_ = kBase;
};

TickStep S(int sec, std::function<void()> before = nullptr) { return TickStep{TickKind::Sample, Second * sec, std::move(before)}; }

// This test process acts as the interface in session 1, with a browser and
// an editor running as real programs.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script::SignInSession(1, "alice"));
    setenv("BRISEL_SIM_SESSION", "1", 1);
    chrome_ = testsupport::StartProgram(dir_.Path("chrome.exe"));
    editor_ = testsupport::StartProgram(dir_.Path("Editor.exe"));
    ASSERT_GT(chrome_, 0);
    ASSERT_GT(editor_, 0);
    auto s = Store::Open(dir_.Path("usage.db"), false);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
  }
  void TearDown() override {
    unsetenv("BRISEL_SIM_SESSION");
    for (pid_t p : {chrome_, editor_}) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    (void)script::ClearFailures();
  }
  std::function<void()> Browser(std::string address) {
    return [this, address] {
      ASSERT_TRUE(script::SetForeground(1, script::Window{5, static_cast<uint32_t>(chrome_), address, address}));
    };
  }
  std::function<void()> Editor() {
    return [this] { ASSERT_TRUE(script::SetForeground(1, script::Window{7, static_cast<uint32_t>(editor_), "notes", std::nullopt})); };
  }
  // The image path the system gives for a program, as the probe sees it.
  static std::string ImagePath(pid_t pid) {
    auto h = platform::OpenProcess(static_cast<uint32_t>(pid), platform::process_access::kQueryLimitedInformation);
    if (!h) return "";
    auto p = h->ImagePath();
    return p ? *p : "";
  }
  std::vector<AppUsage> Apps() {
    auto a = store_->Apps(ctx_, kBase, kBase);
    EXPECT_TRUE(a) << a.error().Message();
    std::vector<AppUsage> out = a ? *a : std::vector<AppUsage>{};
    std::sort(out.begin(), out.end(), [](auto& x, auto& y) { return x.exe < y.exe; });
    return out;
  }
  std::vector<std::pair<std::string, int64_t>> Sites() {
    auto t = store_->Totals(ctx_, kSite, kBase, kBase + Hour);
    EXPECT_TRUE(t) << t.error().Message();
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& n : t ? *t : std::vector<NamedTotal>{}) out.emplace_back(n.name, n.millis);
    std::sort(out.begin(), out.end());
    return out;
  }
  TrackerOptions Options() {
    TrackerOptions o;
    o.enabled = true;
    o.sites = true;
    o.retention = Hour * 24 * 30;
    o.siteWait = Minute;  // a busy machine may take seconds to set up the reader
    return o;
  }

  platform::ScopedMachine m_;
  testsupport::TempDir dir_;
  pid_t chrome_ = 0, editor_ = 0;
  std::unique_ptr<Store> store_;
  Context ctx_ = Context::Background();
};

// Two sites in the browser, then the editor; a write half way, and the rest
// written when the loop ends. The old hour goes at the first prune.
TEST_F(TrackerTest, SamplesProgramsAndSitesAndWritesTheLastBucketsAtShutdown) {
  const Time old = kBase - Hour * 24 * 40;
  ASSERT_TRUE(store_->Add(ctx_, {Entry{Key{old, "app", "old.exe"}, Bucket{1000, 1}}}));
  const std::string chromePath = ImagePath(chrome_), editorPath = ImagePath(editor_);
  // The machine keeps the resource by its own path; the probe sees Windows text.
  ASSERT_TRUE(script::SetFileVersion(dir_.Path("chrome.exe"),
                                     platform::FileVersionInfo{{{0x0409, 0x04b0}}, "", "", "", "Google Chrome"}));
  int64_t editorAtWrite = -1;
  Script ticks({S(0, Browser("https://a.test/x")), S(5), S(10, Browser("https://www.b.test/")), S(15),
                S(20, Editor()), S(25), S(30), TickStep{TickKind::Write, Second * 30},
                S(35, [&] { editorAtWrite = Apps().at(1).millis; }), S(40)});
  Tracker t(*store_, Options(), ticks);
  t.Run(ctx_, &ticks);

  EXPECT_EQ(editorAtWrite, 10000);
  EXPECT_EQ(Apps(), (std::vector<AppUsage>{{"chrome.exe", "Google Chrome", chromePath, 20000, 1},
                                           {"editor.exe", "Editor", editorPath, 20000, 1}}));
  EXPECT_EQ(Sites(), (std::vector<std::pair<std::string, int64_t>>{{"a.test", 10000}, {"b.test", 10000}}));
  auto gone = store_->Apps(ctx_, old, old);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

// Without an address-bar reader a browser still gets its time and sites get
// none; switching measuring off and on again credits nothing between.
TEST_F(TrackerTest, NoAddressBarReaderAndMeasuringOffAndOn) {
  ASSERT_TRUE(script::FailWith("CoCreateInstance", 0x80040154u, "CUIAutomation", -1));
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Tracker* tr = nullptr;
  Script ticks({S(0, Browser("https://a.test/")), S(5), S(10), S(15, [&] { tr->Configure(false, true, {}, {}); }),
                S(20, [&] { tr->Configure(true, true, {}, {}); }), S(25)});
  Tracker t(*store_, Options(), ticks);
  tr = &t;
  t.Run(ctx_, &ticks);
  log::SetSink(nullptr);

  EXPECT_TRUE(t.Enabled());
  const std::vector<AppUsage> apps = Apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].millis, 15000);
  EXPECT_TRUE(Sites().empty());
  const auto lines = sink->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("usage: the address bar cannot be read, so website time is not recorded") != std::string::npos;
  }));
}

// The hourly prune uses the retention in force, and goes on while measuring
// is off; the first prune kept what the first retention allowed.
TEST_F(TrackerTest, PruneTicksUseTheConfiguredRetentionEvenWhenOff) {
  const Time old = kBase - Hour * 24 * 10;
  ASSERT_TRUE(store_->Add(ctx_, {Entry{Key{old, "app", "old.exe"}, Bucket{1000, 1}}}));
  TrackerOptions o = Options();
  o.enabled = false;
  Tracker* tr = nullptr;
  bool keptAtStart = false;
  Script ticks({TickStep{TickKind::Prune, Hour, [&] {
                  keptAtStart = !store_->Apps(ctx_, old, old)->empty();
                  tr->Configure(false, false, {}, Hour * 24 * 7);
                }}});
  Tracker t(*store_, o, ticks);
  tr = &t;
  t.Run(ctx_, &ticks);
  EXPECT_TRUE(keptAtStart);
  EXPECT_FALSE(t.Enabled());
  EXPECT_TRUE(store_->Apps(ctx_, old, old)->empty());
}

// Runs one statement on the database through a connection of its own.
void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A write that fails drops its buckets and says so; the next write carries
// only the time after it.
TEST_F(TrackerTest, AFailedWriteLosesItsBuckets) {
  const std::string db = dir_.Path("usage.db");
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Script ticks({S(0, Editor()), S(5), S(10), TickStep{TickKind::Write, Second * 10, [&] {
                                                    Exec(db, "ALTER TABLE usage RENAME TO held");
                                                  }},
                S(15, [&] { Exec(db, "ALTER TABLE held RENAME TO usage"); }), S(20)});
  Tracker t(*store_, Options(), ticks);
  t.Run(ctx_, &ticks);
  log::SetSink(nullptr);

  const std::vector<AppUsage> apps = Apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].millis, 10000);  // 10 s to 20 s; the first 10 s were dropped
  EXPECT_EQ(apps[0].switches, 0);
  const auto lines = sink->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("usage: writing failed") != std::string::npos && l.find("buckets=1") != std::string::npos;
  }));
}

// A clear between two writes takes the time not yet written with it: only
// what is measured after the clear is written.
TEST_F(TrackerTest, AClearDropsTheTimeNotYetWritten) {
  Tracker* tr = nullptr;
  Script ticks({S(0, Editor()), S(5), TickStep{TickKind::Write, Second * 5}, S(10),
                S(15, [&] { ASSERT_TRUE(tr->Clear(ctx_)); }), S(20), S(25)});
  Tracker t(*store_, Options(), ticks);
  tr = &t;
  t.Run(ctx_, &ticks);

  const std::vector<AppUsage> apps = Apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].millis, 10000);  // 15 s to 25 s
}

// On its own thread with real tickers: the editor's time reaches the file
// while it runs, and stopping leaves nothing behind. A folder that is a
// file cannot hold the database.
TEST_F(TrackerTest, TrackerThreadRunsOnTheRealClock) {
  Editor()();
  ASSERT_TRUE(std::filesystem::exists(dir_.Path("usage.db")));
  auto bad = TrackerThread::Start(dir_.Path("usage.db/sub/usage.db"), Options());
  EXPECT_FALSE(bad);
  TrackerOptions o = Options();
  o.sampleEvery = Millisecond * 200;  // gaps up to 600 ms count, ample on a busy machine
  o.writeEvery = Millisecond * 300;
  auto t = TrackerThread::Start(dir_.Path("usage.db"), o);
  ASSERT_TRUE(t) << t.error().Message();
  const Time now = Time::Now();
  auto editorMillis = [&] {
    auto a = store_->Apps(ctx_, now - Hour, now + Hour);
    return a && !a->empty() ? (*a)[0].millis : 0;
  };
  EXPECT_TRUE(testsupport::Eventually([&] { return editorMillis() > 0; }));
  EXPECT_TRUE((*t)->tracker().Enabled());
  auto span = (*t)->store().Span(ctx_);
  ASSERT_TRUE(span);
  EXPECT_FALSE(span->first.IsZero());
  (*t)->Stop();
  (*t)->Stop();
  // A caller still holding the thread after it stopped meets a closed
  // database, not a freed one.
  EXPECT_FALSE((*t)->Running());
  EXPECT_TRUE((*t)->tracker().Enabled());
  Status cleared = (*t)->store().Clear(ctx_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().Message(), "usage: the database is closed");
}

}  // namespace
}  // namespace brisel::usage
