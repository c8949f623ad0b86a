// The vocabulary in which the DNS filter states and hands on its decisions:
// the block mode (how a blocked query is answered), the event that records
// one answered query, and the recorder through which every event leaves the
// filter (the statistics store, and the engine's own recorders).
// Thread safety: BlockMode and Event are plain values; a Recorder must be
// safe for concurrent use and must never block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/decision/action.h"

namespace brisel::decision {

// How a blocked query is answered, held as its lower-case text.
using BlockMode = std::string;
// NXDOMAIN with a negative-caching SOA (the default).
inline constexpr std::string_view ModeNXDomain = "nxdomain";
// NOERROR with 0.0.0.0 for A, :: for AAAA, nothing for other types.
inline constexpr std::string_view ModeZeroIP = "zeroip";
// NOERROR without answers, with the same SOA as nxdomain.
inline constexpr std::string_view ModeNoData = "nodata";
// REFUSED and nothing else.
inline constexpr std::string_view ModeRefused = "refused";

// Lower-cases text (without trimming) and accepts the four modes, returning
// the lower-cased text. Error: "unknown block mode {:?}: want nxdomain,
// zeroip, nodata or refused" quoting the text as passed.
[[nodiscard]] Result<BlockMode> ParseBlockMode(std::string_view text);

// List numbers and names the query handler itself puts into events.
inline constexpr std::string_view kDailyLimitListName = "daily time limit";
inline constexpr std::string_view kUpstreamSuffix = " (upstream)";
inline constexpr std::string_view kUnnamedUpstream = "Upstream resolver";
inline constexpr int64_t kLookalikeList = 311;
inline constexpr std::string_view kLookalikeListName = "look-alike addresses";
inline constexpr int64_t kRebindingList = 312;
inline constexpr std::string_view kRebindingListName = "DNS rebinding protection";

// One answered DNS query as recorded.
struct Event {
  brisel::Time Time;       // when the handler began deciding the query
  std::string Domain;      // first question's name less one trailing dot, case as sent
  std::string Rule;        // the rule or reason that decided; empty for "none"
  std::string ListName;    // the deciding list or mechanism; empty for "none"
  std::string Client;      // the client's IP address as text; empty when unknown
  decision::Action Action;   // "block", "allow" or "none"
  Duration Elapsed;        // from Time until the event is handed on
  int64_t ListID = 0;      // the deciding list's number, 0 where none decided
  uint16_t QType = 0;      // the first question's type number
};

// Receives every decided query. Record is called on the query's own thread,
// from many threads at once, and must return at once: no long lock, no disk,
// no waiting on a full queue.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void Record(Event e) = 0;
  // Several events at once, gathered by one serving thread. They stay the
  // caller's, whose buffers serve the next round: a recorder copies what
  // it keeps, and one on the serving path copies without allocating. The
  // same rules as Record.
  virtual void RecordBatch(std::span<const Event> events) {
    for (const Event& e : events) Record(e);
  }
};

}  // namespace brisel::decision
