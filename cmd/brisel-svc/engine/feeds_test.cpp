// The engine's feed watchers against a real HTTPS server on loopback with
// the test's own certificate authority, real files in a temporary lists
// folder, keys made by the test, and injected waits (no real minutes pass).
#include "cmd/brisel-svc/engine/feeds.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/parts/assembly.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/dnstest/https_server.h"
#include "internal/feedsig/test_key.h"
#include "internal/messages/messages.h"
#include "internal/release/release.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using feedsig::testing::TestKey;

constexpr char kLatestPath[] = "/brisel/latest-3.txt";
constexpr char kMessagesPath[] = "/brisel/messages.txt";

class FeedsTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
    level_ = log::GetLevel();
    log::SetSink(sink_);
    log::SetLevel(log::Level::Debug);
  }
  void TearDown() override {
    log::SetSink(nullptr);
    log::SetLevel(level_);
  }

  FeedOptions Options() {
    FeedOptions o;
    o.LatestURLs = {server_.Base() + kLatestPath};
    o.MessagesURL = server_.Base() + kMessagesPath;
    o.LatestKey = [this]() -> Result<std::string> { return latestKey_.Public(); };
    o.MessagesKey = [this]() -> Result<std::string> { return messagesKey_.Public(); };
    o.Dir = [this]() -> Result<std::string> { return dir_; };
    o.Client.CAFile = dnstest::Certs().ca_file;
    o.Jitter = [](Duration d) { return d; };
    o.Wait = [](const Context& ctx, Duration) { return !ctx.Done(); };
    return o;
  }

  std::string Note(std::string_view version, const TestKey* key = nullptr) const {
    const std::string text = release::canonical(version, Time::UTC(2026, 12, 1), "", false);
    return fmt::format("# the newest\nBRISEL-LATEST-1\n{}\nversion {}\nreleased 2026-12-01\n",
                       (key ? *key : latestKey_).SignLine(text), version);
  }
  std::string Messages(std::string_view published, const TestKey* key = nullptr,
                       std::string_view title = "Hi") const {
    const std::string body = fmt::format(
        R"({{"published":"{}","messages":[{{"id":"hi","level":"info","title":"{}","until":"2026-12-31"}}]}})",
        published, title);
    return fmt::format("{}\n{}\n{}", messages::kHeader,
                       (key ? *key : messagesKey_).SignLine(fmt::format("{}\n{}", messages::kHeader, body)), body);
  }

  // The lines logged, each reduced to its level and message onwards.
  std::vector<std::string> Logged() const {
    std::vector<std::string> out;
    for (const std::string& l : sink_->Lines()) out.push_back(l.substr(l.find("level=")));
    return out;
  }
  std::string Kept(const char* name) const {
    auto data = ReadFile(Path(name));
    return data ? *data : "<missing>";
  }

  dnstest::HTTPSServer server_;
  TestKey latestKey_, messagesKey_;
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  log::Level level_ = log::Level::Info;
};

TEST_F(FeedsTest, ReleaseNoteKeptAndNewerVersionLogged) {
  struct Case {
    std::string version;
    std::vector<std::string> wantLog;
  } cases[] = {
      {"1.0.2", {"level=INFO msg=\"a newer version of Brisel is available\" version=1.0.2 released=2026-12-01 "
                 "running=1.0.1"}},
      {"1.0.1", {}},
      {"1.0.0", {}},
  };
  Feeds feeds(Options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    server_.Route(kLatestPath, 200, Note(c.version), "text/plain");
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
    EXPECT_TRUE(feeds.refreshLatest(Context::Background()));
    EXPECT_EQ(Kept("latest.txt"), Note(c.version));
    EXPECT_EQ(Logged(), c.wantLog);
  }
}

TEST_F(FeedsTest, ReleaseNoteFailuresLeaveTheKeptCopy) {
  ASSERT_TRUE(WriteFileAtomic(Path("latest.txt"), "kept").has_value());
  TestKey stranger;
  const std::string debug = "level=DEBUG msg=\"could not check for a new version of Brisel; trying again in an hour\"";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::function<void(FeedOptions&)> edit;
    std::string wantLog;  // the beginning of the one line logged, or empty
  } cases[] = {
      {"nothing announced", 404, "", nullptr, debug + " err=\"no version of Brisel is announced\""},
      {"signed by another key", 200, Note("1.0.2", &stranger), nullptr,
       debug + " err=\"the release note's signature does not verify\""},
      {"no key", 200, Note("1.0.2"),
       [](FeedOptions& o) { o.LatestKey = [] { return Result<std::string>(Fail(Error("no key"))); }; }, ""},
      {"no lists folder", 200, Note("1.0.2"),
       [](FeedOptions& o) { o.Dir = [] { return Result<std::string>(Fail(Error("no folder"))); }; }, ""},
      {"the folder cannot be written", 200, Note("1.0.2"),
       [this](FeedOptions& o) { o.Dir = [this]() -> Result<std::string> { return Path("missing/folder"); }; },
       "level=WARN msg=\"could not keep the release note\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route(kLatestPath, c.status, c.body, "text/plain");
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
    FeedOptions o = Options();
    if (c.edit) c.edit(o);
    EXPECT_FALSE(Feeds(o).refreshLatest(Context::Background()));
    EXPECT_EQ(Kept("latest.txt"), "kept");
    const auto logged = Logged();
    if (c.wantLog.empty()) {
      EXPECT_TRUE(logged.empty());
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with(c.wantLog)) << logged[0];
    }
  }
}

TEST_F(FeedsTest, MessagesKeptReplacedOrRemoved) {
  const std::string at9 = Messages("2026-12-14T09:00:00Z"), at10 = Messages("2026-12-14T10:00:00Z");
  const std::string at10b = Messages("2026-12-14T10:00:00Z", nullptr, "Hello again");
  TestKey stranger;
  const std::string stale = "level=WARN msg=\"the messages fetched are older than the ones kept; keeping those\" "
                            "fetched=2026-12-14T09:00:00Z kept=2026-12-14T10:00:00Z";
  const std::string debug = "level=DEBUG msg=\"could not check for messages; trying again in an hour\"";
  std::string huge = at10;
  huge += std::string(messages::kMaxFetchBytes, ' ');
  struct Case {
    std::string name;
    std::optional<std::string> kept;  // before the check; nullopt: none
    int status;
    std::string served;
    bool wantOK;
    std::string wantKept;  // "<missing>" when there is no file
    std::string wantLog;   // the beginning of the one line logged, or empty
  } cases[] = {
      {"first messages", std::nullopt, 200, at9, true, at9, ""},
      {"newer messages", at9, 200, at10, true, at10, ""},
      {"same time replaces", at10, 200, at10b, true, at10b, ""},
      {"a stale mirror", at10, 200, at9, true, at10, stale},
      {"a damaged copy replaced", "BRISEL-MESSAGES-1\ngarbage", 200, at9, true, at9, ""},
      {"a copy by another key replaced", Messages("2026-12-15T00:00:00Z", &stranger), 200, at9, true, at9, ""},
      {"all taken down", at10, 404, "", true, "<missing>", ""},
      {"taken down, none kept", std::nullopt, 404, "", true, "<missing>", ""},
      {"over 64 KiB", at9, 200, huge, false, at9,
       debug + " err=\"the messages file is malformed: more than 65536 bytes\""},
      {"server error", at9, 503, "", false, at9, debug},
      {"signed by another key", at9, 200, Messages("2026-12-15T00:00:00Z", &stranger), false, at9, debug},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Path("messages.txt").c_str());
    if (c.kept) {
      ASSERT_TRUE(WriteFileAtomic(Path("messages.txt"), *c.kept).has_value());
    }
    server_.Route(kMessagesPath, c.status, c.served, "text/plain");
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
    EXPECT_EQ(Feeds(Options()).refreshMessages(Context::Background()), c.wantOK);
    EXPECT_EQ(Kept("messages.txt"), c.wantKept);
    const auto logged = Logged();
    if (c.wantLog.empty()) {
      EXPECT_EQ(logged, std::vector<std::string>{});
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with(c.wantLog)) << logged[0];
    }
  }
}

TEST_F(FeedsTest, WatchersWaitFirstThenByOutcome) {
  struct Case {
    std::string name;
    bool latest;
    int status;
    std::vector<Duration> want;
  } cases[] = {
      {"release note kept", true, 200, {kFeedFirstWait, Hour * 24, Hour * 24, Hour * 24}},
      {"release note missing", true, 404, {kFeedFirstWait, Hour, Hour, Hour}},
      {"messages taken down", false, 404, {kFeedFirstWait, Hour * 6, Hour * 6, Hour * 6}},
      {"messages server error", false, 500, {kFeedFirstWait, Hour, Hour, Hour}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* path = c.latest ? kLatestPath : kMessagesPath;
    server_.Route(path, c.status, c.latest ? Note("1.0.1") : "", "text/plain");
    const int before = server_.Count(path);
    std::vector<Duration> jittered, waited;
    FeedOptions o = Options();
    // Each period is drawn through the jitter, and each wait is for what it drew.
    o.Jitter = [&](Duration d) {
      jittered.push_back(d);
      return d + Second;
    };
    o.Wait = [&](const Context&, Duration d) {
      waited.push_back(d);
      return waited.size() < 4;
    };
    Feeds feeds(o);
    c.latest ? feeds.watchLatest(Context::Background()) : feeds.watchMessages(Context::Background());
    EXPECT_EQ(jittered, c.want);
    std::vector<Duration> want;
    for (Duration d : c.want) want.push_back(d + Second);
    EXPECT_EQ(waited, want);
    EXPECT_EQ(server_.Count(path) - before, 3);
  }
}

TEST(Feeds, BuiltinTimingAndPlaces) {
  RunOpts o;
  o.cacheDir = "/var/cache/brisel-lists";
  const FeedOptions f = builtinFeeds(o);
  for (int i = 0; i < 1000; i++) {
    const Duration first = f.Jitter(kFeedFirstWait);
    ASSERT_GE(first, Minute * 3 + Second * 45);
    ASSERT_LT(first, Minute * 6 + Second * 15);
  }
  EXPECT_EQ(f.LatestURLs, std::vector<std::string>{"https://brisel.app/brisel/latest-3.txt"});
  EXPECT_EQ(f.MessagesURL, "https://brisel.app/brisel/messages.txt");
  EXPECT_EQ(*f.Dir(), "/var/cache/brisel-lists");
  EXPECT_EQ(*f.LatestKey(), *release::builtinVerifier());
  EXPECT_TRUE(f.MessagesKey().has_value());
  EXPECT_EQ(f.Running, "1.0.1");
  // A wait ends at once when the engine stops.
  const Context stopped = Context::WithCancel(Context::Background());
  stopped.Cancel();
  EXPECT_FALSE(f.Wait(stopped, Hour));
}

}  // namespace
}  // namespace brisel::svc
