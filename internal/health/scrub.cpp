// What the support report takes out of every log line it copies. A line is
// scrubbed twice: by its keys (a field the logger's tables say holds a name,
// an address or a secret loses its value), and by what its values hold,
// whatever their key: a credential under any key that names one
// (RedactSecrets: "password: x", "pin=x", "sig=x", "Authorization: Bearer
// x", a cookie or a JSON field); any web or other
// address (with its credentials, its host and its query); any host name in
// free text, such as one a certificate error quotes; and anything shaped as
// a partner's backup code. Numbers stay, so the report's counts do.
#include <algorithm>
#include <cctype>
#include <span>

#include "internal/base/log.h"
#include "internal/base/redact.h"
#include "internal/base/text.h"
#include "internal/health/support.h"
#include "internal/partner/partner.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::health {
namespace {

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool blankChar(char c) { return c == ' ' || c == '\t'; }

// The length of a logfmt value at the start of s: a quoted text with its
// escapes, or everything up to the next blank.
size_t valueLength(std::string_view s) {
  if (s.empty() || s[0] != '"') {
    const size_t end = s.find_first_of(" \t");
    return end == std::string_view::npos ? s.size() : end;
  }
  for (size_t i = 1; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The length of the key and its "=" that start s when the logger's tables
// say the key's value can hold a name, an address or a secret, else 0. A
// name field holding a plain number is a count ("exceptions=24") and stays.
size_t removedKeyAt(std::string_view s) {
  const size_t eq = s.find_first_of("= \t\"");
  if (eq == std::string_view::npos || eq == 0 || s[eq] != '=') return 0;
  const std::string_view key = s.substr(0, eq);
  if (log::HoldsSecret(key)) return eq + 1;
  if (!log::HoldsName(key)) return 0;
  return allDigits(s.substr(eq + 1, valueLength(s.substr(eq + 1)))) ? 0 : eq + 1;
}

std::string scrubKeys(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const bool tokenStart = i == 0 || blankChar(s[i - 1]);
    if (size_t key = tokenStart ? removedKeyAt(s.substr(i)) : 0; key > 0) {
      out.append(s.substr(i, key));
      out.append(kRemoved);
      i += key + valueLength(s.substr(i + key));
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Every address "scheme://..." keeps its scheme only: its credentials, its
// host, its path and its query are all someone's.
std::string scrubAddresses(std::string_view s) {
  return ReplaceAddresses(s, " \t\"'\\<>`)", "", [](std::string_view address) {
    return std::string(address.substr(0, address.find("://") + 3)) + std::string(kRemoved);
  });
}

// Top-level names no registry hands out but that name sites all the same:
// the documentation, test and home-network ones.
constexpr std::string_view kPrivateTopLevel[] = {"example", "test",  "invalid", "localhost", "local", "internal",
                                                 "lan",     "home",  "corp",    "intranet",  "onion", "localdomain"};

// Whether a word with dots in it is a host name: its last label is a
// top-level name of the registries or one of the private ones above (so
// "settings.json", "brisel.log" and "1.0.1" are not).
bool isHostName(std::string_view word) {
  const size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string top = ToLower(word.substr(dot + 1));
  if (top.size() < 2) return false;
  const bool letters = std::all_of(top.begin(), top.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!letters && !top.starts_with("xn--")) return false;
  for (std::string_view p : kPrivateTopLevel)
    if (top == p) return true;
  return publicsuffix::Lookup(top).icann;
}

bool wordChar(char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; }

bool kept(std::string_view word, std::span<const std::string> names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(n, word); });
}

// Host names and backup codes in any text, word by word, but for the names
// a health finding lists on purpose.
std::string scrubWords(std::string_view s, std::span<const std::string> keep) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (!wordChar(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    size_t end = i;
    while (end < s.size() && wordChar(s[end])) end++;
    std::string_view word = s.substr(i, end - i);
    // A sentence's full stop or a name's root dot is not part of it.
    size_t trailing = 0;
    while (trailing < word.size() && word[word.size() - 1 - trailing] == '.') trailing++;
    const std::string_view core = word.substr(0, word.size() - trailing);
    if ((isHostName(core) && !kept(core, keep)) || partner::IsBackupCode(core)) {
      out.append(kRemoved);
      out.append(word.substr(core.size()));
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string scrubLogLine(std::string_view line, std::span<const std::string> keep) {
  return scrubWords(RedactSecrets(scrubAddresses(scrubKeys(line))), keep);
}

}  // namespace brisel::health
