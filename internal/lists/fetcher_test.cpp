#include "internal/lists/fetcher.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/lists/cache_meta.h"
#include "internal/lists/fetcher_test_util.h"
#include "internal/lists/transport.h"
#include "internal/testsupport/result.h"

namespace brisel::lists {
namespace {

using namespace brisel::lists::testing;

TEST_F(FetcherTest, DownloadWritesRulesAndRecord) {
  Serve("! Title: test\na.example\nB.Example.\nbad name\n", "\"v1\"", "Tue, 05 Mar 2024 14:30:00 GMT");
  auto f = NewTestFetcher();
  const Source src = Downloaded("test-list", "/list.txt");
  auto r = f->Load(ctx_, false, src);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Cached);
  EXPECT_EQ(r->Rules, 2);
  EXPECT_EQ(r->Data, "||a.example^\n||b.example^\n");
  EXPECT_EQ(r->Path, RulesPath(src));
  EXPECT_EQ(r->FetchedAt, t0_);
  EXPECT_EQ(r->Source.ID, "test-list");
  EXPECT_EQ(ReadAll(RulesPath(src)), r->Data);
  const std::string wantMeta = "{\n"
                               "  \"fetched_at\": \"2024-03-10T12:00:00Z\",\n"
                               "  \"etag\": \"\\\"v1\\\"\",\n"
                               "  \"last_modified\": \"Tue, 05 Mar 2024 14:30:00 GMT\",\n"
                               "  \"url\": \"" + src.URL + "\",\n"
                               "  \"count\": 2,\n"
                               "  \"normalizer\": 1,\n"
                               "  \"changed_at\": \"2024-03-05T14:30:00Z\",\n"
                               "  \"sum\": \"" + sha256Hex(r->Data) + "\"\n"
                               "}";
  EXPECT_EQ(ReadAll(MetaPath(src)), wantMeta);
  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].Header("user-agent"), "Brisel/0.1 (list consumer)");
  EXPECT_EQ(reqs[0].Header("if-none-match"), "");
  EXPECT_EQ(reqs[0].Header("if-modified-since"), "");
}

TEST_F(FetcherTest, FreshnessAndConditionalRequests) {
  struct Case {
    std::string name, group;
    Duration advance;
    bool force;
    bool wantRequest;
  };
  const std::vector<Case> cases = {
      {"ads list just under a day", "ads", Hour * 24 - Second, false, false},
      {"ads list after a day", "ads", Hour * 24, false, true},
      {"security list just under 90 minutes", "security", Minute * 90 - Second, false, false},
      {"security list after 90 minutes", "security", Minute * 90, false, true},
      {"forced within the maximum age", "ads", Minute, true, true},
      {"a record from the future is stale", "ads", -Hour, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    const Source src = Downloaded("fresh-" + std::to_string(n++), "/l", c.group);
    Serve(DomainsBody(3), "\"e1\"", "Sun, 03 Mar 2024 10:00:00 GMT");
    auto f = NewTestFetcher();
    ASSERT_TRUE(f->Load(ctx_, false, src));
    const size_t before = RequestCount();

    clock_.Set(t0_ + c.advance);
    auto r = f->Load(ctx_, c.force, src);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Cached);
    EXPECT_EQ(r->Rules, 3);
    EXPECT_TRUE(r->Data.empty());
    ASSERT_EQ(RequestCount() - before, c.wantRequest ? 1u : 0u);
    if (!c.wantRequest) {
      EXPECT_EQ(r->FetchedAt, t0_);
      continue;
    }
    // A 304 answer to the conditional request renews the record.
    const TestRequest req = server_.Requests().back();
    EXPECT_EQ(req.Header("if-none-match"), "\"e1\"");
    EXPECT_EQ(req.Header("if-modified-since"), "Sun, 03 Mar 2024 10:00:00 GMT");
    EXPECT_EQ(r->FetchedAt, t0_ + c.advance);
    EXPECT_EQ(readMeta(MetaPath(src)).FetchedAt, t0_ + c.advance);
    EXPECT_EQ(readMeta(MetaPath(src)).Count, 3);
  }
}

TEST_F(FetcherTest, FarFutureRecordIsRefetched) {
  Serve(DomainsBody(2), "\"e\"");
  auto f = NewTestFetcher();
  const Source src = Downloaded("future", "/l");
  ASSERT_TRUE(f->Load(ctx_, false, src));
  Meta m = readMeta(MetaPath(src));
  m.FetchedAt = Time::UTC(2100, 1, 1);
  WriteAll(MetaPath(src), *encodeMeta(m));
  auto r = f->Load(ctx_, false, src);
  ASSERT_TRUE(r);
  EXPECT_EQ(RequestCount(), 2u);
  EXPECT_EQ(readMeta(MetaPath(src)).FetchedAt, t0_);  // renewed by the 304
}

TEST_F(FetcherTest, SecurityListWithoutChangeTimeIsFetchedInFull) {
  Serve(DomainsBody(2), "\"e\"", "Sun, 03 Mar 2024 10:00:00 GMT");
  auto f = NewTestFetcher();
  const Source src = Downloaded("sec", "/l", "security");
  ASSERT_TRUE(f->Load(ctx_, false, src));
  Meta m = readMeta(MetaPath(src));
  m.ChangedAt = Time();
  WriteAll(MetaPath(src), *encodeMeta(m));
  clock_.Set(t0_ + Hour * 2);
  auto r = f->Load(ctx_, false, src);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Cached);
  EXPECT_EQ(server_.Requests().back().Header("if-none-match"), "");
  EXPECT_FALSE(readMeta(MetaPath(src)).ChangedAt.IsZero());
}

TEST_F(FetcherTest, FailedRefreshFallsBackToTheCachedCopy) {
  struct Case {
    std::string name;
    bool cached;
    int status;  // 0: slow server; -1: nothing listening
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"404 without cache", false, 404, "fetching \"fb-0\": unexpected status 404 Not Found"},
      {"404 with cache", true, 404, ""},
      {"500 without cache", false, 500, "fetching \"fb-2\": unexpected status 500 Internal Server Error"},
      {"slow server without cache", false, 0, "fetching \"fb-3\": GET "},
      {"slow server with cache", true, 0, ""},
      {"refused connection without cache", false, -1, "fetching \"fb-5\": GET "},
      {"refused connection with cache", true, -1, ""},
      {"refused connection with a copy but no record", true, -1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    Source src = Downloaded("fb-" + std::to_string(n++), "/l");
    FetcherOptions opts;
    opts.Timeout = Millisecond * 300;
    auto f = NewTestFetcher(opts);
    if (c.cached) {
      Serve(DomainsBody(4));
      ASSERT_TRUE(f->Load(ctx_, false, src));
      clock_.Set(t0_ + Hour * 25);
      // A copy left without its record still says how many rules it holds.
      if (c.name.find("no record") != std::string::npos) {
        ASSERT_TRUE(std::filesystem::remove(MetaPath(src)));
      }
    }
    if (c.status > 0) ServeStatus(c.status, c.status == 404 ? "Not Found" : "Internal Server Error");
    if (c.status == 0) {
      server_.SetHandler([](const TestRequest&) {
        return TestResponse{200, "OK", {}, "late.example\n", std::chrono::milliseconds(10000)};
      });
    }
    if (c.status < 0) src.URL = "http://127.0.0.1:1/l";
    auto r = f->Load(ctx_, false, src);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message().substr(0, c.wantErr.size()), c.wantErr) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Cached);
    EXPECT_EQ(r->Rules, 4);
    EXPECT_TRUE(Logged("refresh failed, using cached copy"));
    if (c.name.find("no record") != std::string::npos) continue;
    EXPECT_EQ(r->FetchedAt, t0_);
    EXPECT_TRUE(Logged("age=25h0m0s"));
  }
}

// A list with no usable copy keeps the error of its last download beside
// the records, for the interface to say why it is missing, until a
// download succeeds.
TEST_F(FetcherTest, AFailedDownloadIsRecordedUntilOneSucceeds) {
  clock_.Set(t0_);
  Source src = Downloaded("rec", "/l");
  auto f = NewTestFetcher();
  const std::string failed = dir_ + "/cache/rec" + std::string(kFailedSuffix);
  ServeStatus(500, "Internal Server Error");
  ASSERT_FALSE(f->Load(ctx_, false, src));
  auto text = ReadFile(failed);
  ASSERT_TRUE(text) << "no record of the failure";
  EXPECT_EQ(*text, "fetching \"rec\": unexpected status 500 Internal Server Error");
  Serve(DomainsBody(4));
  ASSERT_TRUE(f->Load(ctx_, false, src));
  EXPECT_FALSE(FileExists(failed)) << "forgotten once a copy arrived";
  // A later failure with the copy to fall back on records nothing.
  clock_.Set(t0_ + Hour * 25);
  ServeStatus(500, "Internal Server Error");
  ASSERT_TRUE(f->Load(ctx_, false, src));
  EXPECT_FALSE(FileExists(failed));
}

// The address of a list that could not be fetched reaches its error, the
// failure's record and the engine's log without the credentials or the
// token it may carry.
TEST_F(FetcherTest, AFailedDownloadNamesItsAddressWithoutItsSecrets) {
  clock_.Set(t0_);
  Source src = Downloaded("private", "/l");
  src.URL = "http://ana:ListPass99@127.0.0.1:1/private.txt?token=LISTTOKEN42&api_key=K77#frag";
  auto f = NewTestFetcher();
  auto r = f->Load(ctx_, false, src);
  ASSERT_FALSE(r);
  auto record = ReadFile(dir_ + "/cache/private" + std::string(kFailedSuffix));
  ASSERT_TRUE(record);
  for (const std::string& said : {r.error().Message(), *record}) {
    EXPECT_NE(said.find("\"http://127.0.0.1:1/private.txt\""), std::string::npos) << said;
    for (const char* secret : {"ana", "ListPass99", "LISTTOKEN42", "K77", "frag"}) {
      EXPECT_EQ(said.find(secret), std::string::npos) << secret << " in " << said;
    }
  }
}

TEST(ShownAddress, DropsCredentialsQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://lists.example.net/a.txt", "https://lists.example.net/a.txt"},
      {"https://ana:pw@lists.example.net/a.txt?token=x", "https://lists.example.net/a.txt"},
      {"https://ana:p@ss@lists.example.net:8443/a", "https://lists.example.net:8443/a"},
      {"https://lists.example.net/a?next=u@v/w#x", "https://lists.example.net/a"},
      {"https://lists.example.net?token=a@b", "https://lists.example.net"},
      {"https://user@[::1]:8080/l", "https://[::1]:8080/l"},
      {"lists.example.net/a", "lists.example.net/a"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(ShownAddress(url), want) << url;
}

// A record without a checksum vouches for its copy as it is: fresh, it
// serves without a request; offline, it keeps serving, so a security list
// stays in force.
TEST_F(FetcherTest, ARecordWithoutAChecksumServesItsCopy) {
  clock_.Set(t0_);
  const Source src = Downloaded("nosum", "/l");
  Serve(DomainsBody(5), "\"s\"");
  auto f = NewTestFetcher();
  ASSERT_TRUE(f->Load(ctx_, false, src));
  Meta m = readMeta(MetaPath(src));
  m.Sum.clear();
  WriteAll(MetaPath(src), *encodeMeta(m));

  const size_t before = RequestCount();
  clock_.Set(t0_ + Minute);
  auto fresh = f->Load(ctx_, false, src);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_TRUE(fresh->Cached);
  EXPECT_EQ(fresh->Rules, 5);
  EXPECT_EQ(RequestCount(), before);

  ServeStatus(404, "Not Found");
  clock_.Set(t0_ + Hour * 25);
  auto offline = f->Load(ctx_, false, src);
  ASSERT_TRUE(offline) << offline.error().Message();
  EXPECT_TRUE(offline->Cached);
  EXPECT_EQ(offline->Rules, 5);
}

TEST_F(FetcherTest, ChecksumMismatchMeansNoCache) {
  struct Case {
    std::string name;
    std::function<void(const std::string& rules, const std::string& meta)> damage;
  };
  const std::vector<Case> cases = {
      {"rules edited", [](const std::string& rules, const std::string&) {
         WriteAll(rules, ReadAll(rules) + "||extra.example^\n");
       }},
      {"rules torn", [](const std::string& rules, const std::string&) {
         WriteAll(rules, ReadAll(rules).substr(0, 10));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    const Source src = Downloaded("sum-" + std::to_string(n++), "/l");
    Serve(DomainsBody(5), "\"s\"");
    auto f = NewTestFetcher();
    ASSERT_TRUE(f->Load(ctx_, false, src));
    c.damage(RulesPath(src), MetaPath(src));

    // Still within the maximum age, yet the damaged copy is not served and
    // no conditional request is made for it.
    const size_t before = RequestCount();
    clock_.Set(t0_ + Minute);
    auto r = f->Load(ctx_, false, src);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_FALSE(r->Cached);
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(server_.Requests().back().Header("if-none-match"), "");
    EXPECT_EQ(ReadAll(RulesPath(src)), r->Data);

    // Damaged again with the server gone: the load fails instead of
    // serving the damaged copy.
    c.damage(RulesPath(src), MetaPath(src));
    ServeStatus(404, "Not Found");
    auto failed = f->Load(ctx_, false, src);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find("unexpected status 404"), std::string::npos);
  }
}

TEST_F(FetcherTest, SourcesReadWithoutDownload) {
  const std::string hostsFile = dir_ + "/local-hosts.txt";
  WriteAll(hostsFile, "0.0.0.0 one.example two.example # c\n127.0.0.1 localhost\n");
  const std::string csvFile = dir_ + "/local.csv";
  WriteAll(csvFile, "x.example\n");
  struct Case {
    std::string name;
    Source src;
    int64_t wantRules;
    std::string wantErr;
  };
  auto local = [](std::string id, std::string path, std::string format) {
    Source s;
    s.ID = std::move(id);
    s.LocalPath = std::move(path);
    s.Format = std::move(format);
    return s;
  };
  Source nothing;
  nothing.ID = "custom-2001";
  const std::vector<Case> cases = {
      {"built-in video list", DNSLists()[26], 39, ""},
      {"built-in food list", DNSLists()[25], 58, ""},
      {"local hosts file", local("custom-2000", hostsFile, "hosts"), 2, ""},
      {"missing local file", local("custom-2002", dir_ + "/none.txt", "hosts"), 0,
       "reading list \"" + dir_ + "/none.txt\": open: No such file or directory"},
      {"unknown format", local("custom-2003", csvFile, "csv"), 0,
       "parsing list \"custom-2003\": unknown list format \"csv\""},
      {"no address at all", nothing, 0, "list \"custom-2001\" has no URL, local path or built-in data"},
  };
  auto f = NewTestFetcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f->Load(ctx_, false, c.src);
    if (!testsupport::ExpectOkOrError(r, c.wantErr)) continue;
    EXPECT_TRUE(r->Cached);
    EXPECT_EQ(r->Rules, c.wantRules);
    EXPECT_EQ(r->FetchedAt, t0_);
    EXPECT_EQ(ReadAll(RulesPath(c.src)), r->Data);
    // A local file's rules are recorded, so an unchanged file is not
    // normalised again; built-in lists are part of the program.
    EXPECT_EQ(std::filesystem::exists(MetaPath(c.src)), !c.src.LocalPath.empty());
  }
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_NE(ReadAll(RulesPath(DNSLists()[26])).find("||youtube.com^\n"), std::string::npos);
}

// A local list is normalised once per version of the file: later loads read
// the cached rules, until the file or the cached copy changes.
TEST_F(FetcherTest, LocalListKeptUntilTheFileChanges) {
  const std::string file = dir_ + "/mine.txt";
  WriteAll(file, "one.example\ntwo.example\n");
  Source src;
  src.ID = "custom-2000";
  src.LocalPath = file;
  src.Format = "domains";
  struct Step {
    const char* name;
    std::function<void()> before;
    bool wantKept;  // served from the cached copy, not normalised again
    int64_t wantRules;
  };
  const Step steps[] = {
      {"first load normalises", [] {}, false, 2},
      {"an unchanged file is kept", [] {}, true, 2},
      {"an edited file is normalised again", [&] { WriteAll(file, "three.example\n"); }, false, 1},
      {"then kept again", [] {}, true, 1},
      {"a cached copy edited by hand is not trusted",
       [&] { WriteAll(RulesPath(src), "||evil.example^\n"); }, false, 1},
      {"the same file under another format is normalised again", [&] { src.Format = "hosts"; }, false, 1},
  };
  auto f = NewTestFetcher();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.before();
    auto r = f->Load(ctx_, false, src);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Data.empty(), s.wantKept);
    EXPECT_EQ(r->Rules, s.wantRules);
    EXPECT_EQ(r->Path, RulesPath(src));
  }
  EXPECT_EQ(ReadAll(RulesPath(src)), "||three.example^\n");
}

TEST_F(FetcherTest, RedirectsAreFollowed) {
  server_.SetHandler([this](const TestRequest& r) {
    if (r.path == "/old") return TestResponse{302, "Found", {{"Location", server_.URL("/new")}}, "", {}};
    return TestResponse{200, "OK", {}, "moved.example\n", {}};
  });
  auto f = NewTestFetcher();
  auto r = f->Load(ctx_, false, Downloaded("redir", "/old"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Data, "||moved.example^\n");
}

TEST_F(FetcherTest, CancelledContextStopsTheDownload) {
  Serve(DomainsBody(1));
  auto f = NewTestFetcher();
  Context ctx = Context::WithCancel(ctx_);
  ctx.Cancel();
  auto r = f->Load(ctx, false, Downloaded("cancel", "/l"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "fetching \"cancel\": context canceled");
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST_F(FetcherTest, NewFetcherCreatesTheFolder) {
  auto f = download::NewFetcher(dir_ + "/a/b/c");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->Dir(), dir_ + "/a/b/c");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/c"));
  EXPECT_EQ((*f)->Options().MaxBytes, size_t{256} << 20);
  EXPECT_EQ((*f)->Options().Timeout, Second * 300);

  WriteAll(dir_ + "/file", "x");
  auto bad = download::NewFetcher(dir_ + "/file/sub");
  ASSERT_FALSE(bad);
  const std::string want = "creating list cache \"" + dir_ + "/file/sub\": ";
  EXPECT_EQ(bad.error().Message().substr(0, want.size()), want);
}

}  // namespace
}  // namespace brisel::lists
