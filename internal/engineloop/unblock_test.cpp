#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/config/pending.h"
#include "internal/config/weaken.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::kNow;
using Calls = std::vector<std::string>;

// Settings in force with two sites on the owner's block list, already
// loaded into the filter, and the settings watcher over them.
config::Config Guarded(TestHost& host, Loops& loops, Duration delay) {
  config::Config c = LocalSettings();
  c.Filtering.Block = {"a.example", "b.example"};
  c.Protection.UnblockDelay = delay;
  host.Install(c);
  host.Filter()->LoadUser({"a.example", "b.example"}, {});
  loops.makeWatcher(FingerprintOf(host.Path()));
  return c;
}

// What a person does with a text editor, and what the watcher then reports:
// the change from the settings it holds, which are those in force.
config::Change EditFile(TestHost& host, const config::Config& in_force, const config::Config& edited) {
  EXPECT_TRUE(config::Save(host.Path(), edited));
  auto r = host.state.Watcher()->Reload();
  EXPECT_TRUE(r && r->has_value());
  if (!r || !r->has_value()) return config::NewChange(in_force, edited, Time::Now());
  EXPECT_EQ((**r).Old, in_force) << "the watcher holds the settings in force";
  return **r;
}

config::Config Without(config::Config c, const std::string& site) {
  std::erase(c.Filtering.Block, site);
  return c;
}

// Wakes as soon as a file is renamed to name in folder (inotify), the way
// an atomic write replaces it.
class RenameWatch {
 public:
  RenameWatch(const std::string& folder, std::string name)
      : fd_(inotify_init1(IN_CLOEXEC)), name_(std::move(name)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO), 0);
  }
  ~RenameWatch() { ::close(fd_); }
  // True when the rename happened, false after twenty seconds without it
  // (a failure, not a measurement, so a busy machine has the usual limit).
  bool Wait() {
    alignas(inotify_event) char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        if (e->len > 0 && name_ == e->name) return true;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_;
  std::string name_;
};

config::PendingChange Pending(TestHost& host) {
  auto p = config::LoadPending(config::PendingPath(host.Path()));
  EXPECT_TRUE(p) << p.error().Message();
  return p ? *p : config::PendingChange{};
}

TEST(UnblockDelay, ZeroDelayAppliesAtOnce) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Duration());
  config::Config next = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, next));
  EXPECT_EQ(host.Settings(), next);
  EXPECT_FALSE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionNone);
}

// An edit the watcher reports is judged at the loops' clock: a pause of an
// hour from the loops' now weakens protection and is held back, whatever
// the wall clock says (on it, that hour is long past).
TEST(UnblockDelay, AnEditIsJudgedAtTheLoopsClock) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  config::Config next = old;
  next.Filtering.PauseUntil = kNow + Hour;
  ASSERT_TRUE(config::Weakens(old, next, Time::Now()).empty()) << "the wall clock is past the hour";
  const config::Change seen = EditFile(host, old, next);
  EXPECT_EQ(seen.Weakens, config::Weakens(old, next, kNow));
  loops.applyChange(Context::Background(), seen);
  EXPECT_EQ(host.Settings(), old);
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
}

// The whole life of a held-back edit: the file is put back, the change
// waits with its reasons, the site stays blocked, and the change applies
// exactly when it falls due.
TEST(UnblockDelay, HeldBackThenAppliedWhenDue) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  config::Config next = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, next));

  EXPECT_EQ(host.FileSettings(), old) << "the settings file is put back";
  EXPECT_TRUE(host.WatcherInStep());
  EXPECT_EQ(host.Settings(), old);
  config::PendingChange p = Pending(host);
  EXPECT_EQ(p.Reasons, config::Weakens(old, next, kNow));
  EXPECT_FALSE(p.Reasons.empty());
  EXPECT_EQ(p.ApplyAfter, kNow + Minute * 2);
  EXPECT_EQ(p.Settings, next);
  EXPECT_EQ(p.Base, old);
  EXPECT_TRUE(logs.Has("msg=\"settings change held back by the unblock delay\" applies_in=2m0s")) << logs.All();
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionBlock);

  clock.Set(kNow + Minute * 2 - Second);
  loops.applyDuePending(Context::Background());
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionBlock);

  host.calls.Take();
  clock.Set(kNow + Minute * 2);
  loops.applyDuePending(Context::Background());
  EXPECT_FALSE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.FileSettings(), next);
  EXPECT_EQ(host.Settings(), next);
  EXPECT_TRUE(host.WatcherInStep());
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionNone);
  EXPECT_EQ(host.Filter()->Check("b.example").Action, decision::ActionBlock);
  EXPECT_EQ(host.calls.Take(), (Calls{"RememberSettings", "FlushNames"}))
      << "applied at once: neither held again nor counted as a pause";
  EXPECT_TRUE(logs.Has("unblock delay elapsed; applying the held-back change")) << logs.All();
}

// The watcher can read the settings file between the held-back change being
// written there and being told of it; the change it then reports, waiting on
// the apply lock, is the one already in force and must not be held again.
TEST(UnblockDelay, TheAppliedChangeSeenByTheWatcherIsNotHeldAgain) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  config::Config next = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, next));
  clock.Set(kNow + Minute * 2);
  loops.applyDuePending(Context::Background());
  ASSERT_EQ(host.Settings(), next);

  config::Change seen = config::NewChange(old, next, clock.Now());
  ASSERT_FALSE(seen.Weakens.empty());
  loops.applyChange(Context::Background(), seen);
  EXPECT_FALSE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.FileSettings(), next);
  EXPECT_EQ(host.Settings(), next);
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionNone);
}

// A later weakening edit is folded into the waiting change: a new reason
// restarts the clock, reasons already recorded keep it.
TEST(UnblockDelay, FoldingTable) {
  struct Case {
    std::string name;
    std::function<config::Config(const config::Config& in_force)> second;
    Time wantApplyAfter;
    config::NullableList<std::string> wantBlock;  // of the waiting settings
  };
  const Time later = kNow + Minute;
  const Case cases[] = {
      {"a new reason restarts the clock", [](const auto& c) { return Without(Without(c, "a.example"), "b.example"); },
       later + Minute * 2, config::NullableList<std::string>::Empty()},
      {"the same reason keeps the time", [](const auto& c) {
         config::Config n = Without(c, "a.example");
         n.Filtering.BlockMode = "refused";
         return n;
       },
       kNow + Minute * 2, {"b.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config old = Guarded(host, loops, Minute * 2);
    loops.applyChange(Context::Background(), EditFile(host, old, Without(old, "a.example")));
    clock.Set(later);
    loops.applyChange(Context::Background(), EditFile(host, old, c.second(old)));
    config::PendingChange p = Pending(host);
    EXPECT_EQ(p.ApplyAfter, c.wantApplyAfter);
    EXPECT_EQ(p.Settings.Filtering.Block, c.wantBlock);
    EXPECT_EQ(host.FileSettings(), old);
  }
}

TEST(UnblockDelay, NothingAppliesDuringAHardMoment) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  config::Config next = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, next));
  // A hard moment started meanwhile (a tightening edit, applied at once).
  config::Config hard = old;
  hard.Protection.HardMomentUntil = kNow + Hour;
  loops.applyChange(Context::Background(), EditFile(host, old, hard));
  ASSERT_EQ(host.Settings(), hard);

  clock.Set(kNow + Minute * 30);
  loops.applyDuePending(Context::Background());
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.Settings(), hard);

  clock.Set(kNow + Hour);
  loops.applyDuePending(Context::Background());
  EXPECT_FALSE(FileExists(config::PendingPath(host.Path())));
  config::Config want = next;
  want.Protection.HardMomentUntil = kNow + Hour;  // an edit made meanwhile survives
  EXPECT_EQ(host.Settings(), want);
}

// A command's edit saved after the engine last read the file (it has not
// seen it yet) is still in the file once a due change lands: the landing
// re-reads the stored record under the settings lock and lays the change
// over it, instead of writing the engine's own copy over the command's.
TEST(UnblockDelay, ADueChangeLandsOverAnEditTheEngineHasNotSeen) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  const config::Config old = Guarded(host, loops, Minute * 2);
  // The held edit takes a.example away; the command then adds c.example.
  config::Config command = old;
  command.Filtering.Block.push_back("c.example");
  loops.applyChange(Context::Background(), EditFile(host, old, Without(old, "a.example")));
  ASSERT_EQ(host.FileSettings(), old) << "the held edit is put back in the file";
  ASSERT_TRUE(config::Save(host.Path(), command));

  clock.Set(kNow + Minute * 2);
  loops.applyDuePending(Context::Background());
  EXPECT_FALSE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.FileSettings().Filtering.Block, (std::vector<std::string>{"b.example", "c.example"}));
}

// Putting a held edit back re-reads the stored record under the settings
// lock too: a command that saved after the engine read the held edit keeps
// its change, and only the held edit's own fields go back.
TEST(UnblockDelay, PuttingAHeldEditBackKeepsAnEditTheEngineHasNotSeen) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  const config::Config old = Guarded(host, loops, Minute * 2);
  const config::Change held = EditFile(host, old, Without(old, "a.example"));
  config::Config command = Without(old, "a.example");
  command.Filtering.Block.push_back("c.example");
  ASSERT_TRUE(config::Save(host.Path(), command));

  loops.applyChange(Context::Background(), held);
  std::vector<std::string> block = host.FileSettings().Filtering.Block;
  std::sort(block.begin(), block.end());
  EXPECT_EQ(block, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
  // The command's change is then read from the file as a change of its own.
  auto next = host.state.Watcher()->Reload();
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((**next).Old, old);
  EXPECT_TRUE((**next).Weakens.empty());
}

// A change recorded in a folder any user can write into is not trusted:
// the refusal is logged at most once an hour and the change applies once
// the folder is protected again.
TEST(UnblockDelay, UntrustedFolderRefusesHourly) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  loops.applyChange(Context::Background(), EditFile(host, old, Without(old, "a.example")));
  ASSERT_EQ(chmod(host.Dir().c_str(), 0777), 0);
  const std::string refusal = "refusing to apply a held-back settings change";
  struct Step {
    Duration at;
    int wantRefusals;
  };
  for (Step s : {Step{Minute * 3, 1}, Step{Minute * 30, 1}, Step{Minute * 63, 1}, Step{Minute * 64, 2}}) {
    SCOPED_TRACE(s.at.String());
    clock.Set(kNow + s.at);
    loops.applyDuePending(Context::Background());
    EXPECT_EQ(logs.Count(refusal), s.wantRefusals);
    EXPECT_EQ(host.Settings(), old);
  }
  EXPECT_TRUE(logs.Has("fix=\"brisel-svc -protect-settings (elevated)\"")) << logs.All();
  ASSERT_EQ(chmod(host.Dir().c_str(), 0755), 0);
  loops.applyDuePending(Context::Background());
  EXPECT_EQ(host.Settings(), Without(old, "a.example"));
}

// Regression: the pending change is replaced atomically (written whole,
// flushed, renamed through a temporary of its own), so a link planted at a
// temporary's name is never followed and nothing is left half-written.
TEST(UnblockDelay, PendingChangeIsReplacedAtomically) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  const std::string pending = config::PendingPath(host.Path());
  const std::string elsewhere = host.Dir() + "/../elsewhere.txt";
  ASSERT_TRUE(WriteFileAtomic(elsewhere, "untouched\n"));
  ASSERT_EQ(symlink(elsewhere.c_str(), (pending + ".tmp").c_str()), 0);
  loops.applyChange(Context::Background(), EditFile(host, old, Without(old, "a.example")));
  EXPECT_EQ(ReadFile(elsewhere).value_or(""), "untouched\n");
  EXPECT_TRUE(std::filesystem::is_symlink(pending + ".tmp")) << "not ours: left alone";
  for (const auto& e : std::filesystem::directory_iterator(host.Dir())) {
    const std::string name = e.path().string();
    EXPECT_TRUE(!name.starts_with(pending + ".tmp") || name == pending + ".tmp") << "a temporary left: " << name;
  }
  auto text = ReadFile(pending);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(Pending(host).Settings, Without(old, "a.example"));
}

TEST(UnblockDelay, UnreadablePendingIsDiscarded) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  const std::string pending = config::PendingPath(host.Path());
  ASSERT_TRUE(WriteFileAtomic(pending, "{\"apply_after\": 12"));
  loops.applyDuePending(Context::Background());
  EXPECT_FALSE(FileExists(pending));
  EXPECT_TRUE(logs.Has("pending change is unreadable; discarding it")) << logs.All();
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(ReadFile(pending + ".damaged").value_or(""), "{\"apply_after\": 12") << "kept aside for a look";
  EXPECT_TRUE(logs.Has("it was moved aside to")) << logs.All();
}

// A weakening edit that meets a damaged waiting change replaces it, and the
// damaged file is kept aside with a line saying where, not written over.
TEST(UnblockDelay, ADamagedWaitingChangeIsKeptAsideWhenAnEditIsHeld) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  const config::Config old = Guarded(host, loops, Minute * 2);
  const std::string pending = config::PendingPath(host.Path());
  ASSERT_TRUE(WriteFileAtomic(pending, "[1, 2"));
  loops.applyChange(Context::Background(), EditFile(host, old, Without(old, "a.example")));
  EXPECT_EQ(Pending(host).Settings, Without(old, "a.example"));
  EXPECT_EQ(ReadFile(pending + ".damaged").value_or(""), "[1, 2");
  EXPECT_TRUE(logs.Has("the waiting settings change could not be read")) << logs.All();
  EXPECT_TRUE(logs.Has("it was moved aside to")) << logs.All();
}

// Regression: a pending change that could not be saved used to drop the
// edit (the file was put back and nothing was recorded). The file now keeps
// the edit, nothing is applied, and the next edit is still judged against
// the settings in force.
TEST(UnblockDelay, FailedPendingSaveKeepsTheEdit) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  const std::string pending = config::PendingPath(host.Path());
  ASSERT_TRUE(MakeDirs(pending + "/in-the-way"));
  config::Config next = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, next));

  EXPECT_TRUE(logs.Has("could not record the pending change; the edit was not applied")) << logs.All();
  EXPECT_EQ(host.FileSettings(), next) << "the edit stays in the file";
  EXPECT_EQ(host.Settings(), old);
  EXPECT_FALSE(host.state.Watcher()->dirty()) << "the watcher knows the file as it is";
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionBlock);

  // Once the pending file can be written, an unrelated edit on top of the
  // file is still held back for the weakening it carries: the watcher
  // judges it against the settings in force.
  std::filesystem::remove_all(pending);
  config::Config again = next;
  again.Filtering.BlockMode = "refused";
  loops.applyChange(Context::Background(), EditFile(host, old, again));
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(Pending(host).Settings, again);
  EXPECT_EQ(host.FileSettings(), old);
}

// Regression: the pending watch used to read the due change, write the
// settings file and delete the pending file without the apply lock, so a
// weakening edit folded in by the watcher's task in that moment was
// deleted unapplied. The lock is now held across; the edit arriving then
// waits and is recorded as a new pending change.
TEST(UnblockDelay, DuePendingHoldsTheApplyLock) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Guarded(host, loops, Minute * 2);
  config::Config first = Without(old, "a.example");
  loops.applyChange(Context::Background(), EditFile(host, old, first));
  clock.Set(kNow + Minute * 2);

  // The watcher's task in the moment the due change has been renamed into
  // the settings file: it tries the apply lock and hands over an edit. The
  // change's application waits for it, so the moment cannot pass unseen.
  const config::Config second = Without(first, "b.example");
  RenameWatch renamed(host.Dir(), "settings.json");
  std::promise<void> seen;
  std::shared_future<void> seenFuture = seen.get_future().share();
  std::atomic<bool> lock_free_meanwhile{true};
  std::thread edit;
  std::thread watcherTask([&] {
    if (renamed.Wait()) {
      const bool got = loops.ApplyMutex().try_lock();
      if (got) loops.ApplyMutex().unlock();
      lock_free_meanwhile = got;
      edit = std::thread([&] {
        loops.applyChange(Context::Background(), config::NewChange(first, second, kNow + Minute * 2));
      });
    }
    seen.set_value();
  });
  host.onRemember = [&] { seenFuture.wait(); };
  loops.applyDuePending(Context::Background());
  watcherTask.join();
  ASSERT_TRUE(edit.joinable()) << "the due change never reached the settings file";
  edit.join();
  EXPECT_FALSE(lock_free_meanwhile);
  EXPECT_EQ(host.Settings(), first);
  config::PendingChange p = Pending(host);
  EXPECT_EQ(p.Settings, second);
  EXPECT_EQ(p.Reasons, config::Weakens(first, second, kNow + Minute * 2));
}

TEST(UnblockDelay, DeletedSettingsFileIsHeldAndWrittenBack) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = config::Default();
  old.Filtering.Block = {"a.example"};
  old.Protection.UnblockDelay = Minute * 2;
  host.Install(old);
  std::shared_ptr<Watcher> w = loops.makeWatcher(FingerprintOf(host.Path()));
  std::filesystem::remove(host.Path());
  auto deleted = w->Reload();
  ASSERT_TRUE(deleted && deleted->has_value());
  loops.applyChange(Context::Background(), **deleted);
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(host.FileSettings(), old);
  EXPECT_TRUE(host.WatcherInStep());
  EXPECT_EQ(Pending(host).Settings, config::Default());
}

// Removing the partner waits a week, unless the partner agreed with their
// code: then only the unblock delay, and a partner removal already waiting
// is taken out of the pending change.
TEST(UnblockDelay, PartnerRemovalTable) {
  struct Case {
    std::string name;
    bool released;
    Duration wantHold;
  };
  const Case cases[] = {
      {"without the partner's agreement", false, Hour * 168},
      {"with the partner's code", true, Minute * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config old = Guarded(host, loops, Minute * 2);
    old.Protection.Partner = {"Sam", "0123456789abcdef", kNow - Hour * 24};
    host.Install(old);
    config::Config next = old;
    next.Protection.Partner = {};
    // A first removal already waits a week.
    loops.applyChange(Context::Background(), EditFile(host, old, next));
    ASSERT_EQ(Pending(host).ApplyAfter, kNow + Hour * 168);

    host.partnerReleased = c.released;
    clock.Set(kNow + Minute);
    loops.applyChange(Context::Background(), EditFile(host, old, next));
    config::PendingChange p = Pending(host);
    const Time want = c.released ? kNow + Minute + c.wantHold : kNow + c.wantHold;
    EXPECT_EQ(p.ApplyAfter, want);
    EXPECT_EQ(logs.Has("the accountability partner agreed to being removed, with their code"), c.released);
    EXPECT_EQ(p.Settings.Protection.Partner, config::Partner{});
  }
}

TEST(UnblockDelay, StartupTable) {
  struct Case {
    std::string name;
    bool haveLastGood;
    bool weakened;
    bool wantHeld;
  };
  const Case cases[] = {
      {"no last good copy", false, true, false},
      {"file equals the last good copy", true, false, false},
      {"file weakens the last good copy", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config good = Guarded(host, loops, Minute * 2);
    config::Config loaded = c.weakened ? Without(good, "a.example") : good;
    ASSERT_TRUE(config::Save(host.Path(), loaded));
    if (c.haveLastGood) host.lastGood = good;
    config::Config start = loops.unblock().DeferAtStart(host.Path(), loaded);
    EXPECT_EQ(start, c.wantHeld ? good : loaded);
    EXPECT_EQ(host.FileSettings(), c.wantHeld ? good : loaded);
    EXPECT_EQ(FileExists(config::PendingPath(host.Path())), c.wantHeld);
    if (c.wantHeld) {
      config::PendingChange p = Pending(host);
      EXPECT_EQ(p.Base, good);
      EXPECT_EQ(p.Settings, loaded);
      EXPECT_EQ(p.ApplyAfter, kNow + Minute * 2);
      EXPECT_TRUE(logs.Has("so it is held back by the unblock delay")) << logs.All();
    }
  }
}

// The start read the file, then another writer saved before the start put
// the held edit back: only the held edit is undone, the other writer's
// change stays in the file.
TEST(UnblockDelay, PuttingBackAtStartKeepsAnEditSavedAfterTheStartRead) {
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  const config::Config good = Guarded(host, loops, Minute * 2);
  const config::Config loaded = Without(good, "a.example");
  config::Config command = loaded;
  command.Filtering.Block.push_back("c.example");
  ASSERT_TRUE(config::Save(host.Path(), command));
  host.lastGood = good;

  EXPECT_EQ(loops.unblock().DeferAtStart(host.Path(), loaded), good);
  std::vector<std::string> block = host.FileSettings().Filtering.Block;
  std::sort(block.begin(), block.end());
  EXPECT_EQ(block, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(Pending(host).Settings, loaded);
}

}  // namespace
}  // namespace brisel::engineloop
