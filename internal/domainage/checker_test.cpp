#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/dnstest/https_server.h"
#include "internal/domainage/core.h"
#include "internal/layout/layout.h"
#include "internal/platform/sim_testing.h"

namespace brisel::domainage {
namespace {


constexpr char kBootPath[] = "/bootstrap/dns.json";

Time At(const char* rfc3339) { return *Time::ParseRFC3339(rfc3339); }

std::string Answer(std::string_view action, std::string_view date) {
  return fmt::format(R"({{"objectClassName":"domain","events":[)"
                     R"({{"eventAction":"last changed","eventDate":"2024-05-01T00:00:00Z"}},)"
                     R"({{"eventAction":"{}","eventDate":"{}"}}]}})",
                     action, date);
}

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
    dir_ = JoinPath(machine_.Root(), "cache");
    ASSERT_TRUE(MakeDirs(dir_).has_value());
    client_ = std::make_shared<HttpClient>(HttpOptions{Second * 15, dnstest::Certs().ca_file});
    ServeBootstrap(fmt::format(R"([[["com","net","org","uk"],["{}/rdap/"]]])", server_.Base()));
  }

  void ServeBootstrap(const std::string& services) {
    server_.Route(kBootPath, 200,
                  fmt::format(R"({{"version":"1.0","publication":"2024-01-01T00:00:00Z",)"
                              R"("services":{}}})",
                              services));
  }
  void Serve(const std::string& domain, int status, std::string body) {
    server_.Route(Path(domain), status, std::move(body));
  }
  static std::string Path(const std::string& domain) { return "/rdap/domain/" + domain; }

  std::unique_ptr<Checker> Make(bool keep = true) {
    return std::make_unique<Checker>(keep ? dir_ : std::string(), client_,
                                     server_.Base() + kBootPath,
                                     [this] { return base_ + Duration(offset_.load()); });
  }
  void Advance(Duration d) { offset_ += d.Nanoseconds(); }
  Time Now() const { return base_ + Duration(offset_.load()); }

  std::optional<Time> Ask(Checker& c, const std::string& host) {
    return c.Registered(Context::Background(), host);
  }
  Json Ages() const {
    Result<std::string> text = ReadFile(JoinPath(dir_, layout::kSiteAgesName));
    if (!text) return Json();
    return *ParseJSON(*text);
  }

  platform::ScopedMachine machine_;
  dnstest::HTTPSServer server_;
  std::string dir_;
  std::shared_ptr<HttpClient> client_;
  Time base_ = Time::Now();
  std::atomic<int64_t> offset_{0};
};

TEST_F(CheckerTest, RegistryAnswers) {
  struct Case {
    std::string name;
    std::string domain;
    int status;
    std::string body;
    std::optional<Time> want;
    std::string want_entry;  // "date", "unknown" or "" (nothing kept)
  };
  std::string big = R"({"events":[],"port43":")" + std::string(kMaxBody, 'x') + R"("})";
  std::vector<Case> cases{
      {"found", "found.com", 200, Answer("registration", "1997-09-15T04:00:00Z"),
       At("1997-09-15T04:00:00Z"), "date"},
      {"first dated registration event", "first.com", 200,
       R"({"events":[{"eventAction":"registration","eventDate":"0001-01-01T00:00:00Z"},)"
       R"({"eventAction":"registration","eventDate":"2020-01-02T03:04:05+01:00"},)"
       R"({"eventAction":"registration","eventDate":"2021-01-01T00:00:00Z"}]})",
       At("2020-01-02T03:04:05+01:00"), "date"},
      {"not known to the registry", "missing.com", 404, "{}", std::nullopt, "unknown"},
      {"no registration event", "nodate.net", 200, Answer("expiration", "2030-01-01T00:00:00Z"),
       std::nullopt, "unknown"},
      {"no events at all", "noevents.org", 200, R"({"objectClassName":"domain"})", std::nullopt,
       "unknown"},
      {"server error", "broken.com", 500, "{}", std::nullopt, ""},
      {"answer that is not JSON", "garbled.com", 200, "<html>", std::nullopt, ""},
      {"bad event date", "baddate.com", 200, Answer("registration", "yesterday"), std::nullopt, ""},
      {"answer over 4 MiB", "huge.com", 200, big, std::nullopt, ""},
  };
  auto c = Make();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Serve(tc.domain, tc.status, tc.body);
    EXPECT_EQ(Ask(*c, "www." + tc.domain), tc.want);
    EXPECT_EQ(server_.Count(Path(tc.domain)), 1);
    // Asked again at once: answered from what was kept, without a request.
    EXPECT_EQ(Ask(*c, tc.domain), tc.want);
    EXPECT_EQ(server_.Count(Path(tc.domain)), 1);
    Json ages = Ages();
    std::string key = KeyOf(tc.domain);
    if (tc.want_entry.empty()) {
      EXPECT_FALSE(ages.contains(key));
      continue;
    }
    ASSERT_TRUE(ages.contains(key));
    EXPECT_EQ(ages[key].value("unknown", false), tc.want_entry == "unknown");
    EXPECT_EQ(ages[key].contains("registered"), tc.want_entry == "date");
  }
  EXPECT_EQ(server_.Count(kBootPath), 1) << "the bootstrap is fetched once";
}

TEST_F(CheckerTest, HowLongAnswersAreKept) {
  struct Case {
    std::string name;
    int status;
    Duration later;
    bool asks_again;
  };
  std::vector<Case> cases{
      {"date after 179 days", 200, kDay * 179, false},
      {"date after 181 days", 200, kDay * 181, true},
      {"unknown after 29 days", 404, kDay * 29, false},
      {"unknown after 31 days", 404, kDay * 31, true},
      {"failure after 59 minutes", 500, Minute * 59, false},
      {"failure after 61 minutes", 500, Minute * 61, true},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string domain = fmt::format("held{}.com", n++);
    Serve(domain, tc.status, Answer("registration", "2001-02-03T04:05:06Z"));
    auto c = Make();
    (void)Ask(*c, domain);
    ASSERT_EQ(server_.Count(Path(domain)), 1);
    Advance(tc.later);
    std::optional<Time> again = Ask(*c, domain);
    EXPECT_EQ(server_.Count(Path(domain)), tc.asks_again ? 2 : 1);
    if (tc.status == 200) {
      EXPECT_EQ(again, At("2001-02-03T04:05:06Z"));
    }
  }
}

TEST_F(CheckerTest, ConcurrentCallersShareOneLookup) {
  Serve("shared.com", 200, Answer("registration", "2010-10-10T10:10:10Z"));
  server_.Hold(Path("shared.com"));
  auto c = Make();
  std::vector<std::optional<Time>> got(6);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { got[0] = Ask(*c, "shared.com"); });
  server_.WaitForCount(Path("shared.com"), 1);
  for (size_t i = 1; i < got.size(); ++i) {
    callers.emplace_back([&, i] { got[i] = Ask(*c, i % 2 ? "www.shared.com" : "shared.com"); });
  }
  // Give the later callers a moment to join the lookup under way; the
  // outcome checked below is the same either way.
  (void)Context::Background().Wait(Millisecond * 200);
  server_.Release(Path("shared.com"));
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g, At("2010-10-10T10:10:10Z"));
  EXPECT_EQ(server_.Count(Path("shared.com")), 1);
}

TEST_F(CheckerTest, CallerThatStopsWaitingLeavesTheLookupRunning) {
  Serve("slow.com", 200, Answer("registration", "2015-05-05T05:05:05Z"));
  server_.Hold(Path("slow.com"));
  auto c = Make();
  Context ctx = Context::WithCancel(Context::Background());
  std::optional<Time> first = At("2000-01-01T00:00:00Z");
  std::thread caller([&] { first = c->Registered(ctx, "slow.com"); });
  server_.WaitForCount(Path("slow.com"), 1);
  ctx.Cancel();
  caller.join();
  EXPECT_EQ(first, std::nullopt);
  server_.Release(Path("slow.com"));
  EXPECT_EQ(Ask(*c, "slow.com"), At("2015-05-05T05:05:05Z"));
  EXPECT_EQ(server_.Count(Path("slow.com")), 1);
}

TEST_F(CheckerTest, CallerDeadline) {
  Serve("late.com", 200, Answer("registration", "2016-06-06T06:06:06Z"));
  server_.Hold(Path("late.com"));
  auto c = Make();
  Context ctx = Context::WithTimeout(Context::Background(), Millisecond * 300);
  EXPECT_EQ(c->Registered(ctx, "late.com"), std::nullopt);
  server_.Release(Path("late.com"));
  EXPECT_EQ(Ask(*c, "late.com"), At("2016-06-06T06:06:06Z"));
}

TEST_F(CheckerTest, KeptAnswersSurviveARestart) {
  Serve("kept.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  Serve("kept-unknown.com", 404, "{}");
  {
    auto c = Make();
    EXPECT_EQ(Ask(*c, "kept.com"), At("2005-05-05T05:05:05Z"));
    EXPECT_EQ(Ask(*c, "kept-unknown.com"), std::nullopt);
  }
  auto c = Make();
  EXPECT_EQ(Ask(*c, "www.kept.com"), At("2005-05-05T05:05:05Z"));
  EXPECT_EQ(Ask(*c, "kept-unknown.com"), std::nullopt);
  EXPECT_EQ(server_.Count(Path("kept.com")), 1);
  EXPECT_EQ(server_.Count(Path("kept-unknown.com")), 1);
  EXPECT_EQ(server_.Count(kBootPath), 1) << "the kept bootstrap file serves the restart";

  std::string ages = *ReadFile(JoinPath(dir_, layout::kSiteAgesName));
  EXPECT_EQ(ages.find("kept"), std::string::npos) << "no site names in the file";
  EXPECT_EQ(ages.find('\n'), std::string::npos) << "written compact";
  std::string boot = *ReadFile(JoinPath(dir_, layout::kRDAPBootstrapName));
  EXPECT_EQ(boot.find("publication"), std::string::npos) << "only services are kept";
  for (std::string_view name : {layout::kSiteAgesName, layout::kRDAPBootstrapName}) {
    struct stat info {};
    ASSERT_EQ(::stat(JoinPath(dir_, name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(CheckerTest, WithoutAFolderNothingIsKept) {
  Serve("nodir.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  EXPECT_EQ(Ask(*Make(false), "nodir.com"), At("2005-05-05T05:05:05Z"));
  EXPECT_EQ(Ask(*Make(false), "nodir.com"), At("2005-05-05T05:05:05Z"));
  EXPECT_EQ(server_.Count(Path("nodir.com")), 2);
  EXPECT_EQ(server_.Count(kBootPath), 2);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(CheckerTest, KeptBootstrapFileAge) {
  struct Case {
    std::string name;
    Duration age;
    bool fetched;
  };
  std::vector<Case> cases{
      {"six days old is used", kDay * 6, false},
      {"eight days old is fetched anew", kDay * 8, true},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string domain = fmt::format("boot{}.com", n++);
    Serve(domain, 200, Answer("registration", "2005-05-05T05:05:05Z"));
    std::string path = JoinPath(dir_, layout::kRDAPBootstrapName);
    ASSERT_TRUE(WriteFileAtomic(path, fmt::format(R"({{"services":[[["com"],["{}/rdap"]]]}})",
                                                  server_.Base()),
                                {.owner_only = true})
                    .has_value());
    Time modified = Now() - tc.age;
    struct timespec times[2] = {{modified.UnixSeconds(), 0}, {modified.UnixSeconds(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    int before = server_.Count(kBootPath);
    EXPECT_EQ(Ask(*Make(), domain), At("2005-05-05T05:05:05Z"));
    EXPECT_EQ(server_.Count(kBootPath) - before, tc.fetched ? 1 : 0);
  }
}

TEST_F(CheckerTest, PlainHTTPRegistriesAreNeverAsked) {
  // Regression: a registry listed only over plain HTTP used to be asked over
  // it, so a forged answer could give a new site an old date.
  ServeBootstrap(fmt::format(R"([[["com"],["http://127.0.0.1:{0}/rdap/"]],)"
                             R"([["org"],["http://127.0.0.1:{0}/plain/","{1}/rdap/"]]])",
                             server_.Base().substr(server_.Base().rfind(':') + 1),
                             server_.Base()));
  Serve("new.com", 200, Answer("registration", "1990-01-01T00:00:00Z"));
  server_.Route("/plain/domain/mixed.org", 200, Answer("registration", "1990-01-01T00:00:00Z"));
  Serve("mixed.org", 200, Answer("registration", "2024-03-03T03:03:03Z"));
  auto c = Make();
  EXPECT_EQ(Ask(*c, "new.com"), std::nullopt);
  EXPECT_EQ(server_.Count(Path("new.com")), 0);
  EXPECT_TRUE(Ages()[KeyOf("new.com")].value("unknown", false));
  EXPECT_EQ(Ask(*c, "mixed.org"), At("2024-03-03T03:03:03Z"));
  EXPECT_EQ(server_.Count("/plain/domain/mixed.org"), 0);
}

TEST_F(CheckerTest, TopLevelWithoutARegistry) {
  auto c = Make();
  EXPECT_EQ(Ask(*c, "example.de"), std::nullopt);
  EXPECT_TRUE(Ages()[KeyOf("example.de")].value("unknown", false));
  EXPECT_EQ(Ask(*c, "10.0.0.1"), std::nullopt);
  EXPECT_EQ(Ask(*c, "host.corp.internal"), std::nullopt);
  EXPECT_EQ(server_.Count(kBootPath), 1);
}

TEST_F(CheckerTest, BootstrapFailures) {
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  std::vector<Case> cases{
      {"directory answers 500", 500, "{}"},
      {"directory is not JSON", 200, "<html>"},
      {"services of the wrong shape", 200, R"({"services":{"com":"x"}})"},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server_.Route(kBootPath, tc.status, tc.body);
    std::string domain = fmt::format("nodirectory{}.com", n++);
    Serve(domain, 200, Answer("registration", "2005-05-05T05:05:05Z"));
    auto c = Make(false);
    int before = server_.Count(kBootPath);
    EXPECT_EQ(Ask(*c, domain), std::nullopt);
    EXPECT_EQ(Ask(*c, domain), std::nullopt);
    EXPECT_EQ(server_.Count(kBootPath) - before, 1) << "held back for an hour";
    Advance(Minute * 61);
    ServeBootstrap(fmt::format(R"([[["com"],["{}/rdap/"]]])", server_.Base()));
    EXPECT_EQ(Ask(*c, domain), At("2005-05-05T05:05:05Z"));
  }
}

TEST_F(CheckerTest, KeptDirectoryServesWhenARefreshFails) {
  Serve("a.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  Serve("b.com", 200, Answer("registration", "2006-06-06T06:06:06Z"));
  auto c = Make(false);
  EXPECT_EQ(Ask(*c, "a.com"), At("2005-05-05T05:05:05Z"));
  server_.Route(kBootPath, 500, "{}");
  Advance(kDay * 8);
  EXPECT_EQ(Ask(*c, "b.com"), At("2006-06-06T06:06:06Z"));
  EXPECT_EQ(server_.Count(kBootPath), 2);
}

TEST_F(CheckerTest, RequestHeaders) {
  Serve("headers.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  (void)Ask(*Make(), "headers.com");
  std::vector<std::string> h = server_.Headers(Path("headers.com"));
  EXPECT_NE(std::find(h.begin(), h.end(), "Accept: application/rdap+json, application/json"),
            h.end());
  EXPECT_NE(std::find(h.begin(), h.end(), "User-Agent: Brisel (domain age check)"), h.end());
}

TEST_F(CheckerTest, UnreadableAnswersFileIsReplaced) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, layout::kSiteAgesName), "not json").has_value());
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Serve("fresh.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  EXPECT_EQ(Ask(*Make(), "fresh.com"), At("2005-05-05T05:05:05Z"));
  log::SetSink(nullptr);
  bool warned = false, warned_aside = false;
  for (const auto& line : sink->Lines()) {
    warned |= line.find("the kept site ages could not be read; starting again") != std::string::npos;
    warned_aside |= line.find(JoinPath(dir_, std::string(layout::kSiteAgesName) + ".damaged")) != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(warned_aside) << "the line says where the damaged file went";
  EXPECT_TRUE(Ages().contains(KeyOf("fresh.com")));
  EXPECT_EQ(ReadFile(JoinPath(dir_, std::string(layout::kSiteAgesName) + ".damaged")).value_or(""), "not json")
      << "kept aside for a look, not written over";
}

// A file as the earlier writer left it (compact, private, written without a
// lock) answers without asking the registry again.
TEST_F(CheckerTest, AnAnswersFileWrittenBeforeTheLockIsRead) {
  const std::string checked = Now().RFC3339();
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir_, layout::kSiteAgesName),
                              fmt::format(R"({{"{}":{{"registered":"2003-03-03T03:03:03Z","checked":"{}"}}}})",
                                          KeyOf("earlier.com"), checked),
                              {.owner_only = true}));
  Serve("earlier.com", 200, Answer("registration", "1999-09-09T09:09:09Z"));
  EXPECT_EQ(Ask(*Make(), "earlier.com"), At("2003-03-03T03:03:03Z"));
  EXPECT_EQ(server_.Count(Path("earlier.com")), 0);
}

TEST_F(CheckerTest, PlantedLinkInPlaceOfTheTemporaryFile) {
  std::string victim = JoinPath(machine_.Root(), "victim.txt");
  ASSERT_TRUE(WriteFileAtomic(victim, "keep me").has_value());
  ASSERT_EQ(::symlink(victim.c_str(), JoinPath(dir_, std::string(layout::kSiteAgesName) + ".tmp").c_str()), 0);
  Serve("link.com", 200, Answer("registration", "2005-05-05T05:05:05Z"));
  EXPECT_EQ(Ask(*Make(), "link.com"), At("2005-05-05T05:05:05Z"));
  EXPECT_EQ(*ReadFile(victim), "keep me");
  EXPECT_TRUE(Ages().contains(KeyOf("link.com")));
  EXPECT_FALSE(std::filesystem::is_symlink(JoinPath(dir_, layout::kSiteAgesName)));
}

}  // namespace
}  // namespace brisel::domainage
