#include "internal/resolver/fallback.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/wire.h"
#include "internal/dnstest/unbound.h"
#include "internal/resolver/fallback_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::resolver {
namespace {

using testing::FakeClock;
using testing::Recorder;
using dnsproxy::Packet;
using dnsproxy::UpstreamOptions;
using dnsproxy::UpstreamPtr;

// A real DNS server on 127.0.0.1 that counts the queries it receives and,
// while up, answers each with an empty NOERROR reply; while down it drops
// them, so the asking upstream runs into its time-out.
class CountingServer {
 public:
  CountingServer() {
    fd_ = dnstest::LoopbackUDP(&port_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int Count() const { return count_.load(); }
  void SetUp(bool up) { up_ = up; }
  // Names under this suffix are never answered, even while up.
  void SetSilent(std::string suffix) {
    std::lock_guard lock(mu_);
    silent_ = std::move(suffix);
  }

 private:
  void Loop() {
    Packet buf(4096);
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_storage from{};
      socklen_t flen = sizeof from;
      ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n <= 0) continue;
      count_++;
      if (!up_ || Silent(Packet(buf.begin(), buf.begin() + n))) continue;
      Packet reply(buf.begin(), buf.begin() + n);
      if (!dnsproxy::MakeReply(reply, dnsproxy::rcode::NoError)) continue;
      ::sendto(fd_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }

  bool Silent(const Packet& query) {
    dnsproxy::Question q;
    std::lock_guard lock(mu_);
    return !silent_.empty() && dnsproxy::ParseQuestion(query, &q) && q.Name().ends_with(silent_);
  }

  std::mutex mu_;
  std::string silent_;
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> up_{true};
  std::atomic<int> count_{0};
};

UpstreamPtr Up(const std::string& addr) {
  UpstreamOptions o;
  o.timeout = Millisecond * 300;
  auto u = dnsproxy::AddressToUpstream(addr, o);
  EXPECT_TRUE(u.has_value()) << addr;
  return *u;
}

std::unique_ptr<FallbackTier> MakeTier(std::string_view name, std::vector<UpstreamPtr> ups) {
  return std::make_unique<FallbackTier>(Tier(name), std::move(ups));
}

Packet Query(uint16_t id, const char* name = "a.test") { return dnsproxy::BuildQuery(name, dnsproxy::qtype::A, id); }

// The chain asked the waiting way or without waiting (as a serving loop
// asks it): both walks must agree step by step.
class TieredWalk : public ::testing::TestWithParam<bool> {
 protected:
  Result<Packet> Ask(Tiered& chain, const Packet& q) {
    if (!GetParam()) return chain.Exchange(q);
    std::promise<Result<Packet>> p;
    auto f = p.get_future();
    chain.ExchangeAsync(q, [&p](Result<Packet> r) { p.set_value(std::move(r)); });
    return f.get();
  }
};
INSTANTIATE_TEST_SUITE_P(Both, TieredWalk, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "WithoutWaiting" : "Waiting"; });

// One name that never answers never rests the primary; failures on three
// different names within ten seconds do, for thirty seconds.
TEST_P(TieredWalk, PrimaryRestsThirtySecondsAfterFailingOnSeveralNames) {
  CountingServer primary, alternate, plain;
  primary.SetUp(false);
  FakeClock clock;
  Recorder rec;
  std::vector<std::unique_ptr<FallbackTier>> tiers;
  tiers.push_back(MakeTier(kPrimaryTier, {Up(primary.Addr())}));
  tiers.push_back(MakeTier(kAlternateTier, {Up(alternate.Addr())}));
  tiers.push_back(MakeTier(kPlainTier, {Up(plain.Addr())}));
  Tiered chain(std::move(tiers), rec.Func(), clock.Func());

  struct Step {
    const char* name;
    Duration at;  // since the first query
    const char* qname;
    bool primaryUp;
    int wantPrimary, wantAlternate;  // queries each has received so far
    size_t wantTold;                 // OnFallback calls so far
  };
  const Step steps[] = {
      {"one unanswered name does not rest the primary", Duration(), "slow.test", false, 1, 1, 1},
      {"the same name again: still no rest", Second, "slow.test", false, 2, 2, 2},
      {"a second name: still no rest", Second * 2, "b.test", false, 3, 3, 3},
      {"a third name within the window rests it", Second * 3, "c.test", false, 4, 4, 4},
      {"within the rest the primary is skipped", Second * 10, "a.test", false, 4, 5, 5},
      {"just before the rest ends it is still skipped", Second * 33 - Nanosecond, "a.test", false, 4, 6, 6},
      {"once the rest is over the primary is asked first again", Second * 33, "a.test", false, 5, 7, 7},
      {"the old failures left the window, so no rest", Second * 34, "b.test", false, 6, 8, 8},
      {"a primary that is back answers and nothing is told", Second * 60, "a.test", true, 7, 8, 8},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.Set(s.at);
    primary.SetUp(s.primaryUp);
    auto r = Ask(chain, Query(1, s.qname));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(dnsproxy::Matches(Query(1, s.qname), *r));
    EXPECT_EQ(primary.Count(), s.wantPrimary);
    EXPECT_EQ(alternate.Count(), s.wantAlternate);
    EXPECT_EQ(plain.Count(), 0);
    EXPECT_EQ(rec.Get().size(), s.wantTold);
  }
  for (const Tier& t : rec.Get()) EXPECT_EQ(t, "alternate");
  EXPECT_EQ(chain.Tiers()[0]->RestUntil.load(), 0);
}

// Names the primary never answers while it answers others (a flood of
// made-up names): each fails after the primary's one time-out, the tier
// never rests however many names fail, and no other tier is asked; a query
// that began after the primary's last answer still walks on.
TEST(Tiered, AWorkingTierFailsItsUnansweredNamesAtOnceWithoutRestOrWalk) {
  CountingServer primary, alternate;
  primary.SetSilent(".flood.test");
  FakeClock clock;
  Recorder rec;
  UpstreamOptions o;
  o.timeout = Second;
  std::vector<std::unique_ptr<FallbackTier>> tiers;
  tiers.push_back(MakeTier(kPrimaryTier, {*dnsproxy::AddressToUpstream(primary.Addr(), o)}));
  tiers.push_back(MakeTier(kAlternateTier, {Up(alternate.Addr())}));
  Tiered chain(std::move(tiers), rec.Func(), clock.Func());

  // Five flood names begin at 0 s; an ordinary name begins at 1 s and is
  // answered by the primary while they wait.
  std::vector<std::future<Result<Packet>>> flood;
  for (int i = 0; i < 5; i++) {
    auto p = std::make_shared<std::promise<Result<Packet>>>();
    flood.push_back(p->get_future());
    const std::string name = fmt::format("n{}.flood.test", i);
    chain.ExchangeAsync(Query(10, name.c_str()), [p](Result<Packet> r) { p->set_value(std::move(r)); });
  }
  clock.Set(Second);
  auto ordinary = chain.Exchange(Query(11));
  ASSERT_TRUE(ordinary.has_value()) << ordinary.error().Message();
  for (auto& f : flood) {
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find("primary fallback: "), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("alternate fallback: "), std::string::npos) << r.error().Message();
  }
  EXPECT_EQ(alternate.Count(), 0);
  EXPECT_EQ(chain.Tiers()[0]->RestUntil.load(), 0);

  // Nothing answered since: a flood name now walks on to the alternate.
  clock.Set(Second * 2);
  auto late = chain.Exchange(Query(12, "late.flood.test"));
  ASSERT_TRUE(late.has_value()) << late.error().Message();
  EXPECT_EQ(alternate.Count(), 1);
  EXPECT_EQ(rec.Get(), std::vector<Tier>{"alternate"});
}

TEST_P(TieredWalk, EveryTierRestingStillTriesEachInOrder) {
  CountingServer primary, alternate;
  primary.SetUp(false);
  alternate.SetUp(false);
  FakeClock clock;
  Recorder rec;
  std::vector<std::unique_ptr<FallbackTier>> tiers;
  tiers.push_back(MakeTier(kPrimaryTier, {Up(primary.Addr())}));
  tiers.push_back(MakeTier(kAlternateTier, {Up(alternate.Addr())}));
  Tiered chain(std::move(tiers), rec.Func(), clock.Func());

  struct Step {
    const char* name;
    Duration at;
    const char* qname;
    bool alternateUp;
    bool wantAnswer;
    int wantEach;  // queries the primary and the alternate received so far
  };
  const Step steps[] = {
      {"both fail", Duration(), "a.test", false, false, 1},
      {"both fail on a second name", Millisecond * 500, "b.test", false, false, 2},
      {"both fail on a third name and rest", Second, "c.test", false, false, 3},
      {"both rest, both are asked again", Millisecond * 1500, "a.test", false, false, 4},
      {"both rest, the alternate came back and answers", Second * 2, "a.test", true, true, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.Set(s.at);
    alternate.SetUp(s.alternateUp);
    auto r = Ask(chain, Query(2, s.qname));
    EXPECT_EQ(r.has_value(), s.wantAnswer);
    if (!r) {
      // Every tier's failure, named by its tier.
      EXPECT_NE(r.error().Message().find("primary fallback: "), std::string::npos) << r.error().Message();
      EXPECT_NE(r.error().Message().find("alternate fallback: "), std::string::npos);
      EXPECT_EQ(r.error().Joined().size(), 2u);
    }
    EXPECT_EQ(primary.Count(), s.wantEach);
    EXPECT_EQ(alternate.Count(), s.wantEach);
  }
  EXPECT_EQ(rec.Get(), std::vector<Tier>{"alternate"});
}

TEST_P(TieredWalk, SeveralUpstreamsOfATierAreAskedInParallel) {
  CountingServer primary, deadPlain, livePlain;
  primary.SetUp(false);
  deadPlain.SetUp(false);
  FakeClock clock;
  Recorder rec;
  std::vector<std::unique_ptr<FallbackTier>> tiers;
  tiers.push_back(MakeTier(kPrimaryTier, {Up(primary.Addr())}));
  tiers.push_back(MakeTier(kPlainTier, {Up(deadPlain.Addr()), Up(livePlain.Addr())}));
  Tiered chain(std::move(tiers), rec.Func(), clock.Func());
  auto r = Ask(chain, Query(3));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(livePlain.Count(), 1);
  // The dead one was asked at the same time, not after.
  EXPECT_TRUE(testsupport::Eventually([&] { return deadPlain.Count() > 0; }));
  EXPECT_EQ(deadPlain.Count(), 1);
  EXPECT_EQ(rec.Get(), std::vector<Tier>{"plain"});
}

TEST(Tiered, AddressNamesEveryTierAndCloseClosesEveryUpstream) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::vector<std::string>>> tiers;
    std::string want;
  };
  const Case cases[] = {
      {"three tiers",
       {{kPrimaryTier, {"tls://1.1.1.1"}},
        {kAlternateTier, {"https://9.9.9.10/dns-query"}},
        {kPlainTier, {"1.1.1.1:53", "1.0.0.1:53"}}},
       "fallback: primary (tls://1.1.1.1), then alternate (https://9.9.9.10/dns-query), "
       "then plain (1.1.1.1:53, 1.0.0.1:53)"},
      {"fallback tiers only", {{kPlainTier, {"192.0.2.53:53"}}}, "fallback: plain (192.0.2.53:53)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<FallbackTier>> tiers;
    for (const auto& [name, addrs] : c.tiers) {
      std::vector<UpstreamPtr> ups;
      for (const auto& a : addrs) ups.push_back(Up(a));
      tiers.push_back(MakeTier(name, ups));
    }
    Tiered chain(std::move(tiers), nullptr, nullptr);
    EXPECT_EQ(chain.Address(), c.want);
    EXPECT_TRUE(chain.Close().has_value());
    // Closed upstreams refuse to exchange; nothing was sent anywhere.
    EXPECT_FALSE(chain.Tiers().back()->Ups.back()->Exchange(Query(4)).has_value());
  }
}

}  // namespace
}  // namespace brisel::resolver
