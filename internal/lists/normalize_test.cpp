#include "internal/lists/normalize.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::lists {
namespace {

struct Output {
  std::string text;
  int64_t rules = 0;
  std::string err;  // empty when it succeeded
};

Output run(std::string_view input, std::string_view format) {
  Output o;
  StringReader in(input);
  StringWriter w(&o.text);
  Count c = Normalize(in, format, w);
  o.rules = c.Rules;
  if (!c.Err) o.err = c.Err.error().Message();
  return o;
}

struct Case {
  std::string name, format, input, want;
  int64_t rules;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output o = run(c.input, c.format);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.text, c.want);
    EXPECT_EQ(o.rules, c.rules);
  }
}

TEST(Normalize, HostsFormat) {
  check({
      {"address, two names and a comment", "hosts", "0.0.0.0 ads.example.com Track.Example.NET. # x\n",
       "||ads.example.com^\n||track.example.net^\n", 2},
      {"localhost mapping dropped", "hosts", "127.0.0.1 localhost\n::1 ip6-localhost ip6-loopback\n", "", 0},
      {"single name taken as a host", "hosts", "lonely.example.org\n", "||lonely.example.org^\n", 1},
      {"address alone gives nothing", "hosts", "0.0.0.0\n", "", 0},
      {"tabs and runs of blanks", "hosts", "0.0.0.0\t\ta.example   b.example\n",
       "||a.example^\n||b.example^\n", 2},
      {"hash comment lines skipped", "hosts", "# 0.0.0.0 x.example\n", "", 0},
      {"comment cuts the line", "hosts", "0.0.0.0 a.example#b.example\n", "||a.example^\n", 1},
      {"invalid names dropped", "hosts", "0.0.0.0 bad!name.com nodot good.example\n",
       "||good.example^\n", 1},
  });
}

TEST(Normalize, DomainsFormat) {
  const std::string n253 = std::string(249, 'a') + ".com";
  const std::string n254 = std::string(250, 'a') + ".com";
  check({
      {"mixed case with trailing dot", "domains", "WWW.Example.COM.\n", "||www.example.com^\n", 1},
      {"trailing comment makes the name invalid", "domains", "a.example # note\n", "", 0},
      {"253 bytes kept", "domains", n253 + "\n", "||" + n253 + "^\n", 1},
      {"254 bytes dropped", "domains", n254 + "\n", "", 0},
      {"254 bytes with a trailing dot kept", "domains", n253 + ".\n", "||" + n253 + "^\n", 1},
      {"no dot dropped", "domains", "intranet\n", "", 0},
      {"reserved name dropped", "domains", "localhost.localdomain\n0.0.0.0\n", "", 0},
      {"IPv4 address passes", "domains", "192.168.1.1\n", "||192.168.1.1^\n", 1},
      {"underscore and hyphen allowed", "domains", "_dmarc.-x.example\n", "||_dmarc.-x.example^\n", 1},
      {"empty labels pass", "domains", "a..b\n", "||a..b^\n", 1},
      {"adblock syntax is not a name", "domains", "||ads.example^\n", "", 0},
      {"non-ASCII dropped", "domains", "b\xc3\xbc"
                                       "cher.de\n",
       "", 0},
      {"bang and bracket lines skipped", "domains", "! c\n[Adblock]\nx.example\n", "||x.example^\n", 1},
      {"surrounding blanks trimmed", "domains", "  \t x.example \t\n", "||x.example^\n", 1},
      {"last line without line feed", "domains", "a.example\nb.example", "||a.example^\n||b.example^\n", 2},
  });
}

TEST(Normalize, AdGuardFormat) {
  check({
      {"domain rule passes through", "adguard", "||ads.example^\n", "||ads.example^\n", 1},
      {"exception passes through", "adguard", "@@||ok.example^\n", "@@||ok.example^\n", 1},
      {"modifiers pass through", "adguard", "||x.example^$important\n", "||x.example^$important\n", 1},
      {"path rule passes through", "adguard", "/banner/ads.\n", "/banner/ads.\n", 1},
      {"wildcard passes through", "adguard", "ads*.example\n", "ads*.example\n", 1},
      {"caret passes through", "adguard", "x.example^\n", "x.example^\n", 1},
      {"pass-through keeps case", "adguard", "||Mixed.Example^\n", "||Mixed.Example^\n", 1},
      {"bare name becomes a domain rule", "adguard", "Bare.Example.\n", "||bare.example^\n", 1},
      {"invalid bare name dropped", "adguard", "not a name\n", "", 0},
      {"element hiding passes", "adguard", "example.com##.ad\n", "example.com##.ad\n", 1},
      {"generic element hiding kept", "adguard", "##.banner\n", "##.banner\n", 1},
      {"exception marker kept", "adguard", "#@#.ad\n", "#@#.ad\n", 1},
      {"script marker kept", "adguard", "#%#window.x=1\n", "#%#window.x=1\n", 1},
      {"hash comment skipped", "adguard", "# just a comment\n", "", 0},
      {"bang and bracket skipped", "adguard", "! Title: x\n[Adblock Plus 2.0]\n", "", 0},
  });
}

TEST(Normalize, CRLFEqualsLF) {
  const std::string lf = "! c\n0.0.0.0 a.example b.example\n\nc.example\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  for (std::string format : {"hosts", "domains", "adguard"}) {
    SCOPED_TRACE(format);
    Output a = run(lf, format), b = run(crlf, format);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.rules, b.rules);
  }
}

TEST(Normalize, Failures) {
  struct FailCase {
    std::string name, format, input, wantErr, wantText;
    int64_t rules;
  };
  const std::string long65535(65535, 'a');
  const std::vector<FailCase> cases = {
      {"empty input", "domains", "", "", "", 0},
      {"unknown format with only comments", "csv", "! a\n# b\n\n[x]\n", "", "", 0},
      {"unknown format at the first rule", "csv", "! a\nx.example\n", "unknown list format \"csv\"", "", 0},
      {"format compared exactly", "Domains", "x.example\n", "unknown list format \"Domains\"", "", 0},
      {"line of 65535 bytes is read", "domains", long65535 + "\nx.example\n", "", "||x.example^\n", 1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Output o = run(c.input, c.format);
    if (c.wantErr.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.err.substr(0, c.wantErr.size()), c.wantErr) << o.err;
    }
    if (c.wantErr.empty()) {
      EXPECT_EQ(o.text, c.wantText);
    }
    EXPECT_EQ(o.rules, c.rules);
  }
}

// One over-long line costs that line, never the list: it is skipped and
// counted, and every other name is kept.
TEST(Normalize, OverLongLinesAreSkippedAndCounted) {
  struct Case {
    std::string name, input, wantText;
    int64_t rules, longLines;
  };
  const std::string long65536(65536, 'a'), long200k(200'000, 'b');
  const Case cases[] = {
      {"a line of 65536 bytes between two names", "x.example\n" + long65536 + "\ny.example\n",
       "||x.example^\n||y.example^\n", 2, 1},
      {"a line of 200,000 bytes", "x.example\n" + long200k + "\ny.example\n", "||x.example^\n||y.example^\n", 2, 1},
      {"two long lines", long65536 + "\nx.example\n" + long200k + "\n", "||x.example^\n", 1, 2},
      {"an unterminated long line at the end", "x.example\n" + long65536, "||x.example^\n", 1, 1},
      {"a long line with a carriage return", "x.example\r\n" + long65536 + "\r\ny.example\r\n",
       "||x.example^\n||y.example^\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringReader in(c.input);
    std::string out;
    StringWriter w(&out);
    Count got = Normalize(in, "domains", w);
    EXPECT_TRUE(got.Err.has_value());
    EXPECT_EQ(out, c.wantText);
    EXPECT_EQ(got.Rules, c.rules);
    EXPECT_EQ(got.LongLines, c.longLines);
  }
}

// A writer that fails after taking some bytes.
class FailingWriter : public Writer {
 public:
  explicit FailingWriter(size_t room) : room_(room) {}
  Status Write(std::string_view data) override {
    if (data.size() > room_) return Fail(Error("disk full"));
    room_ -= data.size();
    return Ok();
  }

 private:
  size_t room_;
};

TEST(Normalize, WriteFailures) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "host" + std::to_string(i) + ".example\n";
  struct WCase {
    std::string name, input, wantErr;
  };
  const std::vector<WCase> cases = {
      {"flush at the end fails", "a.example\n", "writing rules: disk full"},
      {"a full buffer fails mid-way", many, "disk full"},
  };
  for (const WCase& c : cases) {
    SCOPED_TRACE(c.name);
    FailingWriter w(0);
    StringReader in(c.input);
    Count n = Normalize(in, "domains", w);
    ASSERT_FALSE(n.Err);
    EXPECT_EQ(n.Err.error().Message(), c.wantErr);
  }
}

TEST(Normalize, UsesAGivenBufferDirectly) {
  std::string out;
  StringWriter sink(&out);
  BufferedWriter big(sink, 8192);
  StringReader in("a.example\n");
  Count c = Normalize(in, "domains", big);
  ASSERT_TRUE(c.Err);
  EXPECT_EQ(c.Rules, 1);
  EXPECT_EQ(out, "||a.example^\n");  // flushed at the end
}

TEST(ValidDomain, Rules) {
  struct VCase {
    std::string name, input;
    bool want;
  };
  const std::vector<VCase> cases = {
      {"plain", "example.com", true},
      {"no dot", "example", false},
      {"empty", "", false},
      {"upper case is not lowered here", "Example.com", false},
      {"reserved", "ip6-allrouters", false},
      {"reserved with dot", "localhost.localdomain", false},
      {"253 bytes", std::string(249, 'a') + ".com", true},
      {"254 bytes", std::string(250, 'a') + ".com", false},
      {"leading hyphen label", "-a.com", true},
      {"blank inside", "a b.com", false},
  };
  for (const VCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validDomain(c.input), c.want);
  }
}

TEST(IsCosmetic, Markers) {
  struct CCase {
    std::string name, input;
    bool want;
  };
  const std::vector<CCase> cases = {
      {"element hiding", "example.com##div", true},  {"exception", "#@#div", true},
      {"css injection", "x#$#body{}", true},        {"extended", "x#?#div:has(a)", true},
      {"extended exception", "x#@?#div", true},     {"css exception", "x#@$#b{}", true},
      {"extended css exception", "x#@$?#b{}", true}, {"scriptlet", "x#%#//scriptlet", true},
      {"scriptlet exception", "x#@%#s", true},       {"extended css", "x#$?#b{}", true},
      {"single hash", "#comment", false},            {"network rule", "||x^$third-party", false},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCosmetic(c.input), c.want);
  }
}

}  // namespace
}  // namespace brisel::lists
