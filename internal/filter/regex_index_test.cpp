// The expression prefilter decides nothing of its own: through it, the
// adblock tier and the owner's rules give what trying every expression one
// by one gives, on a table of names and rules chosen to trip a prefilter up.
#include "internal/filter/regex_index.h"


#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/filter/adblock.h"
#include "internal/filter/user_rules.h"
#include "internal/testsupport/alloc_count.h"

namespace brisel::filter {
namespace {

// Expressions (inside the slashes) that a prefilter could get wrong: no
// fixed text, anchors at either end, case, alternations, classes,
// repetitions, and ones that match every name.
const std::vector<std::string> kExprs = {
    "^a[0-9]{1,3}\\.",          "(^|\\.)x[a-z]?y\\.",       "[0-9]{4}$",
    "^(www|m)\\.",              "^[a-z]{2}\\.[a-z]{2}$",    "(?-i)^Ab",
    "AB[0-9]",                  "^(ad|track|px)[0-9]*\\.",  "\\.(zip|mov)$",
    "^.{40,}$",                 "[^a-z0-9.-]",              "^-|-$",
    "(a|b)(c|d)\\.",            "q.?q",                     "^$",
    "",                         ".",                        "^",
    "a*",                       "(?s).*",                   "\\d\\d-\\d\\d",
    "^[0-9.]+$",                "e{2}",                     "^b|z$",
};

// Names that hit and miss the expressions above in different ways.
const std::vector<std::string> kNames = {
    "a1.example.com", "a1234.example.com", "cdn.xy.net",     "cdn.xzy.net",
    "host2024",       "www.example.org",   "m.example.org",  "ab.cd",
    "abc.de",         "ab7.example",       "ad.x.com",       "track12.y.com",
    "files.zip",      "nothing.here",      "-lead.example",  "trail-",
    "bd.example",     "qq.example",        "qxq.example",    "10.0.0.1",
    "see.example",    "12-34.example",     "bz",             "xn--e1afmkfd.example",
    std::string(45, 'k') + ".example"};

// The expression list used for the index: the table spread over more than
// one top-level group, with filler expressions that never match between.
std::vector<std::string> Spread() {
  std::vector<std::string> out;
  for (size_t i = 0; i < 2600; ++i) {
    if (i % 107 == 3 && i / 107 < kExprs.size()) {
      out.push_back(kExprs[i / 107]);
    } else {
      out.push_back(fmt::format("^zz{}[0-9]q{}$", i % 26 == 0 ? "" : "y", i));
    }
  }
  return out;
}

TEST(RegexIndex, VisitsEveryMatchInOrder) {
  const std::vector<std::string> texts = Spread();
  RE2::Options o;
  o.set_log_errors(false);
  std::vector<std::unique_ptr<RE2>> res;
  std::vector<const RE2*> exprs;
  for (const std::string& t : texts) {
    res.push_back(std::make_unique<RE2>("(?i)" + t, o));
    ASSERT_TRUE(res.back()->ok()) << t;
    exprs.push_back(res.back().get());
  }
  // Options the sets do not share: the index must still find it.
  RE2::Options folded = o;
  folded.set_case_sensitive(false);
  res.push_back(std::make_unique<RE2>("^UPPER", folded));
  exprs.push_back(res.back().get());
  const RegexIndex index(exprs);
  EXPECT_GT(index.automata(), 2u);
  std::vector<std::string> names = kNames;
  names.push_back("upper.example");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < exprs.size(); ++i) {
      if (RE2::PartialMatch(name, *exprs[i])) want.push_back(i);
    }
    std::vector<uint32_t> got, visited;
    index.forEach(name, [&](uint32_t i) {
      if (!visited.empty()) {
        EXPECT_LT(visited.back(), i);
      }
      visited.push_back(i);
      if (RE2::PartialMatch(name, *exprs[i])) got.push_back(i);
      return false;
    });
    EXPECT_EQ(got, want);
    // The prefilter narrows: an expression that matches brings in at most
    // the run of 128 its smallest automaton covers (the case-folded one
    // always does), the other fillers are never visited.
    EXPECT_LE(visited.size(), (want.size() + 1) * 128);
  }
}

TEST(RegexIndex, StopsWhereTheVisitSays) {
  RE2 any("."), digit("[0-9]"), none("^zzzz$");
  std::vector<const RE2*> exprs;
  for (int i = 0; i < 40; ++i) exprs.push_back(i == 30 ? &digit : i == 35 ? &any : &none);
  const RegexIndex index(exprs);
  std::vector<uint32_t> seen;
  EXPECT_TRUE(index.forEach("a1", [&](uint32_t i) {
    seen.push_back(i);
    return RE2::PartialMatch("a1", *exprs[i]);
  }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 30u);
  EXPECT_FALSE(index.forEach("", [&](uint32_t i) { return RE2::PartialMatch("", *exprs[i]); }));
}

TEST(RegexIndex, WarmWalkAllocatesNothing) {
  const std::vector<std::string> texts = Spread();
  std::vector<std::unique_ptr<RE2>> res;
  std::vector<const RE2*> exprs;
  for (const std::string& t : texts) {
    res.push_back(std::make_unique<RE2>("(?i)" + t));
    exprs.push_back(res.back().get());
  }
  const RegexIndex index(exprs);
  size_t hits = 0;
  auto walk = [&] {
    for (const std::string& name : kNames) {
      index.forEach(name, [&](uint32_t i) {
        hits += RE2::PartialMatch(name, *exprs[i]);
        return false;
      });
    }
  };
  walk();  // the automata grow their states on first use
  EXPECT_EQ(testsupport::AllocationsOf(walk), 0u);
  EXPECT_GT(hits, 0u);
}

// Adblock lines around the expressions: blocks, allows, important ones,
// denyallow, URL-form rules and wildcard rules without a long piece, in
// four lists of different group classes.
std::vector<std::pair<std::string, int64_t>> AdLines() {
  std::vector<std::pair<std::string, int64_t>> out;
  for (size_t i = 0; i < kExprs.size(); ++i) {
    if (kExprs[i].empty() || kExprs[i] == "^$") continue;  // "//" is no expression line
    const std::string re = "/" + kExprs[i] + "/";
    const int64_t list = 1 + static_cast<int64_t>(i % 3);
    switch (i % 5) {
      case 0: out.emplace_back(re, list); break;
      case 1: out.emplace_back("@@" + re, list); break;
      case 2: out.emplace_back(re + "$important", list); break;
      case 3: out.emplace_back(re + "$denyallow=example.org", list); break;
      default: out.emplace_back("@@" + re + "$important", 1100); break;
    }
  }
  for (const char* l : {"|http://a*", "://ab^", "*q*q*", "|ab^", "@@|ad.", "||x*y^"}) {
    out.emplace_back(l, 2);
  }
  // Enough rules that never match for the sets to be built.
  for (int i = 0; i < 300; ++i) out.emplace_back(fmt::format("/^zz{}[0-9]q$/", i), 3);
  return out;
}

const ScopeFunc kScope = [](int64_t list) {
  return Scope{list == 3 ? 1 : list == 1100 ? 2 : 0, list < 1000};
};

TEST(RegexIndex, AdblockTierDecidesAsOneByOne) {
  AdblockBuilder fast, slow;
  for (const auto& [line, list] : AdLines()) {
    fast.add(line, list);
    slow.add(line, list);
  }
  const auto a = fast.build(ScanMode::Prefiltered);
  const auto b = slow.build(ScanMode::OneByOne);
  ASSERT_EQ(a->count(), b->count());
  size_t decided = 0;
  for (const ScopeFunc* scope : {static_cast<const ScopeFunc*>(nullptr), &kScope}) {
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      const AdMatch x = a->matchScoped(name, scope);
      const AdMatch y = b->matchScoped(name, scope);
      EXPECT_EQ(x.rule ? x.rule->text : "", y.rule ? y.rule->text : "");
      EXPECT_EQ(x.rule ? x.rule->listID : 0, y.rule ? y.rule->listID : 0);
      EXPECT_EQ(x.allowed.has_value(), y.allowed.has_value());
      if (x.allowed && y.allowed) {
        EXPECT_EQ(std::vector<int>(x.allowed->begin(), x.allowed->end()),
                  std::vector<int>(y.allowed->begin(), y.allowed->end()));
      }
      decided += x.rule != nullptr;
    }
  }
  EXPECT_GT(decided, kNames.size());
}

TEST(RegexIndex, UserRulesDecideAsOneByOne) {
  // The owner's rules refuse expressions that match every name; the rest
  // go in, in both directions, with and without the i flag.
  std::vector<std::string> block, allow;
  for (size_t i = 0; i < kExprs.size(); ++i) {
    const std::string line = "/" + kExprs[i] + "/" + (i % 2 ? "i" : "");
    (i % 3 == 0 ? allow : block).push_back(line);
  }
  for (int i = 0; i < 300; ++i) block.push_back(fmt::format("/^zz{}[0-9]q$/", i));
  block.push_back("/^a/");  // after the fillers: found only past the sets
  const UserTier fast = newUserTier(block, allow);
  ASSERT_NE(fast.block.index, nullptr);
  EXPECT_GT(fast.block.index->automata(), 0u);
  UserTier slow = fast;
  slow.block.index.reset();
  slow.allow.index.reset();
  size_t decided = 0;
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const UserMatch x = fast.match(name);
    const UserMatch y = slow.match(name);
    EXPECT_EQ(x.rule, y.rule);
    EXPECT_EQ(x.list, y.list);
    EXPECT_EQ(x.action, y.action);
    decided += !x.rule.empty();
  }
  EXPECT_GT(decided, kNames.size() / 2);
}

}  // namespace
}  // namespace brisel::filter
