#include "cmd/brisel-svc/commands/dns.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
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
  r.Server = "127.0.0.1:53";
  r.Domain = "ads.example.";
  r.Status = "NXDOMAIN";
  r.Answers = 0;
  r.RTT = Millisecond * 3;
  r.SOALines = {"10s (SOA minttl 10s, from ads.example.)"};
  r.Verdict = "BLOCKED";
  EXPECT_EQ(formatQuery(r),
            "server     127.0.0.1:53\n"
            "domain     ads.example.\n"
            "status     NXDOMAIN\n"
            "answers    0\n"
            "rtt        3ms\n"
            "cache for  10s (SOA minttl 10s, from ads.example.)\n"
            "verdict    BLOCKED\n");
  r.Status = "NOERROR";
  r.Answers = 1;
  r.SOALines.clear();
  r.Addresses = {"0.0.0.0"};
  r.FirstTTL = 10;
  r.Verdict = "BLOCKED (null address)";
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
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("parsing -listen: "), std::string::npos) << bad.Err;
  auto none = RunSvc({"-query", "example", "-port", "9", "-timeout", "300ms"}, m.Root());
  EXPECT_EQ(none.Code, 1);
  EXPECT_NE(none.Err.find("querying 127.0.0.1:9: "), std::string::npos) << none.Err;
}

TEST(ShowSafeSearch, Outputs) {
  platform::ScopedMachine m;
  std::string path = m.Root() + "/s.json";
  auto off = RunSvc({"-config", path, "-show-safe-search"}, m.Root());
  ASSERT_EQ(off.Code, 0) << off.Err;
  EXPECT_EQ(off.Out, "settings file: " + path + "\nsafe search:   false\nyoutube:       off\n\n"
                     "Safe search is off. Turn it on with: brisel-svc -safe-search on -save-config\n");
  auto on = RunSvc({"-config", path, "-show-safe-search", "-safe-search", "on"}, m.Root());
  ASSERT_EQ(on.Code, 0) << on.Err;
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
  EXPECT_EQ(on.Out, want);
  EXPECT_EQ(samples, 8) << "every sample host is one the table rewrites";
}

}  // namespace
}  // namespace brisel::svc
