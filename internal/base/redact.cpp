// Credentials out of a text: addresses first (their user, password, query
// and fragment), then every value whose key names a credential.
#include "internal/base/redact.h"

#include <algorithm>
#include <cctype>

#include "internal/base/text.h"

namespace brisel {
namespace {

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool keyChar(char c) { return alnum(c) || c == '_' || c == '-'; }
// A blank between a key and its value; a line end too, as a value may
// wrap onto the next line ("Password:\n  x").
bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Words that name a credential as a key's last part, in any language the
// settings' own texts may come in.
constexpr std::string_view kSecretParts[] = {
    "password", "passwort", "passwd",    "passphrase", "passcode", "pass",          "pwd",     "pw",
    "kennwort", "pin",      "secret",    "token",      "key",      "apikey",        "sig",     "signature",
    "auth",     "sid",      "sessionid", "sessid",   "authorization", "cookie",  "bearer",
    "otp",      "hmac",     "credential", "credentials"};
// Ends of a key run together ("accesstoken", "PHPSESSID", "userpassword").
constexpr std::string_view kSecretEnds[] = {"password", "passwort", "passwd", "token",   "secret",
                                            "sessionid", "sessid",  "apikey", "signature"};
// Keys whose value runs to the end of the text it sits in, blanks and all
// ("Bearer x", "a=1; b=2").
constexpr std::string_view kRestParts[] = {"authorization", "cookie"};

std::string_view lastPart(std::string_view key) {
  const size_t cut = key.find_last_of("_-.");
  return cut == std::string_view::npos ? key : key.substr(cut + 1);
}

bool restKey(std::string_view key) {
  const std::string last = ToLower(lastPart(key));
  return std::find(std::begin(kRestParts), std::end(kRestParts), last) != std::end(kRestParts);
}

// The quote at the start of s: `"`, `\"` inside a quoted logfmt value, or
// `'` as shells and scripts write a value; empty when none.
std::string_view quoteAt(std::string_view s) {
  for (std::string_view q : {"\\\"", "\"", "'"})
    if (s.starts_with(q)) return q;
  return {};
}

// The length of "=" or ":" at the start of s, also written percent-encoded
// as an address's path carries it ("Passwort%3D..."); 0 when neither.
size_t equalsAt(std::string_view s) {
  if (!s.empty() && (s[0] == '=' || s[0] == ':')) return 1;
  if (s.size() >= 3 && s[0] == '%' && s[1] == '3' && (s[2] == 'D' || s[2] == 'd' || s[2] == 'A' || s[2] == 'a'))
    return 3;
  return 0;
}

// Given s just after a key, the length of what separates it from its value
// ("=", ": ", "\":\"" and the like, its opening quote included), and that
// quote; 0 when no value follows. A bearer's value follows a blank.
size_t separatorLength(std::string_view s, bool bearer, std::string_view* opened) {
  size_t i = quoteAt(s).size();
  const size_t closed = i;
  while (i < s.size() && blankChar(s[i])) i++;
  if (const size_t eq = equalsAt(s.substr(i)); eq > 0) {
    i += eq;
    while (i < s.size() && blankChar(s[i])) i++;
  } else if (!bearer || i == closed) {
    return 0;
  }
  *opened = quoteAt(s.substr(i));
  return i + opened->size();
}

// The length of a credential's value at the start of s.
size_t valueLength(std::string_view s, bool rest, std::string_view opened) {
  if (!opened.empty()) {
    const size_t end = s.find(opened);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (rest) {
    const size_t end = s.find('"');
    size_t n = end == std::string_view::npos ? s.size() : end;
    if (n > 0 && s[n - 1] == '\\') n--;
    return n;
  }
  const size_t end = s.find_first_of(" \t\r\n\"'\\&;,)]}>");
  return end == std::string_view::npos ? s.size() : end;
}

// A registry key's path, which a "key" names in the engine's own lines
// (HKLM\Software\..., SOFTWARE\Policies\...): a word with a backslash in it.
bool registryPath(std::string_view value) {
  const std::string_view word = value.substr(0, value.find_first_of(" \t\"'"));
  return word.find('\\') != std::string_view::npos;
}

bool schemeChar(char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; }

// The '@' that ends an address's user and password at the start of s, as a
// JSON text may escape it: its length, 0 when none.
size_t atSignAt(std::string_view s) {
  if (s.starts_with('@')) return 1;
  return s.size() >= 6 && s[0] == '\\' && (s[1] == 'u' || s[1] == 'U') && s.substr(2, 4) == "0040" ? 6 : 0;
}

std::string redactValues(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (!keyChar(s[i]) || (i > 0 && keyChar(s[i - 1]))) {
      out.push_back(s[i++]);
      continue;
    }
    size_t end = i;
    while (end < s.size() && keyChar(s[end])) end++;
    const std::string_view key = s.substr(i, end - i);
    out.append(key);
    i = end;
    if (!IsSecretKey(key)) continue;
    std::string_view opened;
    const size_t sep = separatorLength(s.substr(end), EqualFold(key, "bearer"), &opened);
    if (sep == 0) continue;
    const std::string_view rest = s.substr(end + sep);
    // Taken out already, or a registry key's path.
    if (rest.starts_with(kRemoved) || (EqualFold(lastPart(key), "key") && registryPath(rest))) continue;
    const size_t value = valueLength(rest, restKey(key), opened);
    if (value == 0) continue;
    out.append(s.substr(end, sep));
    out.append(kRemoved);
    i = end + sep + value;
  }
  return out;
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  const std::string k = ToLower(key);
  const std::string_view last = lastPart(k);
  if (std::find(std::begin(kSecretParts), std::end(kSecretParts), last) != std::end(kSecretParts)) return true;
  return std::any_of(std::begin(kSecretEnds), std::end(kSecretEnds), [&](std::string_view e) { return k.ends_with(e); });
}

size_t AddressUserEnd(std::string_view s, size_t from) {
  size_t end = from;
  for (size_t i = from; i < s.size() && std::string_view(" \t\r\n\"/?#").find(s[i]) == std::string_view::npos; i++) {
    if (const size_t n = atSignAt(s.substr(i)); n > 0) end = i + n;
  }
  return end;
}

std::string ReplaceAddresses(std::string_view s, std::string_view ends, std::string_view trailing,
                             const std::function<std::string(std::string_view address)>& shown) {
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at = s.find("://"); at != std::string_view::npos; at = s.find("://", from)) {
    size_t start = at;
    while (start > from && schemeChar(s[start - 1])) start--;
    while (start < at && !std::isalpha(static_cast<unsigned char>(s[start]))) start++;
    // Past the user and password first: a quote or a bracket in them ends
    // nothing.
    size_t end = AddressUserEnd(s, at + 3);
    while (end < s.size() && ends.find(s[end]) == std::string_view::npos) end++;
    while (end > at + 3 && trailing.find(s[end - 1]) != std::string_view::npos) end--;
    out.append(s.substr(from, start - from));
    const std::string_view address = s.substr(start, end - start);
    if (start < at && end > at + 3) {
      out.append(shown(address));
    } else {
      out.append(address);
    }
    from = end;
  }
  out.append(s.substr(from));
  return out;
}

std::string ShownAddress(std::string_view url) {
  // The fragment and the query go first: a '@' or '/' inside them says
  // nothing of where the host starts.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t path = url.find('/', start);
  const std::string_view authority = url.substr(start, path == std::string_view::npos ? path : path - start);
  // Given one address, its last '@' (or escaped '@') ends its user and
  // password, whatever they hold.
  size_t user = 0;
  for (size_t i = 0; i < authority.size(); i++)
    if (const size_t n = atSignAt(authority.substr(i)); n > 0) user = i + n;
  std::string shown(url.substr(0, start));
  shown += authority.substr(user);
  if (path != std::string_view::npos) shown += url.substr(path);
  return shown;
}

std::string RedactSecrets(std::string_view text) {
  // A sentence's punctuation after an address is not part of it.
  return redactValues(ReplaceAddresses(text, " \t\"'\\<>`", ",.;:)]}", ShownAddress));
}

}  // namespace brisel
