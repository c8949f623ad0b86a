// The fetcher's guards and encodings: the size cap, compressed transfers,
// archive members, the shrink guard and the content date.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/lists/cache_meta.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/fetcher_test_util.h"

namespace brisel::lists {
namespace {

using namespace brisel::lists::testing;

constexpr size_t kCap = size_t{1} << 20;  // a 1 MiB cap keeps the tests small

// A list of exactly `size` bytes: host names, then comment lines of at
// most 1000 bytes that fill it up.
std::string listOfSize(size_t size) {
  std::string s = DomainsBody(1000, "sized");
  while (s.size() < size) {
    const size_t line = std::min<size_t>(1000, size - s.size());
    s += line == 1 ? "\n" : "#" + std::string(line - 2, 'x') + "\n";
  }
  return s;
}

TEST_F(FetcherTest, SizeCap) {
  const std::string local = dir_ + "/big.txt";
  struct Case {
    std::string name;
    std::string body;
    bool gzipped;   // sent with Content-Encoding: gzip
    bool fromFile;  // read from a local path instead
    bool wantOK;
  };
  const std::vector<Case> cases = {
      {"exactly the cap", listOfSize(kCap), false, false, true},
      {"one byte over", listOfSize(kCap + 1), false, false, false},
      {"compressed, exactly the cap once decoded", listOfSize(kCap), true, false, true},
      {"compressed, over the cap once decoded", listOfSize(kCap + 1), true, false, false},
      {"local file at the cap", listOfSize(kCap), false, true, true},
      {"local file over the cap", listOfSize(kCap + 1), false, true, false},
  };
  FetcherOptions opts;
  opts.MaxBytes = kCap;
  auto f = NewTestFetcher(opts);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size(), c.wantOK ? kCap : kCap + 1);
    Source src = Downloaded("cap-" + std::to_string(n++), "/big");
    if (c.fromFile) {
      WriteAll(local, c.body);
      src.URL.clear();
      src.LocalPath = local;
    }
    const std::string body = c.gzipped ? Gzip(c.body) : c.body;
    server_.SetHandler([&](const TestRequest&) {
      TestResponse r{200, "OK", {}, body, {}};
      if (c.gzipped) r.headers.emplace_back("Content-Encoding", "gzip");
      return r;
    });
    auto r = f->Load(ctx_, false, src);
    if (c.wantOK) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Rules, 1000);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "list \"" + src.ID +
                                       "\" is over 1 MB, more than any blocklist should be; refusing it");
  }
}

TEST_F(FetcherTest, CompressedTransfer) {
  const std::string body = "! gz\n" + DomainsBody(50);
  server_.SetHandler([&](const TestRequest& r) {
    if (r.Header("accept-encoding").find("gzip") == std::string::npos) {
      return TestResponse{200, "OK", {}, body, {}};
    }
    return TestResponse{200, "OK", {{"Content-Encoding", "gzip"}}, Gzip(body), {}};
  });
  auto f = NewTestFetcher();
  auto r = f->Load(ctx_, false, Downloaded("gz", "/l"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rules, 50);
  EXPECT_NE(server_.Requests().back().Header("accept-encoding").find("gzip"), std::string::npos);
}

TEST_F(FetcherTest, ArchiveMember) {
  const std::string member = "! UT1\ngame-one.example\ngame-two.example\n";
  struct Case {
    std::string name;
    std::string body;
    std::string wantErr;  // empty: the two rules
  };
  const std::vector<Case> cases = {
      {"member with forward slashes", TarGz({{"other/domains", "x.example\n"}, {"games/domains", member}}), ""},
      {"member named with backslashes", TarGz({{"games\\domains", member}}), ""},
      {"member missing", TarGz({{"games/urls", member}}),
       "\"games/domains\" not found in archive \"ut1-games\""},
      {"not gzip", "games/domains\n", "opening \"ut1-games\" as gzip: gzip: invalid header"},
      {"gzip but not tar", Gzip(std::string(600, 'z')), "reading archive \"ut1-games\": "},
      {"member over the cap", TarGz({{"games/domains", listOfSize(kCap + 1)}}),
       "list \"ut1-games\" is over 1 MB, more than any blocklist should be; refusing it"},
  };
  FetcherOptions opts;
  opts.MaxBytes = kCap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ + "/cache");
    auto f = NewTestFetcher(opts);
    Source src = Downloaded("ut1-games", "/games.tar.gz", "games");
    src.ArchivePath = "games/domains";
    server_.SetHandler([&](const TestRequest&) {
      return TestResponse{200, "OK", {{"Content-Type", "application/gzip"}}, c.body, {}};
    });
    auto r = f->Load(ctx_, false, src);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Data, "||game-one.example^\n||game-two.example^\n");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().substr(0, c.wantErr.size()), c.wantErr) << r.error().Message();
  }
}

TEST_F(FetcherTest, ShrinkGuard) {
  struct Case {
    std::string name;
    int cached, fresh;
    bool wantAccepted;
  };
  const std::vector<Case> cases = {
      {"under half of 1000 refused", 1000, 499, false},
      {"half of 1000 accepted", 1000, 500, true},
      {"small cache accepts a tiny list", 999, 1, true},
      {"empty download refused", 10, 0, false},
      {"growth accepted", 1000, 5000, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    const Source src = Downloaded("shrink-" + std::to_string(n++), "/l");
    auto f = NewTestFetcher();
    Serve(DomainsBody(c.cached));
    ASSERT_TRUE(f->Load(ctx_, false, src));
    clock_.Set(t0_ + Hour * 25);
    Serve(DomainsBody(c.fresh, "new"));
    auto r = f->Load(ctx_, false, src);
    ASSERT_TRUE(r) << r.error().Message();
    const Meta m = readMeta(MetaPath(src));
    if (c.wantAccepted) {
      EXPECT_FALSE(r->Cached);
      EXPECT_EQ(r->Rules, c.fresh);
      EXPECT_EQ(m.Count, c.fresh);
      EXPECT_TRUE(m.ShrunkSince.IsZero());
      continue;
    }
    // Refused: the cached copy keeps serving and the shrink is noted.
    EXPECT_TRUE(r->Cached);
    EXPECT_EQ(r->Rules, c.cached);
    EXPECT_EQ(m.Count, c.cached);
    EXPECT_EQ(m.ShrunkSince, t0_ + Hour * 25);
    EXPECT_TRUE(Logged("refresh failed, using cached copy"));
    EXPECT_TRUE(Logged(c.fresh == 0 ? "came back with no rules in it"
                                    : "came back with " + std::to_string(c.fresh) + " rules where"));
  }
}

TEST_F(FetcherTest, ShrinkAcceptedAfterThreeDays) {
  struct Case {
    std::string name;
    int cached;  // 0: no cached copy at all
    int fresh;
  };
  const std::vector<Case> cases = {
      {"empty list without a cached copy", 0, 0},
      {"shrunk list with a cached copy", 2000, 10},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    const Source src = Downloaded("days-" + std::to_string(n++), "/l");
    auto f = NewTestFetcher();
    if (c.cached > 0) {
      Serve(DomainsBody(c.cached));
      ASSERT_TRUE(f->Load(ctx_, false, src));
    }
    Serve(DomainsBody(c.fresh, "s"));
    const Time first = t0_ + Hour * 25;
    clock_.Set(first);
    auto r1 = f->Load(ctx_, false, src);
    if (c.cached == 0) {
      ASSERT_FALSE(r1);
      EXPECT_EQ(r1.error().Message(), "list \"" + src.ID +
                                          "\" came back with no rules in it; not using it unless it "
                                          "goes on doing so for 3 days");
    } else {
      ASSERT_TRUE(r1);
      EXPECT_TRUE(r1->Cached);
    }
    EXPECT_EQ(readMeta(MetaPath(src)).ShrunkSince, first);

    clock_.Set(first + Hour * 72 - Second);
    auto r2 = f->Load(ctx_, true, src);
    EXPECT_EQ(r2.has_value(), c.cached > 0);
    EXPECT_EQ(readMeta(MetaPath(src)).ShrunkSince, first);  // the first refusal counts

    clock_.Set(first + Hour * 72);
    auto r3 = f->Load(ctx_, true, src);
    ASSERT_TRUE(r3) << r3.error().Message();
    EXPECT_FALSE(r3->Cached);
    EXPECT_EQ(r3->Rules, c.fresh);
    const Meta m = readMeta(MetaPath(src));
    EXPECT_TRUE(m.ShrunkSince.IsZero());
    EXPECT_EQ(m.Count, c.fresh);
    EXPECT_EQ(m.Normalizer, 1);
    EXPECT_TRUE(Logged("list has come back much smaller for days; using it"));
  }
}

TEST_F(FetcherTest, NotModifiedClearsTheShrinkNote) {
  Serve(DomainsBody(2000), "\"big\"");
  auto f = NewTestFetcher();
  const Source src = Downloaded("note", "/l");
  ASSERT_TRUE(f->Load(ctx_, false, src));
  clock_.Set(t0_ + Hour * 25);
  Serve(DomainsBody(3, "small"), "\"small\"");
  ASSERT_TRUE(f->Load(ctx_, false, src));
  ASSERT_FALSE(readMeta(MetaPath(src)).ShrunkSince.IsZero());
  // The server returns to the version the cache holds.
  Serve(DomainsBody(2000), "\"big\"");
  clock_.Set(t0_ + Hour * 50);
  auto r = f->Load(ctx_, false, src);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Cached);
  EXPECT_EQ(server_.Requests().back().Header("if-none-match"), "\"big\"");
  const Meta m = readMeta(MetaPath(src));
  EXPECT_TRUE(m.ShrunkSince.IsZero());
  EXPECT_EQ(m.FetchedAt, t0_ + Hour * 50);
}

TEST_F(FetcherTest, ChangedAt) {
  const Time header = Time::UTC(2024, 3, 5, 14, 30);
  const Time lastMod = Time::UTC(2024, 3, 1, 8, 0);
  const std::string lastModText = "Fri, 01 Mar 2024 08:00:00 GMT";
  const std::string dated = "! Last modified: 05 Mar 2024 14:30 UTC\n" + DomainsBody(3);
  std::string late;
  for (int i = 0; i < 60; ++i) late += "! filler\n";
  late += "! Last modified: 05 Mar 2024 14:30 UTC\n" + DomainsBody(3);
  struct Case {
    std::string name;
    std::string first, second;  // bodies of two downloads a day apart
    std::string lastModified;
    Time want;  // changed_at after the second download
  };
  const Time second = t0_ + Hour * 25;
  const std::vector<Case> cases = {
      {"date in the list", DomainsBody(3), dated, "", header},
      {"date past line 60 not seen", DomainsBody(3, "a"), late, "", second},
      {"Last-Modified header", DomainsBody(3, "a"), DomainsBody(3), lastModText, lastMod},
      {"same content keeps the change time", DomainsBody(3), DomainsBody(3), "", t0_},
      {"new content without a date", DomainsBody(3), DomainsBody(4), "", second},
      {"date in 1999 ignored", DomainsBody(3, "a"),
       "! Last modified: 05 Mar 1999 14:30 UTC\n" + DomainsBody(3), "", second},
      {"date two days ahead ignored", DomainsBody(3, "a"),
       "! Updated: 2024-03-13 14:30 UTC\n" + DomainsBody(3), "", second},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(t0_);
    const Source src = Downloaded("changed-" + std::to_string(n++), "/l");
    auto f = NewTestFetcher();
    Serve(c.first);
    ASSERT_TRUE(f->Load(ctx_, false, src));
    clock_.Set(second);
    Serve(c.second, "", c.lastModified);
    ASSERT_TRUE(f->Load(ctx_, false, src));
    EXPECT_EQ(readMeta(MetaPath(src)).ChangedAt, c.want);
  }
}

}  // namespace
}  // namespace brisel::lists
