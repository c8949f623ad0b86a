// The blocklist catalogue as data: the fourteen groups a user switches on
// and off, the DNS lists the engine can load, the HTTPS content filter's
// lists, the shared list numbering, each list's content licence and the
// credit lines those licences ask for. Fetching is in fetcher.h.
// Thread safety: every table is built once and read-only; safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::lists {

// The syntax of a list: "hosts", "domains" or "adguard" (see normalize.h).
using Format = std::string;
inline constexpr std::string_view kFormatHosts = "hosts";
inline constexpr std::string_view kFormatDomains = "domains";
inline constexpr std::string_view kFormatAdGuard = "adguard";

// The identifier of the group whose lists are serious: refreshed more
// often, reported first and kept blocking while filtering is paused.
inline constexpr std::string_view kSecurityGroup = "security";

// The content licence of one list.
struct License {
  std::string Name;         // licence or terms
  std::string URL;          // licence text; may be empty
  std::string Holder;       // who is to be credited
  std::string Source;       // the list's home page or repository
  bool Commercial = false;  // commercial use permitted
  bool Attribution = false; // the licence asks to be credited
  bool MayEmbed = false;    // the list may ship inside the program
  std::string Read;         // day the terms were read, YYYY-MM-DD

  // "Holder (Source), Name — URL", each part only when set; empty unless
  // Attribution is set and Holder is not empty.
  std::string Credit() const;
  // Name, then "credit required" and "non-commercial" as they apply,
  // joined by ", ".
  std::string Describe() const;
};

// One blocklist. A plain value.
struct Source {
  std::string ID;           // cache file stem and the `list` log value
  int64_t ListID = 0;       // list number in decisions and statistics
  std::string Name;         // display name
  std::string GroupID;      // empty for custom and HTTPS-filter lists
  std::string URL;          // download address; empty for built-in/local
  lists::Format Format;     // the list's syntax
  std::string ArchivePath;  // member of a .tar.gz download, "/" separated
  std::string LocalPath;    // a file on this machine to read instead
  lists::License License;
};

// One category of lists.
struct Group {
  std::string ID;          // identifier used in the settings
  std::string Name;        // display name
  std::string Desc;        // one-line description
  bool DefaultOn = false;  // on in a new settings record
};

// The JSON forms the interface sends to its front-end: a group as
// {"id","name","desc","defaultOn"}; a licence as {"name","url","holder"
// (left out when empty),"source" (left out when empty),"commercial",
// "attribution","mayEmbed","read"}.
Json ToJSON(const Group& g);
Json ToJSON(const License& l);

// The fourteen groups in display order.
const std::vector<Group>& Groups();
// The DNS catalogue: 27 lists numbered 1 to 299, in catalogue order.
const std::vector<Source>& DNSLists();
// The HTTPS content filter's lists (own numbering, never seen by DNS).
const std::vector<Source>& WebFilterLists();
// Identifiers of lists no longer offered, whose cached copies are removed.
const std::vector<std::string>& RetiredIDs();

// The group with this identifier (exact, case-sensitive). Error:
// "unknown group {:?}".
[[nodiscard]] Result<Group> GroupByID(std::string_view id);

// "plan-<i>" for the plan list numbers 1100 + i (i from 0 to 99).
std::optional<std::string> planGroupOf(int64_t listID);
// The plan group of a plan list number, else the group of the first DNS
// catalogue row with that number; nothing for any other number.
std::optional<std::string> GroupOfListID(int64_t listID);
// A new map from list number to group: every DNS catalogue row, then the
// plan numbers 1100 to 1199.
std::unordered_map<int64_t, std::string> GroupOfListIDs();

// Deletes "<dir>/<id>.rules", "<dir>/<id>.meta.json" and the failure record
// "<dir>/<id>.failed" of every retired list, ignoring failures; returns how
// many files were deleted.
int RemoveRetired(const std::string& dir);

// The distinct, non-empty credit lines of the DNS and HTTPS-filter lists,
// sorted in byte order.
std::vector<std::string> Attributions();

// The text of a list built into the program, by list identifier
// ("brisel-food-delivery", "brisel-video"); nothing for other identifiers.
// The view lives as long as the program.
std::optional<std::string_view> BuiltinText(std::string_view id);

}  // namespace brisel::lists
