// The fallback chain: an upstream made of tiers (the provider itself, the
// other operator's equivalent resolver, then plain DNS) that the proxy uses
// as if it were one upstream. A tier rests for 30 s once it has failed on
// several different names within a short window, and while it rests
// queries skip it, so a dead upstream costs a few time-outs, not one per
// query; one name that never answers (a site whose own servers are down)
// never moves the other names off the tier. Nor does such a name walk on
// down the chain: when a tier answered a query that began after the one it
// failed, the tier works and the name is at fault, so the query fails at
// once and holds the proxy's exchange for one time-out, not one per tier.
// Thread safety: Exchange, ExchangeAsync, Address and Close are safe for
// concurrent use;
// the tier list is fixed at construction and each tier's rest time is an
// atomic, so no lock is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/upstream.h"

namespace brisel::resolver {

// The name of a tier: "primary", "alternate" or "plain".
using Tier = std::string;
inline constexpr std::string_view kPrimaryTier = "primary";
inline constexpr std::string_view kAlternateTier = "alternate";
inline constexpr std::string_view kPlainTier = "plain";

// How long a tier that failed is skipped.
inline constexpr Duration kRestPeriod = Second * 30;
// A tier rests after failing on this many different names within
// kFailureWindow. Of the two sound tests (a failed health probe, or
// failures spread over names) this one is used: it needs no extra query and
// tells a dead upstream from one slow name on the query path itself.
inline constexpr int kFailedNamesToRest = 3;
inline constexpr Duration kFailureWindow = Second * 10;

// Told each time a fallback tier ("alternate" or "plain") answered a query;
// runs on the task serving that query.
using FallbackFunc = std::function<void(const Tier&)>;
// The clock that rest decisions read.
using NowFunc = std::function<Time()>;

// One step of the fallback chain.
struct FallbackTier {
  Tier Name;
  std::vector<dnsproxy::UpstreamPtr> Ups;  // one or more
  // Unix nanoseconds until which the tier rests after a failure; 0 when it
  // does not rest.
  std::atomic<int64_t> RestUntil{0};
  // The start (Unix ns) of the latest-starting query the tier answered.
  std::atomic<int64_t> AnsweredFrom{0};
  // The last few failures: a hash of the name and when (Unix ns). Racing
  // writers may lose one, which only delays a rest.
  struct Failure {
    std::atomic<uint64_t> Name{0};
    std::atomic<int64_t> At{0};
  };
  std::array<Failure, 8> Failures;
  std::atomic<uint32_t> NextFailure{0};

  // Notes a failure on the query's name at nowNs; true when the tier has
  // now failed on kFailedNamesToRest different names within kFailureWindow.
  bool failedOn(const dnsproxy::Packet& query, int64_t nowNs);
  // Notes an answer to a query that began at startNs.
  void answered(int64_t startNs);
  // Whether the tier answered a query that began after startNs: then a
  // failure of the query that began at startNs is its name's, not the tier's.
  bool answeredSince(int64_t startNs) const { return AnsweredFrom.load(std::memory_order_relaxed) > startNs; }

  FallbackTier(Tier n, std::vector<dnsproxy::UpstreamPtr> u) : Name(std::move(n)), Ups(std::move(u)) {}
  // One upstream is asked directly; several are asked in parallel and the
  // first good answer wins.
  [[nodiscard]] Result<dnsproxy::Packet> exchange(const dnsproxy::Packet& query) const;
  // exchange without waiting.
  void exchangeAsync(dnsproxy::Packet query, dnsproxy::ExchangeDone done) const;
  // "<name> (<address>, <address>)".
  std::string describe() const;
};

// An upstream made of tiers, asked in order.
class Tiered final : public dnsproxy::Upstream {
 public:
  // told may be empty; now defaults to the system clock when empty.
  Tiered(std::vector<std::unique_ptr<FallbackTier>> tiers, FallbackFunc told, NowFunc now);

  // Asks the tiers in order, skipping those that rest; when every tier
  // rests, asks each of them in order regardless. A failure on a tier that
  // answered a later query ends the walk (the name is at fault). Returns the first answer
  // or every failure joined ("<tier> fallback: <cause>" each).
  [[nodiscard]] Result<dnsproxy::Packet> Exchange(const dnsproxy::Packet& query) override;
  // The same walk without waiting: each tier is asked without waiting
  // (a DoH tier on its curl thread), so a serving loop never waits.
  void ExchangeAsync(dnsproxy::Packet query, dnsproxy::ExchangeDone done) override;
  // The primary tier's one plain UDP upstream while that tier does not
  // rest, for a serving loop to ask itself; null otherwise.
  const dnsproxy::Upstream* DirectFirst() const override;
  // After the loop's own exchange with DirectFirst failed: the failure
  // noted against the primary tier, then the walk from the next tier on.
  void ContinueAsync(dnsproxy::Packet query, Error err, dnsproxy::ExchangeDone done) override;
  // "fallback: primary (a, b), then alternate (c), then plain (d)".
  std::string Address() const override;
  // Closes every upstream of every tier; the failures joined.
  [[nodiscard]] Status Close() override;

  const std::vector<std::unique_ptr<FallbackTier>>& Tiers() const { return tiers_; }

 private:
  struct Walk;
  // Asks one tier and records its rest (nowNs: the query's instant).
  [[nodiscard]] Result<dnsproxy::Packet> ask(FallbackTier& t, const dnsproxy::Packet& query, int64_t nowNs,
                                             bool* walkOn);
  // What a tier's outcome means: its rest recorded, a fallback told. Sets
  // *walkOn when a failure should take the query on to the next tier.
  [[nodiscard]] Result<dnsproxy::Packet> settle(FallbackTier& t, const dnsproxy::Packet& query, int64_t nowNs,
                                                Result<dnsproxy::Packet> r, bool* walkOn);
  void step(std::shared_ptr<Walk> w);

  std::vector<std::unique_ptr<FallbackTier>> tiers_;
  FallbackFunc told_;
  NowFunc now_;
};

}  // namespace brisel::resolver
