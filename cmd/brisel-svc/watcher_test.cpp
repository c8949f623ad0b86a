#include "cmd/brisel-svc/watcher.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>
#include <thread>

#include "cmd/brisel-svc/dnsfallback.h"
#include "cmd/brisel-svc/logger.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/store.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = m_.Root() + "/data/settings.json";
    ASSERT_TRUE(MakeDirs(DirName(path_)));
    base_ = config::Default();
    ASSERT_TRUE(config::Save(path_, base_));
  }
  void Write(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(path_, text)); }
  Watcher Make() { return Watcher(path_, base_, FingerprintOf(path_)); }

  platform::ScopedMachine m_;
  std::string path_;
  config::Config base_;
};

TEST_F(WatcherTest, Fingerprint) {
  Fingerprint a = FingerprintOf(path_);
  EXPECT_TRUE(a.Exists);
  EXPECT_GT(a.Size, 0);
  Fingerprint none = FingerprintOf(path_ + ".missing");
  EXPECT_EQ(none, Fingerprint{});
  // Touching the file does not change its fingerprint.
  utime(path_.c_str(), nullptr);
  EXPECT_EQ(FingerprintOf(path_), a);
}

TEST_F(WatcherTest, Edits) {
  struct Case {
    std::string name;
    std::function<void()> edit;
    bool dirty;
    bool wantChange;
    bool wantError;
  };
  auto encoded = *config::Encode(base_);
  const std::vector<Case> cases = {
      {"untouched", [] {}, false, false, false},
      {"touched only", [&] { utime(path_.c_str(), nullptr); }, false, false, false},
      {"same settings in another layout", [&] { Write("\xEF\xBB\xBF" + encoded + "\n\n"); }, true, false, false},
      {"a site added to the block list",
       [&] {
         config::Config c = base_;
         c.Filtering.Block = std::vector<std::string>{"later.test"};
         ASSERT_TRUE(config::Save(path_, c));
       },
       true, true, false},
      {"broken JSON", [&] { Write("{ broken"); }, true, false, true},
      {"deleted file reads as the defaults", [&] { std::remove(path_.c_str()); }, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(config::Save(path_, base_));
    Watcher w = Make();
    c.edit();
    EXPECT_EQ(w.dirty(), c.dirty);
    if (!c.dirty) continue;
    auto r = w.Reload();
    ASSERT_EQ(!r, c.wantError);
    if (c.wantError) {
      EXPECT_FALSE(w.dirty()) << "the same broken content is reported once";
      continue;
    }
    EXPECT_EQ(r->has_value(), c.wantChange);
    if (r->has_value()) {
      EXPECT_TRUE((**r).UserRulesChanged);
      EXPECT_EQ((**r).Old, base_);
    }
  }
}

TEST_F(WatcherTest, DeletionIsAChangeToTheDefaults) {
  config::Config c = base_;
  c.Listener.Port = 5353;
  ASSERT_TRUE(config::Save(path_, c));
  Watcher w(path_, c, FingerprintOf(path_));
  std::remove(path_.c_str());
  auto r = w.Reload();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((**r).New, config::Default());
}

TEST_F(WatcherTest, CorrectingABrokenFileComparesWithTheKeptSettings) {
  Watcher w = Make();
  Write("{ broken");
  ASSERT_FALSE(w.Reload());
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"x.test"};
  ASSERT_TRUE(config::Save(path_, c));
  auto r = w.Reload();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((**r).Old, base_);
}

TEST_F(WatcherTest, ResetAfterOwnWrite) {
  Watcher w = Make();
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"own.test"};
  ASSERT_TRUE(config::Save(path_, c));
  w.Reset(c);
  EXPECT_FALSE(w.dirty());
}

TEST_F(WatcherTest, RunHandsOverChangesAndLogsFailures) {
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Watcher w = Make();
  w.SetInterval(Millisecond * 20);
  Context ctx = Context::WithCancel(Context::Background());
  std::vector<config::Change> got;
  std::thread t([&] { w.Run(ctx, [&](config::Change ch) { got.push_back(ch); ctx.Cancel(); }); });
  Write("{ broken");
  for (int i = 0; i < 200 && sink->Lines().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"later.test"};
  ASSERT_TRUE(config::Save(path_, c));
  t.join();
  log::SetSink(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(got[0].New.Filtering.Block), std::vector<std::string>{"later.test"});
  std::string all;
  for (const std::string& l : sink->Lines()) all += l + "\n";
  EXPECT_NE(all.find("msg=\"settings file is invalid; keeping the previous settings\""), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"settings changed\""), std::string::npos) << all;
}

TEST(FallbackNotes, OneNoteAMinute) {
  struct Write {
    std::string folder;
    config::DNSFallback rec;
  };
  std::vector<Write> writes;
  fallbackNotes notes([&](const std::string& f, const config::DNSFallback& r) { writes.push_back({f, r}); });
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Time t0 = Time::Unix(1800000000);
  notes.note("alternate", "Quad9", "Cloudflare", "/data", t0);
  notes.note("alternate", "Quad9", "Cloudflare", "/data", t0 + Second * 10);
  notes.note("plain", "Quad9", "Cloudflare", "/data", t0 + Second * 20);
  ASSERT_EQ(writes.size(), 1u) << "a burst within a minute is one note";
  EXPECT_EQ(writes[0].rec.AlternateAt, t0);
  EXPECT_TRUE(writes[0].rec.PlainAt.IsZero());
  notes.note("plain", "Quad9", "Cloudflare", "/data", t0 + Second * 61);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].rec.AlternateAt, t0 + Second * 10) << "times in between reach the next note";
  EXPECT_EQ(writes[1].rec.PlainAt, t0 + Second * 61);
  EXPECT_EQ(writes[1].rec.Alternate, "Quad9");
  // Without a folder nothing is written, though the times are kept.
  fallbackNotes quiet([&](const std::string& f, const config::DNSFallback& r) { writes.push_back({f, r}); });
  quiet.note("plain", "", "Custom", "", t0);
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(quiet.Seen().PlainAt, t0);
  log::SetSink(nullptr);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("upstream=Cloudflare alternate=Quad9"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("lookups are going out as plain DNS"), std::string::npos) << lines[1];
}

TEST(FallbackNotes, WritesTheFile) {
  platform::ScopedMachine m;
  fallbackNotes notes;
  Time t0 = Time::Now();
  notes.note("alternate", "Quad9", "Cloudflare", m.Root(), t0);
  for (int i = 0; i < 200 && config::ReadDNSFallback(m.Root()).AlternateAt.IsZero(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(config::ReadDNSFallback(m.Root()).Alternate, "Quad9");
}

TEST(PasswordFile, Decoding) {
  platform::ScopedMachine m;
  struct Case {
    std::string name, bytes, want;
  };
  const Case cases[] = {
      {"plain with CRLF", "hunter2\r\n", "hunter2"},
      {"UTF-8 mark", "\xEF\xBB\xBFp\xC3\xA4ss\n", "p\xC3\xA4ss"},
      {"UTF-16LE mark", std::string("\xFF\xFEp\0w\0\r\0\n\0", 10), "pw"},
      {"UTF-16LE without mark", std::string("a\0b\0", 4), "ab"},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = m.Root() + "/pw";
    { std::ofstream(file, std::ios::binary) << c.bytes; }
    auto got = consumePasswordFile(file);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_FALSE(FileExists(file));
  }
  auto missing = consumePasswordFile(m.Root() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("reading the password file: ", 0), 0u);
}

}  // namespace
}  // namespace brisel::svc
