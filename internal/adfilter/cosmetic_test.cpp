#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "internal/adfilter/cosmetic.h"

namespace brisel::adfilter {
namespace {

std::unique_ptr<Engine> Make(const std::string& text) {
  Builder b;
  std::istringstream in(text);
  EXPECT_TRUE(b.AddList(in, 1));
  return b.Build();
}

// The generic selectors that apply.
std::vector<std::string_view> GenericOf(const Cosmetic& c) {
  std::vector<std::string_view> out;
  for (std::string_view s : *c.Generic) {
    if (!std::binary_search(c.GenericExcepted.begin(), c.GenericExcepted.end(), s)) out.push_back(s);
  }
  return out;
}

// Every selector of an answer, generic first, procedural ones as JSON.
std::vector<std::string> All(const Cosmetic& c) {
  std::vector<std::string> out;
  for (std::string_view s : GenericOf(c)) out.emplace_back(s);
  for (std::string_view s : c.Selectors) out.emplace_back(s);
  for (const ProcSel* p : c.Procedural) out.push_back(ProcSelJSON(*p));
  return out;
}

TEST(Cosmetic, Answers) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string rules;
    const char* host;
    CosmeticOption opt;
    V want;
  };
  const Case cases[] = {
      {"generic once", "##.ad\n##.ad\n", "x.com", 3, V{".ad"}},
      {"site", "example.com##.ad\n", "www.example.com", 3, V{".ad"}},
      {"site elsewhere", "example.com##.ad\n", "other.com", 3, V{}},
      {"site exception", "example.com##.ad\nexample.com#@#.ad\n", "example.com", 3, V{}},
      {"generic exception silences all", "##.ad\nexample.com##.ad\n#@#.ad\n", "example.com", 3, V{}},
      {"restricted", "~example.com##.ad\n", "other.com", 3, V{".ad"}},
      {"restricted skips", "~example.com##.ad\n", "a.example.com", 3, V{}},
      {"restricted needs generic", "~example.com##.ad\n", "other.com", 2, V{}},
      {"entity", "example.*##.ad\n", "www.example.co.uk", 3, V{".ad"}},
      {"include and exclude", "example.com,~a.example.com##.ad\n", "a.example.com", 3, V{}},
      {"include and exclude, parent", "example.com,~a.example.com##.ad\n", "example.com", 3, V{".ad"}},
      {"option 0", "##.ad\nexample.com##.b\n", "example.com", 0, V{}},
      {"generic only", "##.ad\nexample.com##.b\n", "example.com", 1, V{".ad"}},
      {"specific only", "##.ad\nexample.com##.b\n", "example.com", 2, V{".b"}},
      {"trailing dot", "example.com##.b\n", "Example.com.", 3, V{".b"}},
      {"empty host", "##.ad\n", "", 3, V{}},
      {"plain procedural", "#?#div:has(> a)\n", "x.com", 3, V{"div:has(> a)"}},
      {"abp-has", "example.com##div:-abp-has(> a)\n", "example.com", 3, V{"div:has(> a)"}},
      {"has-text", "example.com##div:has-text(Ad)\n", "example.com", 3,
       V{R"({"c":"div","o":[{"k":"text","t":"Ad"}]})"}},
      {"steps", "example.com##div.card:has-text(Sponsored):upward(2)\n", "example.com", 3,
       V{R"({"c":"div.card","o":[{"k":"text","t":"Sponsored"},{"k":"up","n":2}]})"}},
      {"nested has", "example.com#?#div:has(> p:has-text(Ad))\n", "example.com", 3,
       V{R"({"c":"div","o":[{"k":"has","s":{"c":"\u003e p","o":[{"k":"text","t":"Ad"}]}}]})"}},
      {"escaped", "example.com##a:has-text(<b>&)\n", "example.com", 3, V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make(c.rules);
    EXPECT_EQ(All(e->Cosmetic(c.host, c.opt)), c.want);
  }
}

TEST(Cosmetic, AcceptAndRefuse) {
  struct Case {
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      {"##.ad", true},
      {"##+js(x)", false},
      {"##^script", false},
      {"#$#body { color: red }", false},
      {"##div{x}", false},
      {"##a /* b */", false},
      {"##a<b", false},
      {"##a}", false},
      {"example.com#%#//scriptlet('x')", false},
      {"##div:has-text(Ad)", false},
      {"example.com##:has-text(Ad)", false},
      {"example.com##div:xpath(//a)", false},
      {"example.com##div:style(x)", false},
      {"example.com##div:upward(0)", false},
      {"example.com##div:upward(257)", false},
      {"example.com##div:upward(256)", true},
      {"example.com##div:upward(.card)", true},
      {"example.com##div:nth-ancestor(.card)", false},
      {"example.com##div:has-text(/ad/i)", true},
      {"example.com##div:has-text(/ad/x)", false},
      {"example.com##div:has-text(//)", false},
      {"example.com##div:has-text(\"Ad\")", true},
      {"example.com##div:has-text(Ad) span", false},
      {"example.com##div:has-text(Ad) :upward(2)", true},
      {"example.com#?#> div:has-text(Ad)", false},
      {"example.com#@#.ad", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Stats s = Make(std::string(c.line) + "\n")->Stats();
    EXPECT_EQ(s.Cosmetic, c.accepted ? 1 : 0);
    EXPECT_EQ(s.Skipped, c.accepted ? 0 : 1);
    EXPECT_EQ(s.Network, 0);
  }
}

TEST(Cosmetic, ProceduralFields) {
  ProcSel p;
  ASSERT_TRUE(parseProcedural("div:upward(.card)", &p));
  ASSERT_EQ(p.Ops.size(), 1u);
  EXPECT_EQ(p.Ops[0].Up, ".card");
  ASSERT_TRUE(parseProcedural("div:has-text(\"Ad\")", &p));
  EXPECT_EQ(p.Ops[0].Text, "Ad");
  ASSERT_TRUE(parseProcedural("div:has-text(/ad/i)", &p));
  EXPECT_EQ(p.Ops[0].Text, "/ad/i");
  ProcSel amp;
  amp.CSS = "a";
  amp.Ops.push_back(ProcOp{.Kind = "text", .Text = "<b>&", .Sub = nullptr, .N = 0, .Up = ""});
  EXPECT_EQ(ProcSelJSON(amp), R"({"c":"a","o":[{"k":"text","t":"\u003cb\u003e\u0026"}]})");
}

TEST(Cosmetic, NotADomainListIsNetwork) {
  // Text before ## that is no domain list makes the line a network rule.
  EXPECT_FALSE(isCosmetic("a/b##c"));
  auto e = Make("||t.com/a##b\n");
  EXPECT_EQ(e->Stats().Network, 1);
  EXPECT_TRUE(e->Cosmetic("x.com", 3).AllGeneric);
}

TEST(Cosmetic, SharedGenericList) {
  auto e = Make("##.ad\n##.b\nexample.com#@#.b\n");
  Cosmetic plain = e->Cosmetic("other.com", 3);
  EXPECT_TRUE(plain.AllGeneric);
  Cosmetic again = e->Cosmetic("more.com", 3);
  EXPECT_EQ(plain.Generic.get(), again.Generic.get());
  Cosmetic ex = e->Cosmetic("example.com", 3);
  EXPECT_FALSE(ex.AllGeneric);
  EXPECT_EQ(GenericOf(ex), std::vector<std::string_view>{".ad"});
}

// A host with exceptions gets the shared generic list with the few
// selectors its exceptions take out, never a copy of the list.
TEST(Cosmetic, ExceptedGenericSelectors) {
  auto e = Make("##.ad\n##.b\n##.c\nexample.com#@#.b\nboth.net#@#.b\nboth.net#@#.c\nsite.io#@#.not-generic\n");
  struct Case {
    const char* host;
    std::vector<std::string_view> excepted, generic;
  };
  const Case cases[] = {
      {"example.com", {".b"}, {".ad", ".c"}},
      {"www.example.com", {".b"}, {".ad", ".c"}},
      {"both.net", {".b", ".c"}, {".ad"}},
      {"site.io", {}, {".ad", ".b", ".c"}},
      {"other.com", {}, {".ad", ".b", ".c"}},
  };
  const auto* whole = e->Cosmetic("other.com", 3).Generic.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Cosmetic got = e->Cosmetic(c.host, 3);
    EXPECT_EQ(got.GenericExcepted, c.excepted);
    EXPECT_EQ(GenericOf(got), c.generic);
    EXPECT_EQ(got.AllGeneric, c.excepted.empty());
    EXPECT_EQ(got.Generic.get(), whole);
  }
}

}  // namespace
}  // namespace brisel::adfilter
