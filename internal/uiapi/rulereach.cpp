// Whether a website rule that parses can ever match: the engine compares
// each rule with the name as DNS carries it, in lower case, international
// names in their xn-- form, labels of at most 63 characters and names of
// at most 253. A rule written otherwise is kept but never matches; this
// says why, in words for the person who wrote it.
#include <idn2.h>
#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "internal/uiapi/blocking.h"

namespace brisel::uiapi {
namespace {

constexpr size_t kMaxLabel = 63, kMaxName = 253;

bool ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as DNS carries it, or empty when it cannot be carried at all.
std::string lookupForm(const std::string& host) {
  char* out = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                     IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return "";
  }
  std::string s(out);
  idn2_free(out);
  return s;
}

std::string internationalName(const std::string& host) {
  const std::string dns = lookupForm(host);
  if (dns.empty()) return fmt::format("{} cannot be written as a name DNS carries, so this rule never matches.", host);
  return fmt::format("DNS carries {} as {}, so this rule never matches as written. Write {} instead.", host, dns,
                     dns);
}

std::string tooLong(const std::string& host) {
  if (host.size() > kMaxName) {
    return fmt::format("A name is at most {} characters long and this one has {}, so this rule never matches.",
                       kMaxName, host.size());
  }
  for (size_t at = 0; at <= host.size();) {
    const size_t dot = std::min(host.find('.', at), host.size());
    if (dot - at > kMaxLabel) {
      return fmt::format(
          "Each part of a name between dots is at most {} characters long and {}\u2026 has {}, so this rule never "
          "matches.",
          kMaxLabel, host.substr(at, 12), dot - at);
    }
    at = dot + 1;
  }
  return "";
}

// Capital letters the expression must find, outside escapes and bracketed
// sets, in an expression that does not ignore case.
bool capitalLiteral(std::string_view p) {
  if (p.find("(?i") != std::string_view::npos) return false;
  bool inSet = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') ++i;
    else if (p[i] == '[') inSet = true;
    else if (p[i] == ']') inSet = false;
    else if (!inSet && p[i] >= 'A' && p[i] <= 'Z') return true;
  }
  return false;
}

}  // namespace

std::string NeverMatches(const filter::Rule& r) {
  if (r.Kind == filter::KindRegex) {
    return r.Re && capitalLiteral(r.Re->pattern())
               ? "Names are matched in lower case, so the capital letters in this expression never match. Write "
                 "them in lower case, or add i after the closing / to ignore case."
               : "";
  }
  if (!ascii(r.Host)) return internationalName(r.Host);
  return tooLong(r.Host);
}

}  // namespace brisel::uiapi
