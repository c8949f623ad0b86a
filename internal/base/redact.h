// Taking passwords, tokens and other credentials out of a text before it is
// written where someone else may read it: the logs, and the support report
// (which takes names out as well, on top of this). A credential is found by
// its key, whatever the text around it ("pin=1234", "Passwort: x", a JSON
// field, "Authorization: Bearer x", an address's query), and by where
// addresses keep one (their user and password before the host, their query
// and fragment).
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace brisel {

// What stands where a value was taken out.
inline constexpr std::string_view kRemoved = "(removed)";

// Whether a key's value is a credential: its last part (split at "_", "-"
// and ".") is a word for one (password, passwort, pass, pin, token, secret,
// key, sig, auth, sid, sessionid, otp, cookie and the like), or the key ends
// in one of the longer ones ("accesstoken", "PHPSESSID"); "tokens" or
// "keys" do not count.
bool IsSecretKey(std::string_view key);

// Where the user and password of an address whose user or host starts at
// from in s end: just past the last '@' (or its JSON escape "\u0040")
// before the address's path, query or fragment, a blank or a double quote
// (which ends a quoted address), whatever single quote or bracket the
// password holds; from when it names no user.
size_t AddressUserEnd(std::string_view s, size_t from);

// An address without the user and password before its host, and without its
// query and fragment: it still says which server and which path.
std::string ShownAddress(std::string_view url);

// text with every credential's value replaced by kRemoved and every address
// in it shown by ShownAddress. A registry key's path under a "key" is no
// credential and stays.
std::string RedactSecrets(std::string_view text);

}  // namespace brisel
