#include "internal/dnsproxy/wire.h"

#include <gtest/gtest.h>

#include "internal/dnstest/packets.h"

namespace brisel::dnsproxy {
namespace {

using dnstest::AddOpt;
using dnstest::ChainedQuery;
using dnstest::RawQuery;

std::string Text(const Question& q) { return std::string(q.Name()); }

TEST(Wire, ParseQuestionReadsEveryEncoding) {
  struct Case {
    const char* name;
    Packet msg;
    bool ok;
    std::string want;  // the name's text
    size_t wire_len;
  };
  const std::string l63(63, 'a');
  Packet cut = BuildQuery("example.com", qtype::A, 1);
  cut.pop_back();
  Packet two = BuildQuery("a.test", qtype::A, 1);
  Put16(&two[4], 2);
  Packet none = BuildQuery("a.test", qtype::A, 1);
  Put16(&none[4], 0);
  Packet loop = BuildQuery("a.test", qtype::A, 1);
  loop[12] = 0xC0;
  loop[13] = 12;  // points at itself
  Packet bad_label = BuildQuery("a.test", qtype::A, 1);
  bad_label[12] = 0x41;  // the reserved 01 label type
  const std::vector<Case> cases = {
      {"plain, lower-cased", BuildQuery("WwW.Example.COM", qtype::A, 1), true, "www.example.com", 17},
      {"root", RawQuery({}, qtype::NS, 1), true, "", 1},
      {"one pointer", ChainedQuery({"ads", "test"}, qtype::A, 1, 1), true, "ads.test", 10},
      {"17 pointers", ChainedQuery({"ads", "test"}, qtype::A, 1, 17), true, "ads.test", 10},
      {"64 pointers: the limit", ChainedQuery({"ads", "test"}, qtype::A, 1, kMaxPointers), true, "ads.test", 10},
      {"65 pointers", ChainedQuery({"ads", "test"}, qtype::A, 1, kMaxPointers + 1), false, "", 0},
      {"a pointer loop", loop, false, "", 0},
      {"255 wire bytes", RawQuery({l63, l63, l63, std::string(61, 'b')}, qtype::A, 1), true,
       l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b'), 255},
      {"256 wire bytes", RawQuery({l63, l63, l63, std::string(62, 'b')}, qtype::A, 1), false, "", 0},
      {"a label holding a dot", RawQuery({"kount.net"}, qtype::A, 1), true, "kount.net", 11},
      {"cut short", cut, false, "", 0},
      {"two questions", two, false, "", 0},
      {"no question", none, false, "", 0},
      {"reserved label type", bad_label, false, "", 0},
      {"shorter than a header", Packet(11, 0), false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Question q;
    ASSERT_EQ(ParseQuestion(c.msg, &q), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(Text(q), c.want);
    EXPECT_EQ(q.wire_len, c.wire_len);
  }
}

TEST(Wire, LabelsKeepTheirLengthsInTheWireForm) {
  Question one, two, upper;
  ASSERT_TRUE(ParseQuestion(RawQuery({"kount.net"}, qtype::A, 1), &one));
  ASSERT_TRUE(ParseQuestion(RawQuery({"kount", "net"}, qtype::A, 1), &two));
  ASSERT_TRUE(ParseQuestion(RawQuery({"KOUNT", "Net"}, qtype::A, 1), &upper));
  EXPECT_EQ(one.Name(), two.Name());  // the text alone cannot tell them apart
  EXPECT_FALSE(SameQuestion(one, two));
  EXPECT_TRUE(SameQuestion(two, upper));
  EXPECT_EQ(upper.wire[1], 'K');  // the wire form keeps the case as sent
  Question aaaa;
  ASSERT_TRUE(ParseQuestion(RawQuery({"kount", "net"}, qtype::AAAA, 1), &aaaa));
  EXPECT_FALSE(SameQuestion(two, aaaa));
}

TEST(Wire, ReadEdnsCountsOptRecords) {
  struct Case {
    const char* name;
    int opts;
    uint8_t version;
    bool dnssec_ok;
  };
  const std::vector<Case> cases = {
      {"none", 0, 0, false}, {"one", 1, 0, false}, {"with DO", 1, 0, true}, {"two", 2, 0, false}, {"version 1", 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p = BuildQuery("a.test", qtype::A, 1);
    for (int i = 0; i < c.opts; i++) AddOpt(p, 4096, c.version, c.dnssec_ok);
    Question q;
    ASSERT_TRUE(ParseQuestion(p, &q));
    Edns e;
    ASSERT_TRUE(ReadEdns(p, q, &e));
    EXPECT_EQ(e.count, c.opts);
    EXPECT_EQ(e.version, c.version);
    EXPECT_EQ(e.dnssec_ok, c.dnssec_ok);
    EXPECT_EQ(UDPSize(p, q), c.opts ? 4096u : 512u);
  }
}

TEST(Wire, MakeReplyWritesTheQuestionInFull) {
  Packet chained = ChainedQuery({"ads", "test"}, qtype::A, 7, 17);
  ASSERT_TRUE(MakeReply(chained, rcode::NXDomain));
  Question q;
  ASSERT_TRUE(ParseQuestion(chained, &q));
  EXPECT_EQ(q.Name(), "ads.test");
  EXPECT_EQ(q.question_end, kHeaderSize + 10 + 4);  // no pointer left
  EXPECT_EQ(chained.size(), q.question_end);

  Packet p = BuildQuery("ads.test", qtype::A, 7);
  AddOpt(p, 4096, 1, true);
  ASSERT_TRUE(MakeReply(p, rcode::BadVers));
  ASSERT_TRUE(ParseQuestion(p, &q));
  EXPECT_EQ(q.Rcode(), 0);  // BADVERS lives in the OPT record
  Edns e;
  ASSERT_TRUE(ReadEdns(p, q, &e));
  ASSERT_EQ(e.count, 1);
  EXPECT_EQ(e.ext_rcode, 1);
  EXPECT_EQ(e.udp_size, kOurUDPSize);
  EXPECT_TRUE(e.dnssec_ok);
}

TEST(Wire, ExpandQuestionWritesACompressedNameInFull) {
  Packet p = ChainedQuery({"Ads", "test"}, qtype::AAAA, 7, 40);
  Question q;
  ASSERT_TRUE(ExpandQuestion(p, &q));
  EXPECT_EQ(p.size(), kHeaderSize + 10 + 4);
  EXPECT_EQ(q.Name(), "ads.test");
  EXPECT_EQ(q.wire[1], 'A');
  EXPECT_EQ(q.qtype, qtype::AAAA);
  EXPECT_TRUE(q.RecursionDesired());
  Packet plain = BuildQuery("a.test", qtype::A, 1);
  AddOpt(plain, 4096);
  Packet before = plain;
  ASSERT_TRUE(ExpandQuestion(plain, &q));
  EXPECT_EQ(plain, before);  // nothing to do
}

TEST(Wire, FitAnswerMakesAnAnswerTrueToItsAsker) {
  // An answer first given to "a.test" with RD, EDNS and DO.
  Packet first = BuildQuery("a.test", qtype::A, 1);
  AddOpt(first, 4096, 0, true);
  Packet answer = first;
  ASSERT_TRUE(MakeReply(answer, rcode::NoError));
  struct Case {
    const char* name;
    Packet query;
    bool opt, dnssec_ok, rd;
  };
  Packet no_rd = RawQuery({"a", "test"}, qtype::A, 9, 0);
  Packet mixed = RawQuery({"A", "tEsT"}, qtype::A, 9);
  Packet edns = RawQuery({"a", "test"}, qtype::A, 9);
  AddOpt(edns, 512);
  const std::vector<Case> cases = {
      {"no EDNS, no RD", no_rd, false, false, false},
      {"mixed case", mixed, false, false, true},
      {"EDNS without DO", edns, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Question q;
    ASSERT_TRUE(ParseQuestion(c.query, &q));
    Packet res = answer;
    ASSERT_TRUE(FitAnswer(res, c.query, q));
    Question a;
    ASSERT_TRUE(ParseQuestion(res, &a));
    EXPECT_EQ(a.id, 9);
    EXPECT_EQ(a.RecursionDesired(), c.rd);
    EXPECT_TRUE(std::equal(a.wire, a.wire + a.wire_len, q.wire, q.wire + q.wire_len));
    Edns e;
    ASSERT_TRUE(ReadEdns(res, a, &e));
    EXPECT_EQ(e.count, c.opt ? 1 : 0);
    EXPECT_EQ(a.arcount, c.opt ? 1 : 0);
    if (c.opt) { EXPECT_EQ(e.udp_size, kOurUDPSize); }
    EXPECT_EQ(e.dnssec_ok, c.dnssec_ok);
  }
  // An answer to another question is left alone.
  Packet other = BuildQuery("b.test", qtype::A, 3);
  Question oq;
  ASSERT_TRUE(ParseQuestion(other, &oq));
  Packet res = answer;
  EXPECT_FALSE(FitAnswer(res, other, oq));
  EXPECT_EQ(res, answer);
}

TEST(Wire, TruncateKeepsQuestionAndOpt) {
  Packet p = BuildQuery("big.test", qtype::TXT, 5);
  AddOpt(p, 4096);
  ASSERT_TRUE(MakeReply(p, rcode::NoError));
  Packet before = p;
  ASSERT_TRUE(Truncate(p));
  Question q;
  ASSERT_TRUE(ParseQuestion(p, &q));
  EXPECT_TRUE(q.Truncated());
  EXPECT_EQ(q.arcount, 1);
  EXPECT_EQ(p.size(), before.size());
}

TEST(Wire, RecordsAndTTLs) {
  // One A record (TTL 300) and an OPT record.
  Packet p = BuildQuery("a.test", qtype::A, 5);
  ASSERT_TRUE(MakeReply(p, rcode::NoError));
  const uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 44, 0, 4, 192, 0, 2, 1};
  p.insert(p.end(), rr, rr + sizeof rr);
  Put16(&p[6], 1);
  AddOpt(p, 1232);
  Question q;
  ASSERT_TRUE(ParseQuestion(p, &q));
  EXPECT_EQ(MinTTL(p, q, 0), 300u);
  AgeTTLs(p, q, 100);
  EXPECT_EQ(MinTTL(p, q, 0), 200u);
  AgeTTLs(p, q, 1000);
  EXPECT_EQ(MinTTL(p, q, 7), 0u);
  int n = 0;
  EXPECT_TRUE(ForEachRecord(p, q, [&](const Record&) { return ++n > 0; }));
  EXPECT_EQ(n, 2);
  p.pop_back();  // the OPT record now runs past the end
  EXPECT_FALSE(ForEachRecord(p, q, [](const Record&) { return true; }));
  EXPECT_EQ(SkipName(p, kHeaderSize), kHeaderSize + 8);
  EXPECT_EQ(SkipName(Packet{0xC0}, 0), 0u);
}

}  // namespace
}  // namespace brisel::dnsproxy
