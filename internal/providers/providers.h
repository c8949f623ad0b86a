// The upstream DNS operators the resolver can forward to: their addresses by
// transport, what each filters by itself, which operator stands in when one
// fails (its alternate), which sibling filters nothing (used while protection
// is paused), whether the terms allow offering it, and whether it is retired.
// The table is fixed at build time; settings pick a row by its identifier.
// Thread safety: immutable tables and pure functions; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::providers {

// "doh" (DNS over HTTPS), "dot" (DNS over TLS) or "plain" (UDP and TCP 53).
using Transport = std::string;
inline constexpr std::string_view kDoH = "doh";
inline constexpr std::string_view kDoT = "dot";
inline constexpr std::string_view kPlain = "plain";

// What an operator filters by itself.
struct Blocks {
  bool Adult = false;    // "adult"
  bool Malware = false;  // "malware"
  bool Ads = false;      // "ads"

  // "adult content", "malware", "ads" (those set) joined by ", ";
  // "nothing" when none is set.
  std::string Summary() const;
  // Whether any of the three is set.
  bool Any() const { return Adult || Malware || Ads; }
};

// The finding on whether the operator's terms allow offering it here.
struct Terms {
  bool OK = false;      // "ok": acceptable
  std::string Finding;  // "finding": the reasoning
  std::string Read;     // "read": the day the terms were read, YYYY-MM-DD
  std::string Source;   // "source": address of the terms read
};

// One operator, a row of All().
struct Provider {
  std::string ID;                  // "id": identifier used in upstream.provider
  std::string Name;                // "name": display name
  std::string Note;                // "note": shown beside the choice
  bool Retired = false;            // "retired" (left out when false)
  std::string Successor;           // "successor" (left out when empty)
  providers::Terms Terms;          // "terms"
  providers::Blocks Blocks;        // "blocks"
  std::string Unfiltered;          // "unfiltered" (left out when empty): sibling id
  std::string Alternate;           // "alternate" (left out when empty): fallback id
  std::string DoH;                 // "doh": HTTPS URL, empty when none
  std::string DoT;                 // "dot": "tls://<host>", empty when none
  std::vector<std::string> Plain;  // "plain": server addresses, preferred first

  // Whether the operator filters anything itself.
  bool Filtered() const { return Blocks.Any(); }
  // The row named by Alternate when it exists, is not retired and its terms
  // are acceptable; otherwise nothing.
  std::optional<Provider> AlternateProvider() const;
  // For a filtering operator, the row named by Unfiltered when it exists,
  // filters nothing, is not retired and its terms are acceptable; otherwise
  // nothing.
  std::optional<Provider> UnfilteredSibling() const;
  // The address for a transport: the DoH URL, the DoT address, or the first
  // plain address with port 53 ("ip:53", "[ip]:53" for IPv6). Errors: "unknown
  // transport {:?}" for any other text; "provider {:?} does not support {}"
  // when the operator has no address for it.
  [[nodiscard]] Result<std::string> Address(std::string_view transport) const;
  // Every plain address with port 53, in order (the bootstrap servers that
  // resolve the DoH and DoT host names).
  std::vector<std::string> Bootstrap() const;
};

// The provider table: fourteen rows in their fixed order.
const std::vector<Provider>& All();

// Lower-cases the text and accepts "doh", "dot" and "plain". Error:
// "unknown transport {:?}: want doh, dot or plain" (the text as passed).
[[nodiscard]] Result<Transport> ParseTransport(std::string_view text);

// The first row whose ID equals id exactly (retired rows included). Error:
// "unknown provider {:?}".
[[nodiscard]] Result<Provider> ByID(std::string_view id);

// The JSON forms the interface sends to its front-end.
Json ToJSON(const Blocks& b);
Json ToJSON(const Terms& t);
Json ToJSON(const Provider& p);

}  // namespace brisel::providers
