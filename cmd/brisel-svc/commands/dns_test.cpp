#include "cmd/brisel-svc/commands/dns.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/safesearch/safesearch.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

TEST(Query, Verdicts) {
  struct Case {
    std::string name;
    int rcode, answers;
    bool null;
    std::string want;
  };
  const Case cases[] = {
      {"nxdomain", 3, 0, false, "BLOCKED"},
      {"refused", 5, 0, false, "BLOCKED"},
      {"nodata", 0, 0, false, "BLOCKED (empty answer)"},
      {"servfail without answers", 2, 0, false, "BLOCKED (empty answer)"},
      {"zeroip", 0, 1, true, "BLOCKED (null address)"},
      {"two answers, first null", 0, 2, true, "resolved (not blocked)"},
      {"an address", 0, 1, false, "resolved (not blocked)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdictFor(c.rcode, c.answers, c.null), c.want);
  }
}

TEST(Query, Format) {
  QueryReport r;
  r.server = "127.0.0.1:53";
  r.domain = "ads.example.";
  r.status = "NXDOMAIN";
  r.answers = 0;
  r.rtt = Millisecond * 3;
  r.soaLines = {"10s (SOA minttl 10s, from ads.example.)"};
  r.verdict = "BLOCKED";
  EXPECT_EQ(formatQuery(r),
            "server     127.0.0.1:53\n"
            "domain     ads.example.\n"
            "status     NXDOMAIN\n"
            "answers    0\n"
            "rtt        3ms\n"
            "cache for  10s (SOA minttl 10s, from ads.example.)\n"
            "verdict    BLOCKED\n");
  r.status = "NOERROR";
  r.answers = 1;
  r.soaLines.clear();
  r.addresses = {"0.0.0.0"};
  r.firstTTL = 10;
  r.verdict = "BLOCKED (null address)";
  EXPECT_EQ(formatQuery(r),
            "server     127.0.0.1:53\n"
            "domain     ads.example.\n"
            "status     NOERROR\n"
            "answers    1\n"
            "rtt        3ms\n"
            "address    0.0.0.0\n"
            "cache for  10s\n"
            "verdict    BLOCKED (null address)\n");
}

TEST(Query, BadListenAndNoEngine) {
  platform::ScopedMachine m;
  auto bad = RunSvc({"-query", "example", "-listen", "localhost"}, m.Root());
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("parsing -listen: "), std::string::npos) << bad.err;
  auto none = RunSvc({"-query", "example", "-port", "9", "-timeout", "300ms"}, m.Root());
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("querying 127.0.0.1:9: "), std::string::npos) << none.err;
}

TEST(Groups, TableAndCredits) {
  std::string out;
  printGroups(&out);
  std::vector<std::string> lines = Split(out, "\n");
  ASSERT_GT(lines.size(), 15u);
  EXPECT_TRUE(HasPrefix(lines[0], "GROUP  "));
  EXPECT_TRUE(HasPrefix(lines[1], "ads "));
  EXPECT_NE(lines[1].find("  ON  "), std::string::npos);
  EXPECT_NE(out.find("\nLists used under licences that ask to be credited:\n  "), std::string::npos);
}

TEST(ShowConfig, Outputs) {
  platform::ScopedMachine m;
  std::string path = m.Root() + "/s.json";
  auto r = RunSvc({"-config", path, "-show-config", "-port", "5353", "-provider", "quad9"}, m.Root());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string head = "settings file: " + path + " (does not exist yet; defaults apply)\n"
                           "overridden by flags on this command line: -provider, -port\n\n";
  ASSERT_TRUE(HasPrefix(r.out, head)) << r.out;
  config::Config want = config::Default();
  want.Listener.Port = 5353;
  want.Upstream.Provider = "quad9";
  EXPECT_EQ(r.out.substr(head.size()), *config::Encode(want));
  EXPECT_FALSE(FileExists(path)) << "-show-config writes nothing";

  auto invalid = RunSvc({"-config", path, "-show-config", "-port", "0"}, m.Root());
  EXPECT_EQ(invalid.code, 0);
  EXPECT_NE(invalid.out.find("\nWARNING: these settings are invalid: "), std::string::npos) << invalid.out;

  auto save = RunSvc({"-config", path, "-save-config", "-port", "0"}, m.Root());
  EXPECT_EQ(save.code, 1);
  EXPECT_NE(save.err.find("settings after flag overrides: "), std::string::npos) << save.err;
  EXPECT_FALSE(FileExists(path));

  save = RunSvc({"-config", path, "-save-config", "-port", "5354"}, m.Root());
  ASSERT_EQ(save.code, 0) << save.err;
  EXPECT_TRUE(HasPrefix(save.out, "Saved settings to " + path + "\n")) << save.out;
  EXPECT_TRUE(HasSuffix(save.out, "\nA running engine picks this up within a couple of seconds.\n"));
  config::Config saved;
  ASSERT_TRUE(config::Load(path, &saved));
  EXPECT_EQ(saved.Listener.Port, 5354);

  ASSERT_TRUE(WriteFileAtomic(path, "{ broken"));
  auto broken = RunSvc({"-config", path, "-show-config"}, m.Root());
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(HasPrefix(broken.out, "settings file: " + path + "\n  INVALID: parsing settings ")) << broken.out;
  EXPECT_NE(broken.out.find("\n  The engine would refuse to start rather than silently use defaults.\n"),
            std::string::npos);
}

TEST(ShowSafeSearch, Outputs) {
  platform::ScopedMachine m;
  std::string path = m.Root() + "/s.json";
  auto off = RunSvc({"-config", path, "-show-safe-search"}, m.Root());
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out, "settings file: " + path + "\nsafe search:   false\nyoutube:       off\n\n"
                     "Safe search is off. Turn it on with: brisel-svc -safe-search on -save-config\n");
  auto on = RunSvc({"-config", path, "-show-safe-search", "-safe-search", "on"}, m.Root());
  ASSERT_EQ(on.code, 0) << on.err;
  auto table = safesearch::NewTable("moderate");
  std::string want = "settings file: " + path + "\nsafe search:   true\nyoutube:       moderate\n\n" +
                     std::to_string(table->Len()) + " hostnames are rewritten, to these endpoints:\n";
  for (const std::string& t : table->Targets()) want += "  " + t + "\n";
  want += "\nA sample of the rewritten hostnames:\n";
  int samples = 0;
  for (const std::string& s : safeSearchSamples()) {
    auto target = table->Lookup(s);
    if (!target) continue;
    samples++;
    std::string padded = s + std::string(s.size() < 26 ? 26 - s.size() : 0, ' ');
    want += "  " + padded + " -> " + std::string(*target) + "\n";
  }
  want += "\n(" + std::to_string(table->Len()) + " total; use -check to test a specific hostname)\n";
  EXPECT_EQ(on.out, want);
  EXPECT_EQ(samples, 8) << "every sample host is one the table rewrites";
}

}  // namespace
}  // namespace brisel::svc
