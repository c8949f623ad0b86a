#include "cmd/brisel-svc/parts/assembly.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

TEST(Upstream, FromSettings) {
  config::Config c = config::Default();
  auto def = upstreamFromConfig(c);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->Provider.ID, "cloudflare");
  EXPECT_EQ(def->Transport, "doh");
  EXPECT_TRUE(def->Bootstrap.empty());

  c.Upstream.Custom = "tls://dns.example.net";
  c.Upstream.Bootstrap = {"192.0.2.53:53"};
  c.Upstream.Provider = "no-such-provider";
  auto custom = upstreamFromConfig(c);
  ASSERT_TRUE(custom) << "a custom upstream never looks the provider up";
  EXPECT_EQ(custom->Provider.ID, "custom");
  EXPECT_EQ(custom->Provider.Name, "Custom");
  EXPECT_EQ(custom->Provider.Note, "tls://dns.example.net");
  EXPECT_EQ(custom->Transport, "");
  EXPECT_EQ(custom->Bootstrap, std::vector<std::string>{"192.0.2.53:53"});

  c.Upstream.Custom.clear();
  auto unknown = upstreamFromConfig(c);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown provider \"no-such-provider\" (use -list to see options)");
}

TEST(Check, Verdicts) {
  platform::ScopedMachine m;
  std::string list = m.Root() + "/list.txt";
  std::ofstream(list) << "0.0.0.0 blocked.test\n";
  std::vector<std::string> common = {"-config", m.Root() + "/s.json", "-cache-dir", m.Root() + "/cache", "-groups", "",
                                     "-list-file", list, "-block", "mine.test", "-allow", "ok.blocked.test"};
  std::vector<std::string> args = common;
  for (const char* a : {"-check", " blocked.test, ,mine.test,ok.blocked.test,free.test"}) args.push_back(a);
  auto r = RunSvc(args, m.Root());
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::vector<std::string> lines = Split(r.Out, "\n");
  ASSERT_EQ(lines.size(), 6u) << r.Out;
  EXPECT_EQ(Fields(lines[0]), (std::vector<std::string>{"DOMAIN", "VERDICT", "LIST", "RULE"}));
  EXPECT_EQ(Fields(lines[1])[0], "blocked.test");
  EXPECT_EQ(Fields(lines[1])[1], "block");
  EXPECT_EQ(Fields(lines[2])[1], "block");
  EXPECT_EQ(Fields(lines[3])[1], "allow");
  EXPECT_EQ(Fields(lines[4]), (std::vector<std::string>{"free.test", "none", "-", "-"}));

  // An upstream that filters by itself gets the closing note.
  args = common;
  for (const char* a : {"-check", "free.test", "-provider", "cloudflare-family"}) args.push_back(a);
  r = RunSvc(args, m.Root());
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(HasSuffix(r.Out, "\nCloudflare Family, the upstream resolver, also blocks adult content, malware on its "
                               "own, which this does not check; -query asks the running resolver.\n"))
      << r.Out;
}

TEST(Measure, Report) {
  platform::ScopedMachine m;
  auto r = RunSvc({"-measure", "-config", m.Root() + "/s.json", "-cache-dir", m.Root() + "/cache", "-groups", "",
                   "-block", "a.test,b.test"},
                  m.Root());
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::vector<std::string> labels;
  for (const std::string& line : Split(r.Out, "\n")) {
    if (line.empty()) continue;
    labels.push_back(line.substr(0, line.find("  ")));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"groups", "doh guard", "lists loaded", "domains (deduped)",
                                              "adblock rules", "my own rules", "domain set size", "load time",
                                              "heap in use", "heap growth", "total from OS"}));
  EXPECT_NE(r.Out.find("groups             []\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("my own rules       2\n"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace brisel::svc
