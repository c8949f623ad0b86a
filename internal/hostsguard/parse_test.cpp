// Reading hosts text and the line surgery of a revert, as case tables; every
// text case runs with line-feed and with carriage-return line-feed endings.
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/hostsguard/internal.h"

namespace brisel::hostsguard {
namespace {

std::string WithCRLF(std::string_view lf) { return ReplaceAll(lf, "\n", "\r\n"); }

// A line of 2 MiB: over the longest line read.
const std::string kLongLine = "# " + std::string(size_t{2} << 20, 'x') + "\n";

TEST(Parse, Table) {
  struct Case {
    std::string name, content;
    std::vector<Entry> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"comments and blank lines", "# a comment\n\n   \n#127.0.0.1 commented.test\n", {}},
      {"the usual file",
       "# Copyright\n127.0.0.1 localhost\n::1 localhost\n",
       {{"127.0.0.1", "localhost", 2}, {"::1", "localhost", 3}}},
      {"several names on a line, comment cut off",
       "203.0.113.5\tone.test two.test  three.test # four.test\n",
       {{"203.0.113.5", "one.test", 1}, {"203.0.113.5", "two.test", 1}, {"203.0.113.5", "three.test", 1}}},
      {"capitals and one trailing dot", "192.0.2.10 Mixed.Example.COM.\n", {{"192.0.2.10", "mixed.example.com", 1}}},
      {"an address without a name, a first field that is no address",
       "192.0.2.10\nlocalhost 127.0.0.1\n999.1.1.1 bad.test\n0.0.0.0 ok.test\n",
       {{"0.0.0.0", "ok.test", 4}}},
      {"IPv6 entries, one with a zone",
       "2001:db8::1 six.test\nfe80::1%eth0 link.test\n:: none.test\n",
       {{"2001:db8::1", "six.test", 1}, {"fe80::1%eth0", "link.test", 2}, {"::", "none.test", 3}}},
      {"a last line without an ending", "127.0.0.1 a.test\n192.0.2.1 b.test", {{"127.0.0.1", "a.test", 1}, {"192.0.2.1", "b.test", 2}}},
      // A line over the limit is passed over and reading goes on: the
      // redirect after it is still found, on its own line number.
      {"a redirect after a 2 MiB line",
       "127.0.0.1 localhost\n" + kLongLine + "203.0.113.5 blocked.test\n",
       {{"127.0.0.1", "localhost", 1}, {"203.0.113.5", "blocked.test", 3}}},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(c.name + (crlf ? " (CRLF)" : " (LF)"));
      EXPECT_EQ(Parse(crlf ? WithCRLF(c.content) : c.content), c.want);
    }
  }
}

TEST(Entry, Redirects) {
  struct Case {
    std::string addr;
    bool want;
  };
  const Case cases[] = {
      {"192.0.2.10", true},       {"203.0.113.5", true},      {"2001:db8::1", true}, {"fe80::1%eth0", true},
      {"::ffff:192.0.2.1", true}, {"127.0.0.1", false},       {"127.0.0.2", false},  {"::1", false},
      {"0.0.0.0", false},         {"::", false},              {"::ffff:127.0.0.1", false},
      {"::ffff:0.0.0.0", false},  {"not-an-address", false},  {"fe80::1%", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ((Entry{c.addr, "x.test", 1}.Redirects()), c.want);
  }
}

TEST(StripHosts, Table) {
  const std::set<std::string, std::less<>> keys = {"203.0.113.5 bad.test", "203.0.113.5 worse.test"};
  struct Case {
    std::string name, line, want;
    int removed;
  };
  const Case cases[] = {
      {"not listed: unchanged byte for byte", "203.0.113.5   good.test\t# note\n", "203.0.113.5   good.test\t# note\n", 0},
      {"same name, other address: unchanged", "192.0.2.1 bad.test\n", "192.0.2.1 bad.test\n", 0},
      {"every name removed: the line goes", "203.0.113.5 bad.test worse.test # gone too\n", "", 2},
      {"spelled with capitals and a dot", "203.0.113.5 BAD.test.\n", "", 1},
      {"one of two names, comment glued on", "203.0.113.5 good.test bad.test  # note\n",
       "203.0.113.5 good.test# note\n", 1},
      {"a comment line", "# 203.0.113.5 bad.test\n", "# 203.0.113.5 bad.test\n", 0},
      {"no ending stays without one", "203.0.113.5 good.test bad.test", "203.0.113.5 good.test", 1},
      {"a lone carriage return is an ending", "203.0.113.5 good.test bad.test\r", "203.0.113.5 good.test\r", 1},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(c.name + (crlf ? " (CRLF)" : " (LF)"));
      auto [line, n] = internal::stripHosts(crlf ? WithCRLF(c.line) : c.line, keys);
      EXPECT_EQ(line, crlf ? WithCRLF(c.want) : c.want);
      EXPECT_EQ(n, c.removed);
    }
  }
}

TEST(SplitKeepEnding, JoinsBackToTheContent) {
  for (std::string content : {"", "a", "a\n", "a\r\nb\r\n", "a\nb", "\n\n"}) {
    SCOPED_TRACE(content);
    std::string joined;
    for (std::string_view line : internal::splitKeepEnding(content)) {
      EXPECT_TRUE(line.find('\n') == std::string_view::npos || line.find('\n') == line.size() - 1);
      joined += line;
    }
    EXPECT_EQ(joined, content);
  }
}

TEST(Describe, HostArrowAddress) {
  EXPECT_EQ(Describe({{"203.0.113.5", "bad.test", 3}, {"::1", "x.test", 0}}),
            (std::vector<std::string>{"bad.test -> 203.0.113.5", "x.test -> ::1"}));
}

}  // namespace
}  // namespace brisel::hostsguard
