// The accountability partner as the protection screen sees it: the records
// of adding one (a fresh secret, typed and as a QR code) and of their state
// (how long removing them waits, with and without their code). The changing
// operations are members of API (partners.cpp): the key file is written
// before the settings, and where either needs administrator rights one
// elevated run carries both.
// Thread safety: plain records and pure functions.
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct PartnerState {
  bool Set = false;            // "set"
  std::string Name;            // "name"
  std::string Added;           // "added": a long date
  bool InForce = false;        // "inForce"
  std::string RemoveWaits;     // "removeWaits": without their code
  std::string RemoveNowWaits;  // "removeNowWaits": with it; empty: no wait
  std::string RemovingOn;      // "removingOn": a pending removal's day and time
  bool operator==(const PartnerState&) const = default;
};
void to_json(Json& j, const PartnerState& p);

struct PartnerSetup {
  std::string Secret;  // "secret": base32
  std::string Typed;   // "typed": in groups of four
  std::string QR;      // "qr": an SVG picture of the key URI
};
void to_json(Json& j, const PartnerSetup& s);

// "5 March 2026".
std::string longDate(Time t);
// "Thursday 5 March, 14:05".
std::string longDateTime(Time t);
// The key URI a partner's phone scans, naming this computer by its host
// name so the phone's list tells it apart from their other accounts.
std::string partnerURI(std::string_view secret);
// text in groups of four from the left, joined by single spaces.
std::string inFours(std::string_view text);

// A partner's name as typed, trimmed and without the characters that set
// text direction (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069): a right-to-left override in a name would turn round the rest of
// every sentence that names the partner. Names are stored so, and a name
// stored before is said so.
std::string plainName(std::string_view typed);

}  // namespace brisel::uiapi
