// The response cache's compact store: an answer comes back byte for byte
// (less what each asker gets of its own) from the packed form, TTLs fall
// with the time held, a budget's worth of answers fits where a person's
// browsing needs it, and the oldest answers give way within the budget.
#include "internal/dnsproxy/cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/testsupport/eventually.h"

namespace brisel::dnsproxy {
namespace {

constexpr uint8_t kOpt[] = {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0};

Packet AskFor(std::string_view name, uint16_t id, bool edns) {
  Packet q = BuildQuery(name, qtype::A, id);
  if (edns) {
    q.insert(q.end(), kOpt, kOpt + sizeof kOpt);
    Put16(&q[10], 1);
  }
  return q;
}

Question Parsed(const Packet& p) {
  Question q;
  EXPECT_TRUE(ParseQuestion(p, &q));
  return q;
}

// An address answer of TTL 300 (addresses many of them), or NXDOMAIN with
// an SOA whose minimum is 60; an OPT record last when the query had one.
Packet UpstreamReply(std::string_view name, bool edns, bool negative, uint8_t last = 1, uint16_t addresses = 1) {
  Packet a = BuildQuery(name, qtype::A, 1);
  MakeReply(a, negative ? rcode::NXDomain : rcode::NoError);
  if (negative) {
    const uint8_t soa[] = {0xC0, 12, 0, 6, 0, 1, 0, 0, 0x0E, 0x10, 0, 22, 0, 0, 0, 0, 0, 1,
                           0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 60};
    a.insert(a.end(), soa, soa + sizeof soa);
    Put16(&a[8], 1);
  } else {
    const uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 192, 0, 2, last};
    for (uint16_t i = 0; i < addresses; i++) a.insert(a.end(), rr, rr + sizeof rr);
    Put16(&a[6], addresses);
  }
  if (edns) {
    a.insert(a.end(), kOpt, kOpt + sizeof kOpt);
    Put16(&a[10], 1);
  }
  return a;
}

// The TTL of the first record after the question.
uint32_t FirstTTL(const Packet& p, const Question& q) { return Get32(&p[q.question_end + 6]); }

TEST(CompactCache, AnswersComeBackWholeFromThePackedForm) {
  struct Case {
    const char* name;
    bool stored_edns, asked_edns, negative;
    uint32_t ttl;  // the first record's
  } cases[] = {
      {"positive, EDNS both ways", true, true, false, 300},
      {"positive, stored with EDNS, asked without", true, false, false, 300},
      {"positive, stored without EDNS, asked with", false, true, false, 300},
      {"negative, held for the SOA minimum", true, true, true, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache(1 << 20);
    const Packet q = AskFor("www.Example.test", 7, c.stored_edns);
    cache.Set(Parsed(q), q, UpstreamReply("www.Example.test", c.stored_edns, c.negative));
    // Another asker, in other letters, with its own ID.
    const Packet ask = AskFor("WWW.example.TEST", 99, c.asked_edns);
    const Question aq = Parsed(ask);
    Packet out;
    ASSERT_TRUE(cache.Get(ask, aq, &out));
    // What it should be: the answer as the upstream would give this asker.
    Packet want = UpstreamReply("WWW.example.TEST", c.asked_edns, c.negative);
    Put16(&want[0], 99);
    ASSERT_EQ(out.size(), want.size());
    const Question got = Parsed(out);
    EXPECT_LE(FirstTTL(out, got), c.ttl);
    EXPECT_GE(FirstTTL(out, got) + 5, c.ttl);  // held a moment at most
    Put32(&out[got.question_end + 6], FirstTTL(want, got));
    const size_t opt = c.asked_edns ? sizeof kOpt : 0;
    // Byte for byte up to the OPT record, which is the server's own.
    EXPECT_TRUE(std::equal(out.begin(), out.end() - static_cast<long>(opt), want.begin()));
    if (c.asked_edns) {
      EXPECT_EQ(Get16(&out[out.size() - 10]), qtype::OPT);
    }
  }
}

TEST(CompactCache, TTLsFallWithTheTimeHeld) {
  Cache cache(1 << 20);
  const Packet q = AskFor("ttl.test", 1, true);
  cache.Set(Parsed(q), q, UpstreamReply("ttl.test", true, false));
  const Question qq = Parsed(q);
  Packet out;
  uint32_t ttl = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    if (!cache.Get(q, qq, &out)) return false;
    ttl = FirstTTL(out, Parsed(out));
    return ttl < 300;
  }));
  EXPECT_GE(ttl, 290u);
}

// A budget of 4 MiB (the engine's default) holds 40,000 one-address
// answers, each well under the 190 bytes an entry once took.
TEST(CompactCache, TheDefaultBudgetHoldsFortyThousandAnswers) {
  const int64_t budget = 4 << 20;
  Cache cache(budget);
  const int n = 40000;
  for (int i = 0; i < n; i++) {
    const std::string name = fmt::format("n{}.example.com", i);
    const Packet q = AskFor(name, 1, true);
    cache.Set(Parsed(q), q, UpstreamReply(name, true, false, static_cast<uint8_t>(i)));
  }
  ASSERT_EQ(cache.Len(), static_cast<size_t>(n));
  EXPECT_LE(cache.Bytes(), budget);
  EXPECT_LT(cache.Bytes() / n, 90);
  for (int i = 0; i < n; i += 97) {
    const std::string name = fmt::format("n{}.example.com", i);
    const Packet q = AskFor(name, 2, false);
    Packet out;
    ASSERT_TRUE(cache.Get(q, Parsed(q), &out)) << name;
    EXPECT_EQ(out.back(), static_cast<uint8_t>(i));
  }
}

// Past its budget the cache lets the oldest answers go first: the newest
// are all there, the first are gone, and an answer stored again replaces
// its older self rather than counting twice.
TEST(CompactCache, TheOldestGiveWayWithinTheBudget) {
  const int64_t budget = 64 * 1024;
  Cache cache(budget);
  auto name = [](int i) { return fmt::format("site{}.example.org", i); };
  auto has = [&](int i) {
    const Packet q = AskFor(name(i), 3, false);
    Packet out;
    return cache.Get(q, Parsed(q), &out);
  };
  const int n = 5000;
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < n; i++) {
      const Packet q = AskFor(name(i), 1, true);
      cache.Set(Parsed(q), q, UpstreamReply(name(i), true, false));
      ASSERT_LE(cache.Bytes(), budget);
    }
  }
  const size_t len = cache.Len();
  EXPECT_GT(len, 300u);
  for (int i = n - 100; i < n; i++) EXPECT_TRUE(has(i)) << name(i);
  for (int i = 0; i < 100; i++) EXPECT_FALSE(has(i)) << name(i);
  // The same answer again and again: one entry, never more.
  for (int k = 0; k < 50; k++) {
    const Packet q = AskFor(name(n - 1), 1, true);
    cache.Set(Parsed(q), q, UpstreamReply(name(n - 1), true, false));
    EXPECT_LE(cache.Len(), len);
  }
  EXPECT_TRUE(has(n - 1));
}

// A budget is a bound, not an allocation: one far past any machine (a
// setting of 10^15 bytes once ended the engine at every start) takes a few
// KiB until answers come, grows with them, and answers like any other.
TEST(CompactCache, ABudgetPastTheMachineTakesOnlyWhatAnswersFill) {
  const struct {
    const char* name;
    int64_t budget;
  } cases[] = {{"10^15 bytes", 1'000'000'000'000'000}, {"the largest integer", INT64_MAX}, {"32 GiB", Cache::kMaxBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache(c.budget);
    EXPECT_LT(cache.Allocated(), 16 * 1024);
    const int n = 20000;
    for (int i = 0; i < n; i++) {
      const std::string name = fmt::format("n{}.example.com", i);
      const Packet q = AskFor(name, 1, true);
      cache.Set(Parsed(q), q, UpstreamReply(name, true, false, static_cast<uint8_t>(i)));
    }
    ASSERT_EQ(cache.Len(), static_cast<size_t>(n));
    // The pieces of 64 KiB a shard has begun, and the index at its size.
    EXPECT_LT(cache.Allocated(), cache.Bytes() * 2 + Cache::kShards * 64 * 1024);
    for (int i = 0; i < n; i += 101) {
      const std::string name = fmt::format("n{}.example.com", i);
      const Packet q = AskFor(name, 2, false);
      Packet out;
      ASSERT_TRUE(cache.Get(q, Parsed(q), &out)) << name;
      EXPECT_EQ(out.back(), static_cast<uint8_t>(i));
    }
  }
}

// A ring over several pieces goes round and round, whatever the budget:
// what it takes never passes the budget, the newest answers are there
// whole and the oldest gone. A shard's budget of 229,476 bytes once ended
// its ring in a piece of 100 bytes, which an answer of 60 addresses
// overran when it moved on from the piece before.
TEST(CompactCache, TheRingGoesRoundOverItsPieces) {
  for (const int64_t budget :
       {int64_t{2} << 20, int64_t{3} << 20, (int64_t{4} << 20) + 12345, int64_t{16} * 229476}) {
    SCOPED_TRACE(budget);
    Cache cache(budget);
    auto name = [](int i) { return fmt::format("host-{}.pieces.example.net", i); };
    auto addresses = [](int i) { return static_cast<uint16_t>(i % 50 == 0 ? 60 : 1); };
    const int n = 120000;
    for (int i = 0; i < n; i++) {
      const Packet q = AskFor(name(i), 1, true);
      cache.Set(Parsed(q), q, UpstreamReply(name(i), true, i % 3 == 0, 1, addresses(i)));
      ASSERT_LE(cache.Bytes(), budget);
    }
    EXPECT_LE(cache.Allocated(), budget);
    EXPECT_GT(cache.Len(), static_cast<size_t>(budget / 200));
    for (int i = n - 200; i < n; i++) {
      const Packet q = AskFor(name(i), 2, false);
      Packet out;
      ASSERT_TRUE(cache.Get(q, Parsed(q), &out)) << name(i);
      EXPECT_EQ(out.size(), UpstreamReply(name(i), false, i % 3 == 0, 1, addresses(i)).size()) << name(i);
    }
    for (int i = 0; i < 200; i++) {
      const Packet q = AskFor(name(i), 2, false);
      Packet out;
      EXPECT_FALSE(cache.Get(q, Parsed(q), &out)) << name(i);
    }
  }
}

}  // namespace
}  // namespace brisel::dnsproxy
