// The engine record in this process, on a simulated machine: what its
// start does in which order.
#include "cmd/brisel-svc/engine/engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/guard/acl.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    settings_ = dir_ + "/settings.json";
    ASSERT_TRUE(MakeDirs(dir_));
  }
  RunOpts Opts() {
    RunOpts o = DefaultOptions();
    o.configPath = settings_;
    o.explicit_ = {"config"};
    o.dbPath = dir_ + "/brisel.db";
    o.cacheDir = dir_ + "/lists";
    return o;
  }

  platform::ScopedMachine machine_;
  std::string dir_, settings_;
};

// A settings file planted in a folder any user can write must not be read
// before the folder is made safe; even a start that then fails leaves the
// folder protected.
TEST_F(EngineStart, ProtectsTheDataFolderBeforeReadingSettings) {
  if (!platform::IsElevated()) GTEST_SKIP() << "protecting the folder needs administrator rights";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  ASSERT_TRUE(guard::Inspect(dir_).value().UsersCanWrite);
  Engine e(Opts());
  Status st = e.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("parsing settings"), std::string::npos) << st.error().Message();
  EXPECT_FALSE(guard::Inspect(dir_).value().UsersCanWrite);
}

// What a kill left before a rename is removed at start, before anything
// else (one may be a copy of the web filter's private key); a temporary
// young enough to be a live writer's, and anything not the engine's, stay.
TEST_F(EngineStart, RemovesStaleTemporariesOfItsOwnFiles) {
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"web-filter-ca.key.tmp.00c0ffee00c0ffee", true, true},
      {"settings.json.tmp.0123456789abcdef", true, true},
      {"limits.json.tmp.fedcba9876543210", false, false},
      {"notes.txt.tmp.0123456789abcdef", true, false},
      {"settings.json.tmp.not-ours", true, false},
      {"lists/domains.set.tmp.0123456789abcdef", true, true},
  };
  ASSERT_TRUE(MakeDirs(dir_ + "/lists"));
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    ASSERT_TRUE(WriteFileAtomic(path, "left behind"));
    if (c.old) {
      const timespec twoMinutesAgo{time(nullptr) - 120, 0};
      const timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  }
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  Engine e(Opts());
  ASSERT_FALSE(e.Start(Context::Background()));
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(dir_ + "/" + c.name), !c.removed) << c.name;
  }
}

// The web filter's look-alike and scam settings are applied whether or not
// DNS filtering is on.
TEST_F(EngineStart, ScamSettingsApplyWithFilteringOff) {
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  config::Config c = config::Default();
  c.Filtering.Enabled = false;
  c.FakeSite.WarnLogins = true;
  c.FakeSite.StopScamPages = true;
  c.Listener.Address = "127.0.0.1";
  c.Listener.Port = dnstest::FreePort();
  c.Upstream.Custom = (*u)->PlainAddr();
  c.Upstream.Bootstrap = {(*u)->PlainAddr()};
  ASSERT_TRUE(config::Save(settings_, c));
  Engine e(Opts());
  Context ctx = Context::WithCancel(Context::Background());
  Status st = e.Start(ctx);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_NE(e.fakeSites().logins(), nullptr);
  EXPECT_TRUE(e.fakeSites().scamPages());
  EXPECT_EQ(e.state().Handler(), nullptr);
  ctx.Cancel();
  EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

}  // namespace
}  // namespace brisel::svc
