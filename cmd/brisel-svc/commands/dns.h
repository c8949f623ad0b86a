// The DNS commands that show what the engine knows: one real query against
// the running engine with a verdict (-query), the upstream provider table
// (-list), the safe-search rewrites in force (-show-safe-search) and what
// loading the lists costs (-measure).
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::resolver {
class Resolver;
}

namespace brisel::svc {

void printProviders(std::string* out);

// What one -query exchange found.
struct QueryReport {
  std::string Server, Domain, Status;
  int Answers = 0;
  Duration RTT;
  std::vector<std::string> Addresses;   // A records, in answer order
  std::vector<std::string> SOALines;    // "{}s (SOA minttl {}s, from {}.)"
  int64_t FirstTTL = -1;                // the first answer's TTL, -1 without answers
  std::string Verdict;
};
// The -query exchange itself (no printing). Errors: "parsing -listen: <cause>",
// "querying {}: <cause>".
[[nodiscard]] Result<QueryReport> queryEngine(const Context& ctx, const RunOpts& o);
// The report as the tab-aligned table -query prints.
std::string formatQuery(const QueryReport& r);
[[nodiscard]] Status runQuery(const Context& ctx, const RunOpts& o);

// The verdict for a response: rcode, answer count, and whether the answer
// is exactly one A record of 0.0.0.0.
std::string verdictFor(int rcode, int answers, bool nullAddress);

[[nodiscard]] Status runShowSafeSearch(const RunOpts& o);
[[nodiscard]] Status runMeasure(const Context& ctx, const RunOpts& o);
// "{:.1f} MiB" of a byte count.
std::string mib(double bytes);

// The sample host names -show-safe-search shows, in order.
const std::vector<std::string>& safeSearchSamples();

}  // namespace brisel::svc
