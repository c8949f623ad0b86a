#include "internal/domainset/domainset.h"
#include "internal/domainset/snapshot.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::domainset {
namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

Set build(const Entries& adds, const ClassFunc& classOf) {
  Builder b = NewBuilder(adds.size());
  for (const auto& [name, id] : adds) b.Add(name, id);
  return b.BuildClasses(classOf);
}

Entries entriesOf(const Set& s) {
  Entries out;
  for (size_t i = 0; i < s.Len(); ++i) out.push_back(s.Entry(i));
  return out;
}

Entries matches(const Set& s, std::string_view host) {
  Entries out;
  s.MatchAll(host, [&](std::string_view name, int32_t id) {
    out.emplace_back(std::string(name), id);
    return true;
  });
  return out;
}

int classById(int32_t id) { return id; }

std::string ToLowerForTest(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

TEST(ReversedForm, RoundTrip) {
  struct Case {
    std::string name, input, want;
  };
  const std::vector<Case> cases = {
      {"three labels", "a.b.c", "c.b.a"},
      {"upper case lowered", "A.B.c", "c.b.a"},
      {"one label", "Localhost", "localhost"},
      {"empty labels kept", "a..b", "b..a"},
      {"leading dot", ".a.b", "b.a."},
      {"non-ascii bytes kept", "\xc3\x84.de", "de.\xc3\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    appendReversed(out, c.input);
    EXPECT_EQ(out, "x" + c.want);
    EXPECT_EQ(unreverse(c.want), ToLowerForTest(c.input));
  }
}

TEST(BuildClasses, MergesOnlyWithinClass) {
  struct Case {
    std::string name;
    Entries adds;
    ClassFunc classOf;
    Entries want;
  };
  const std::vector<Case> cases = {
      {"child merged into parent of one class", {{"b.c", 11}, {"a.b.c", 12}}, nullptr, {{"b.c", 11}}},
      {"child added first is merged too", {{"a.b.c", 12}, {"b.c", 11}}, nullptr, {{"b.c", 11}}},
      {"different classes keep both", {{"b.c", 11}, {"a.b.c", 12}}, classById,
       {{"b.c", 11}, {"a.b.c", 12}}},
      {"same name in two classes twice", {{"x.org", 1}, {"x.org", 2}}, classById,
       {{"x.org", 1}, {"x.org", 2}}},
      {"lists of one group share a class", {{"b.c", 11}, {"a.b.c", 12}, {"z.b.c", 20}},
       [](int32_t id) { return id < 20 ? 0 : 1; }, {{"b.c", 11}, {"z.b.c", 20}}},
      {"label boundary respected", {{"b.c", 1}, {"xb.c", 1}, {"b.cd", 1}}, nullptr,
       {{"b.c", 1}, {"xb.c", 1}, {"b.cd", 1}}},
      // "-" sorts before ".", so c.b-x lies between c.b and c.b.a and the
      // child survives; a look-up still finds the parent.
      {"hyphen sibling leaves a harmless child", {{"b.c", 1}, {"b-x.c", 1}, {"a.b.c", 1}},
       nullptr, {{"b.c", 1}, {"b-x.c", 1}, {"a.b.c", 1}}},
      {"case folded on add", {{"A.B.C", 3}}, nullptr, {{"a.b.c", 3}}},
      {"sorted by reversed name", {{"z.a", 1}, {"a.z", 1}, {"b.a", 1}}, nullptr,
       {{"b.a", 1}, {"z.a", 1}, {"a.z", 1}}},
      {"empty name ignored", {{"", 1}, {"a.b", 2}}, nullptr, {{"a.b", 2}}},
      {"nothing added", {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set s = build(c.adds, c.classOf);
    EXPECT_EQ(entriesOf(s), c.want);
    EXPECT_EQ(s.Len(), c.want.size());
  }
}

TEST(BuildClasses, DuplicateInOneClassKeepsOneOfTheLists) {
  Set s = build({{"dup.example", 11}, {"dup.example", 12}}, nullptr);
  ASSERT_EQ(s.Len(), 1u);
  auto [name, id] = s.Entry(0);
  EXPECT_EQ(name, "dup.example");
  EXPECT_TRUE(id == 11 || id == 12) << id;
}

TEST(BuildClasses, AsksTheClassOnceForEachList) {
  std::map<int32_t, int> asked;
  Set s = build({{"a.x", 1}, {"b.x", 2}, {"c.x", 1}, {"d.x", 2}, {"e.x", 1}},
                [&](int32_t id) {
                  ++asked[id];
                  return 0;
                });
  EXPECT_EQ(s.Len(), 5u);
  EXPECT_EQ(asked, (std::map<int32_t, int>{{1, 1}, {2, 1}}));
}

TEST(BuildClasses, EmptiesTheBuilderAndSizesTheSet) {
  Builder b = NewBuilder(4);
  b.Add("ab.cd", 1);
  b.Add("e.fg", 2);
  EXPECT_EQ(b.Len(), 2u);
  Set s = b.BuildClasses(nullptr);
  EXPECT_EQ(b.Len(), 0u);
  // 5 + 4 name bytes, 3 offsets and 2 list numbers of four bytes each,
  // one word of presence filter and the index's eight slots.
  EXPECT_EQ(s.MemBytes(), 9u + 4 * 3 + 4 * 2 + 8 + 4 * 8);
  EXPECT_EQ(Set().MemBytes(), 0u);
  EXPECT_EQ(NewBuilder(0).BuildClasses(nullptr).MemBytes(), 0u);
}

TEST(BuilderAdd, NameLengthLimit) {
  const std::string tld = ".com";
  const std::string n253 = std::string(253 - tld.size(), 'a') + tld;
  const std::string n254 = std::string(254 - tld.size(), 'a') + tld;
  struct Case {
    std::string name, input;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"253 bytes kept", n253, 1},
      {"254 bytes ignored", n254, 0},
      {"empty ignored", "", 0},
      {"one byte kept", "x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set s = build({{c.input, 7}}, nullptr);
    EXPECT_EQ(s.Len(), c.want);
  }
}

TEST(MatchAll, CallsEveryCoveringEntryShortestFirst) {
  const Set s = build({{"c", 1},
                       {"b.c", 2},
                       {"b.c", 3},
                       {"a.b.c", 4},
                       {"d.a.b.c", 5},
                       {"xb.c", 6},
                       {"b.c.d", 7},
                       {"e.a.b.c", 8}},
                      classById);
  const std::string n253 = std::string(249, 'q') + ".b.c";
  const std::string n254 = std::string(250, 'q') + ".b.c";
  struct Case {
    std::string name, input;
    Entries want;
  };
  const std::vector<Case> cases = {
      {"upper case with trailing dot", "D.A.B.C.",
       {{"c", 1}, {"b.c", 2}, {"b.c", 3}, {"a.b.c", 4}, {"d.a.b.c", 5}}},
      {"surrounding blanks trimmed", "  b.c \t", {{"c", 1}, {"b.c", 2}, {"b.c", 3}}},
      {"no partial label match", "xxb.c", {{"c", 1}}},
      {"entry under the query is not a match", "c.d", {}},
      {"sibling not matched", "xb.c", {{"c", 1}, {"xb.c", 6}}},
      {"253-byte query is matched", n253, {{"c", 1}, {"b.c", 2}, {"b.c", 3}}},
      {"254-byte query matches nothing", n254, {}},
      {"empty query", "", {}},
      {"only a dot", ".", {}},
      {"only blanks", "   ", {}},
      {"two trailing dots keep one empty label", "b.c..", {}},
      {"a name of dots has a suffix at every byte", std::string(253, '.'), {}},
      {"empty labels under an entry", std::string(240, '.') + "a.b.c", {{"c", 1}, {"b.c", 2}, {"b.c", 3}, {"a.b.c", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries got = matches(s, c.input);
    // Entries of one name come in no defined order.
    std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
      return a.first.size() < b.first.size() ||
             (a.first.size() == b.first.size() && a.second < b.second);
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(MatchAll, StopsWhenTheCallbackSaysSo) {
  const Set s = build({{"c", 1}, {"b.c", 2}, {"b.c", 3}, {"a.b.c", 4}}, classById);
  struct Case {
    std::string name;
    int stopAfter;
    size_t wantCalls;
  };
  const std::vector<Case> cases = {
      {"stop at first", 1, 1},
      {"stop between two lists of one name", 2, 2},
      {"never stop", 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    s.MatchAll("a.b.c", [&](std::string_view, int32_t) { return ++calls < static_cast<size_t>(c.stopAfter); });
    EXPECT_EQ(calls, c.wantCalls);
  }
}

TEST(MatchAll, EmptySetMatchesNothing) {
  const Set s;
  int calls = 0;
  s.MatchAll("a.b.c", [&](std::string_view, int32_t) { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
}

// Against a plain reference on random names: a query is blocked by a class
// exactly when some name of that class equals the query or a parent of it,
// whatever the merging dropped. The second case puts every name under one
// long parent, so that the search index holds nothing but ties.
TEST(MatchAll, AgreesWithAReferenceOnRandomNames) {
  struct Case {
    std::string name, parent;
  };
  const std::vector<Case> cases = {
      {"short names", ""},
      {"names sharing a long parent", ".example-parent.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(20240305);
    const std::string alphabet = "ab-";
    auto label = [&] {
      std::string l;
      const int len = 1 + static_cast<int>(rng() % 2);
      for (int i = 0; i < len; ++i) l.push_back(alphabet[rng() % alphabet.size()]);
      return l;
    };
    auto name = [&] {
      std::string n = label();
      const int extra = static_cast<int>(rng() % 3);
      for (int i = 0; i < extra; ++i) n = label() + "." + n;
      return n + c.parent;
    };
    auto classOf = [](int32_t id) { return id % 3; };
    Entries adds;
    std::map<std::string, std::set<int>> ref;
    for (int i = 0; i < 3000; ++i) {
      const std::string n = name();
      const int32_t id = static_cast<int32_t>(rng() % 9);
      adds.emplace_back(n, id);
      ref[n].insert(classOf(id));
    }
    const Set s = build(adds, classOf);
    EXPECT_LT(s.Len(), adds.size());
    for (int i = 0; i < 2000; ++i) {
      const std::string q = name();
      std::set<int> want;
      for (size_t pos = 0;; ++pos) {
        if (auto it = ref.find(q.substr(pos)); it != ref.end()) {
          want.insert(it->second.begin(), it->second.end());
        }
        pos = q.find('.', pos);
        if (pos == std::string::npos) break;
      }
      std::set<int> got;
      s.MatchAll(q, [&](std::string_view, int32_t id) {
        got.insert(classOf(id));
        return true;
      });
      ASSERT_EQ(got, want) << q;
    }
  }
}

// Classes of ten list numbers each, for the snapshot cases.
int byTens(int32_t id) { return id / 10; }

// Names with parents in two classes, a duplicate, case and a trailing dot.
const Entries kAdds = {{"ads.example", 1},   {"x.ads.example", 2}, {"ads.example", 11},
                       {"Tracker.NET", 12},  {"a.b.c.d.e", 3},     {"b-x.c.d.e", 3},
                       {"cdn.tracker.net", 21}, {"example", 22},   {"one.two", 4}};
const std::vector<std::string> kHosts = {
    "ads.example",    "deep.x.ads.example", "ADS.EXAMPLE.", "example",  "other.example",
    "tracker.net",    "cdn.tracker.net",    "a.b.c.d.e",    "c.d.e",    "b-x.c.d.e",
    "one.two",        "two",                "",             "nothing.at.all"};

TEST(Snapshot, ReadBackAnswersAsTheBuiltSet) {
  const struct Case {
    std::string name;
    Entries adds;
  } cases[] = {{"names of several classes", kAdds}, {"no names", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Set fresh = build(c.adds, byTens);
    const std::string bytes = Snapshot::Encode(fresh, "key-1", "note");
    auto back = Snapshot::Decode(bytes, "key-1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->note, "note");
    ASSERT_EQ(back->set.Len(), fresh.Len());
    EXPECT_EQ(back->set.MemBytes(), fresh.MemBytes());
    for (size_t i = 0; i < fresh.Len(); ++i) EXPECT_EQ(back->set.Entry(i), fresh.Entry(i));
    for (const std::string& host : kHosts) EXPECT_EQ(matches(back->set, host), matches(fresh, host)) << host;
  }
}

TEST(Snapshot, AnotherKeyIsRefused) {
  const std::string bytes = Snapshot::Encode(build(kAdds, byTens), "lists as they were", "");
  for (std::string_view key : {"lists as they are", "lists as they wer", "", "lists as they were!"}) {
    EXPECT_FALSE(Snapshot::Decode(bytes, key)) << key;
  }
}

// Every truncation, every changed byte and extra bytes at the end: each is
// refused, never read as a set.
TEST(Snapshot, DamagedBytesAreRefused) {
  const std::string bytes = Snapshot::Encode(build(kAdds, byTens), "k", "n");
  ASSERT_TRUE(Snapshot::Decode(bytes, "k"));
  for (size_t len = 0; len < bytes.size(); ++len) {
    EXPECT_FALSE(Snapshot::Decode(std::string_view(bytes).substr(0, len), "k")) << "cut at " << len;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bad = bytes;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      EXPECT_FALSE(Snapshot::Decode(bad, "k")) << "byte " << at << " ^ " << int{flip};
    }
  }
  EXPECT_FALSE(Snapshot::Decode(bytes + '\0', "k"));
}

TEST(Snapshot, OverlongKeyOrNoteIsNotEncoded) {
  const Set s = build(kAdds, byTens);
  EXPECT_EQ(Snapshot::Encode(s, std::string((1 << 20) + 1, 'k'), ""), "");
  EXPECT_EQ(Snapshot::Encode(s, "", std::string((1 << 20) + 1, 'n')), "");
}

}  // namespace
}  // namespace brisel::domainset
