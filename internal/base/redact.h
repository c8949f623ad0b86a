// Taking passwords, tokens and other credentials out of a text before it is
// written where someone else may read it: the logs, and the support report
// (which takes names out as well, on top of this). A credential is found by
// its key, whatever the text around it ("pin=1234", "Passwort: x", a JSON
// field, "Authorization: Bearer x", an address's query), and by where
// addresses keep one (their user and password before the host, their query
// and fragment).
// Thread safety: pure functions.
#pragma once

#include <functional>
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

// s with every address "scheme://..." in it replaced by what shown makes of
// it, and the text around them as it is. An address starts at its scheme,
// runs past its user and password (AddressUserEnd) up to the first of ends,
// and loses whatever of trailing it ends in. A "://" with no scheme before it
// or nothing after it stays as it is.
std::string ReplaceAddresses(std::string_view s, std::string_view ends, std::string_view trailing,
                             const std::function<std::string(std::string_view address)>& shown);

// An address without the user and password before its host, and without its
// query and fragment: it still says which server and which path.
std::string ShownAddress(std::string_view url);

// text with every credential's value replaced by kRemoved and every address
// in it shown by ShownAddress. A registry key's path under a "key" is no
// credential and stays.
std::string RedactSecrets(std::string_view text);

}  // namespace brisel
