#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/filter/engine.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::filter {
// Named, not anonymous: the test program is built as one unit with the
// engine's own tests.
namespace domain_cache_test {

using testsupport::TempDir;

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The inode of path, 0 when missing: the cache is written by a rename, so
// a new inode means the set was built and written again.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two files (one with other rules and an over-long line) and one list in
// memory, in three groups.
struct Lists {
  TempDir dir{"domaincache"};
  std::string cache = dir.Path("domains.cache");
  std::vector<Bundle> bundles;

  Lists() {
    Write(dir.Path("ads.rules"), "||ads.example^\n||b.c^\n@@||ok.ads.example^\n/banner/*\n" +
                                     std::string(70 * 1024, 'x') + "\n||tail.example^\n");
    Write(dir.Path("track.rules"), "||a.b.c^\n||x.tracker.net^\n||TRACKER.net^\n");
    bundles = {{"Ads", dir.Path("ads.rules"), "", 1, "ads"},
               {"Tracking", dir.Path("track.rules"), "", 20, "tracking"},
               {"Phishing", "", "||evil.test^\n||ads.example^\n", 11, "security"}};
  }
};

const std::vector<std::string> kHosts = {
    "ads.example", "ok.ads.example", "x.ads.example", "b.c",           "a.b.c",     "z.a.b.c",
    "tracker.net", "x.tracker.net",  "evil.test",     "www.evil.test", "site.test", "tail.example",
    "cdn.test/banner/x", "new.example"};

// Every verdict and figure of an engine loaded with the cache against one
// loaded without it.
void ExpectSameAsFresh(const std::vector<Bundle>& bundles, const std::string& cache) {
  Engine cached, fresh;
  cached.SetDomainCache(cache);
  ASSERT_TRUE(cached.Load(bundles));
  ASSERT_TRUE(fresh.Load(bundles));
  for (const std::string& host : kHosts) {
    SCOPED_TRACE(host);
    const Verdict a = cached.Check(host), b = fresh.Check(host);
    EXPECT_EQ(a.Action, b.Action);
    EXPECT_EQ(a.Rule, b.Rule);
    EXPECT_EQ(a.ListID, b.ListID);
    EXPECT_EQ(a.ListName, b.ListName);
    EXPECT_EQ(a.Also, b.Also);
  }
  const filter::Stats sa = cached.Stats(), sb = fresh.Stats();
  EXPECT_EQ(sa.Domains, sb.Domains);
  EXPECT_EQ(sa.DomainBytes, sb.DomainBytes);
  EXPECT_EQ(sa.Rules, sb.Rules);
  EXPECT_EQ(sa.LongLines, sb.LongLines);
}

TEST(DomainCache, ReadBackAnswersAsAFreshBuild) {
  Lists l;
  ExpectSameAsFresh(l.bundles, l.cache);  // builds and writes
  const ino_t written = InodeOf(l.cache);
  ASSERT_NE(written, 0u);
  ExpectSameAsFresh(l.bundles, l.cache);  // reads back
  EXPECT_EQ(InodeOf(l.cache), written) << "an unchanged cache was built again";
}

TEST(DomainCache, ChangedInputsBuildAgain) {
  struct Case {
    std::string name;
    std::function<void(Lists&)> change;
    std::string host;  // a name whose verdict the change moves
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"file rewritten", [](Lists& l) { Write(l.bundles[1].Path, "||new.example^\n"); }, "new.example",
       decision::ActionBlock},
      {"file emptied", [](Lists& l) { Write(l.bundles[1].Path, ""); }, "x.tracker.net", decision::ActionNone},
      {"rules in memory changed", [](Lists& l) { l.bundles[2].Rules = "||new.example^\n"; }, "evil.test",
       decision::ActionNone},
      {"list number changed", [](Lists& l) { l.bundles[2].ID = 12; }, "evil.test", decision::ActionBlock},
      {"group changed", [](Lists& l) { l.bundles[1].Group = "ads"; }, "a.b.c", decision::ActionBlock},
      {"list added", [](Lists& l) { l.bundles.push_back({"More", "", "||new.example^\n", 30, "adult"}); },
       "new.example", decision::ActionBlock},
      {"list removed", [](Lists& l) { l.bundles.pop_back(); }, "evil.test", decision::ActionNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists l;
    ExpectSameAsFresh(l.bundles, l.cache);
    const ino_t before = InodeOf(l.cache);
    c.change(l);
    ExpectSameAsFresh(l.bundles, l.cache);
    EXPECT_NE(InodeOf(l.cache), before) << "a stale cache was used";
    Engine e;
    e.SetDomainCache(l.cache);
    ASSERT_TRUE(e.Load(l.bundles));
    EXPECT_EQ(e.Check(c.host).Action, c.want);
  }
}

TEST(DomainCache, DamagedFileIsBuiltOver) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      {"last byte gone", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
      {"byte changed", [](std::string s) { s[s.size() / 2] ^= 0x20; return s; }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"not a cache", [](const std::string&) { return std::string("||ads.example^\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists l;
    ExpectSameAsFresh(l.bundles, l.cache);
    std::ifstream in(l.cache, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Write(l.cache, c.damage(bytes));
    const ino_t damaged = InodeOf(l.cache);
    ExpectSameAsFresh(l.bundles, l.cache);
    const ino_t rebuilt = InodeOf(l.cache);
    EXPECT_NE(rebuilt, damaged) << "a damaged cache was used";
    ExpectSameAsFresh(l.bundles, l.cache);
    EXPECT_EQ(InodeOf(l.cache), rebuilt) << "the rebuilt cache was refused";
  }
}

TEST(DomainCache, UnwritableCacheStillLoads) {
  Lists l;
  ExpectSameAsFresh(l.bundles, l.dir.Path("missing-folder/domains.cache"));
}

}  // namespace domain_cache_test
}  // namespace brisel::filter
