// The maker's signed messages: short notices for the users, a JSON list
// behind a header line and a signature line. Nothing is returned unless the
// signature over the header and the body bytes checks against the key; a
// message that breaks a rule is dropped on its own, the rest stay usable.
// Which messages are shown, and when, is the interface's to decide.
// Thread safety: free of shared state; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/feedsig/fetch.h"

namespace brisel::messages {

inline constexpr ErrorKind ErrMalformed{"the messages file is malformed"};
inline constexpr ErrorKind ErrSignature{"the messages file's signature does not verify"};
inline constexpr ErrorKind ErrNoMessages{"no messages are published"};

inline constexpr std::string_view kHeader = "BRISEL-MESSAGES-1";
// The most a fetched file may hold; a copy read from disk is not limited.
inline constexpr size_t kMaxFetchBytes = 65536;
// What every message link begins with: the maker's web site.
inline constexpr std::string_view kSite = "https://brisel.app/";

// One notice; JSON keys in the comments. The optional ones are left out of
// the JSON when empty.
struct Message {
  std::string ID;           // "id"
  std::string Level;        // "level": "info" or "urgent"
  std::string Title;        // "title"
  std::string Body;         // "body"
  std::string Link;         // "link"
  std::string LinkText;     // "linkText"
  std::string From;         // "from": YYYY-MM-DD
  std::string Until;        // "until": YYYY-MM-DD
  std::string OlderThan;    // "olderThan": a version
  std::string FromVersion;  // "fromVersion": a version
  bool operator==(const Message&) const = default;
};

struct File {
  Time Published;                  // "published", RFC 3339
  std::vector<Message> Messages;   // "messages"
};

// Reads and verifies a messages file. Errors: ErrMalformed wrapped with the
// reason ("{}: it does not start with {:?}", "{}: no body after the
// signature", "{}: the signature line", "{}: <JSON error>", "{}: no
// published time"), or ErrSignature.
[[nodiscard]] Result<File> Parse(std::string_view data, std::string_view key);

// The messages of f showing at now (its UTC date) to the running version,
// in file order: from not after today, until not before it, olderThan
// newer than the version, fromVersion not newer than it.
std::vector<Message> Active(const File& f, Time now, std::string_view version);

// Whether a message may be kept: a well-formed id, level, title, body,
// link, link text, dates and versions (lengths in code points).
bool valid(const Message& m);

// The JSON object of a message, the optional keys left out when empty, as
// a value and as compact text.
void to_json(Json& j, const Message& m);
std::string ToJSON(const Message& m);

struct Fetched {
  File Feed;
  std::string Raw;  // the file exactly as served
};

// Fetches and verifies the messages at url. 404 gives ErrNoMessages; other
// errors: "fetching the messages: <cause>" for a failure of the transfer,
// "fetching the messages: {}" with the status, "{}: more than 65536 bytes"
// (ErrMalformed), or Parse's.
[[nodiscard]] Result<Fetched> Fetch(const Context& ctx, const std::string& url, std::string_view key,
                                    const feedsig::Client& client = {});

}  // namespace brisel::messages
