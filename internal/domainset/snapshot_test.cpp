#include "internal/domainset/snapshot.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::domainset {
// Named, not anonymous: the test program is built as one unit with the
// set's own tests.
namespace snapshot_test {

using Entries = std::vector<std::pair<std::string, int32_t>>;

Set build(const Entries& adds) {
  Builder b = NewBuilder(adds.size());
  for (const auto& [name, id] : adds) b.Add(name, id);
  return b.BuildClasses([](int32_t id) { return id / 10; });
}

Entries matches(const Set& s, std::string_view host) {
  Entries out;
  s.MatchAll(host, [&](std::string_view name, int32_t id) {
    out.emplace_back(std::string(name), id);
    return true;
  });
  return out;
}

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
    const Set fresh = build(c.adds);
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
  const std::string bytes = Snapshot::Encode(build(kAdds), "lists as they were", "");
  for (std::string_view key : {"lists as they are", "lists as they wer", "", "lists as they were!"}) {
    EXPECT_FALSE(Snapshot::Decode(bytes, key)) << key;
  }
}

// Every truncation, every changed byte and extra bytes at the end: each is
// refused, never read as a set.
TEST(Snapshot, DamagedBytesAreRefused) {
  const std::string bytes = Snapshot::Encode(build(kAdds), "k", "n");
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
  const Set s = build(kAdds);
  EXPECT_EQ(Snapshot::Encode(s, std::string((1 << 20) + 1, 'k'), ""), "");
  EXPECT_EQ(Snapshot::Encode(s, "", std::string((1 << 20) + 1, 'n')), "");
}

}  // namespace
}  // namespace brisel::domainset
