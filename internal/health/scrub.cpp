// What the support report takes out of every log line it copies. A line is
// scrubbed twice: by its keys (a field the logger's tables say holds a name,
// an address or a secret loses its value), and by what its values hold,
// whatever their key: a secret written as "password: x", "api_key=x",
// "Authorization: Bearer x", a cookie or a JSON field; any web or other
// address (with its credentials, its host and its query); any host name in
// free text, such as one a certificate error quotes; and anything shaped as
// a partner's backup code. Numbers stay, so the report's counts do.
#include <algorithm>
#include <cctype>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/health/support.h"
#include "internal/partner/partner.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::health {
namespace {

constexpr std::string_view kRemoved = "(removed)";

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

// How far a secret's value reaches: one word, or the rest of the text it
// sits in (a header's value holds blanks: "Bearer x", "a=1; b=2").
enum class Reach { kWord, kRest };

struct SecretWord {
  std::string_view word;  // lower case
  Reach reach;
  bool spaceIsSeparator;  // "Bearer x": the word and its value part at a blank
};

// Words whose value is a secret wherever they appear in a line.
constexpr SecretWord kSecretWords[] = {
    {"password", Reach::kWord, false},      {"passwd", Reach::kWord, false},
    {"passphrase", Reach::kWord, false},    {"pwd", Reach::kWord, false},
    {"secret", Reach::kWord, false},        {"token", Reach::kWord, false},
    {"api_key", Reach::kWord, false},       {"apikey", Reach::kWord, false},
    {"api-key", Reach::kWord, false},       {"access_key", Reach::kWord, false},
    {"otp", Reach::kWord, false},           {"authorization", Reach::kRest, false},
    {"cookie", Reach::kRest, false},        {"bearer", Reach::kWord, true},
};

// The length of a quote at the start of s: `"`, or `\"` inside a quoted
// logfmt value; 0 when none.
size_t quoteAt(std::string_view s) {
  if (s.starts_with("\\\"")) return 2;
  if (s.starts_with("\"")) return 1;
  return 0;
}

// Given s just after a secret word, the length of what separates it from
// its value ("=", ": ", "\":\"" and the like, its opening quote included),
// and the opening quote's length; 0 when no value follows.
size_t separatorLength(std::string_view s, bool spaceIsSeparator, size_t* opened) {
  size_t i = quoteAt(s);
  const size_t spaces = i;
  while (i < s.size() && blankChar(s[i])) i++;
  if (i < s.size() && (s[i] == '=' || s[i] == ':')) {
    i++;
    while (i < s.size() && blankChar(s[i])) i++;
  } else if (!spaceIsSeparator || i == spaces) {
    return 0;
  }
  *opened = quoteAt(s.substr(i));
  return i + *opened;
}

// The length of a secret's value at the start of s.
size_t secretLength(std::string_view s, Reach reach, size_t opened) {
  if (opened > 0) {
    const std::string_view close = opened == 2 ? "\\\"" : "\"";
    const size_t end = s.find(close);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (reach == Reach::kRest) {
    const size_t end = s.find('"');
    size_t n = end == std::string_view::npos ? s.size() : end;
    if (n > 0 && s[n - 1] == '\\') n--;
    return n;
  }
  const size_t end = s.find_first_of(" \t\"'\\&;,)]}>");
  return end == std::string_view::npos ? s.size() : end;
}

std::string scrubSecretWords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    if (alnum(s[i]) && (i == 0 || !alnum(s[i - 1]))) {
      for (const SecretWord& w : kSecretWords) {
        if (s.size() - i < w.word.size() || !EqualFold(s.substr(i, w.word.size()), w.word)) continue;
        const size_t after = i + w.word.size();
        if (after < s.size() && (alnum(s[after]) || s[after] == '_' || s[after] == '-')) continue;
        size_t opened = 0;
        const size_t sep = separatorLength(s.substr(after), w.spaceIsSeparator, &opened);
        if (sep == 0) continue;
        // Taken out already, by its key.
        if (s.substr(after + sep).starts_with(kRemoved)) continue;
        const size_t value = secretLength(s.substr(after + sep), w.reach, opened);
        if (value == 0) continue;
        out.append(s.substr(i, w.word.size() + sep));
        out.append(kRemoved);
        i = after + sep + value;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

bool schemeChar(char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; }

// Every address "scheme://..." keeps its scheme only: its credentials, its
// host, its path and its query are all someone's.
std::string scrubAddresses(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at = s.find("://"); at != std::string_view::npos; at = s.find("://", from)) {
    size_t start = at;
    while (start > from && schemeChar(s[start - 1])) start--;
    while (start < at && !std::isalpha(static_cast<unsigned char>(s[start]))) start++;
    size_t end = at + 3;
    while (end < s.size() && std::string_view(" \t\"'\\<>`)").find(s[end]) == std::string_view::npos) end++;
    if (start < at && end > at + 3) {
      out.append(s.substr(from, at + 3 - from));
      out.append(kRemoved);
    } else {
      out.append(s.substr(from, end - from));
    }
    from = end;
  }
  out.append(s.substr(from));
  return out;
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

// Host names and backup codes in any text, word by word.
std::string scrubWords(std::string_view s) {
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
    if (isHostName(core) || partner::IsBackupCode(core)) {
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

std::string scrubLogLine(std::string_view line) {
  return scrubWords(scrubSecretWords(scrubAddresses(scrubKeys(line))));
}

}  // namespace brisel::health
