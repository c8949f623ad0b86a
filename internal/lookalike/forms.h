// The text forms the look-alike rules compare: the letters a label shows
// (compatibility decomposition, marks dropped, look-alike letters of other
// scripts read as Latin), its skeleton (digits and "rn"/"vv" read as letters
// too), Punycode labels decoded, the pieces of a dashed label, and the
// one-slip typo test with its keyboard neighbours.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::lookalike {

// NFKD, nonspacing marks dropped, confusable letters mapped to Latin, every
// other character lower-cased; digits stay digits.
std::string Letters(std::string_view text);
// Letters with 0 1 3 5 read as o l e s, then "rn" -> "m" and "vv" -> "w".
std::string Skeleton(std::string_view text);

// Raw RFC 3492 decoding of the text after "xn--" into UTF-8; false when it
// is not valid Punycode.
bool DecodePunycode(std::string_view encoded, std::string* out);
// A label that begins with "xn--" decoded from Punycode (no further checks);
// the label unchanged when decoding fails or it has no such prefix.
std::string UnicodeLabel(std::string_view label);

// One piece of a label that is compared.
struct Part {
  std::string shown;   // as shown in the label
  std::string read;    // as compared
  bool piece = false;  // a dash-separated segment
  bool operator==(const Part&) const = default;
};
// A label without "-" gives itself; with dashes: itself, itself with the
// dashes removed, then every non-empty dash-separated segment as a piece.
std::vector<Part> Parts(std::string_view label);

// Calls fn(shown, read, piece) for each part of label in Parts order without
// allocating for the common cases; stops early when fn returns true, and then
// returns true.
template <class Fn>
bool ForEachPart(std::string_view label, Fn&& fn) {
  if (label.find('-') == std::string_view::npos) return fn(label, label, false);
  if (fn(label, label, false)) return true;
  std::string joined;
  joined.reserve(label.size());
  for (char c : label) {
    if (c != '-') joined += c;
  }
  if (fn(label, std::string_view(joined), false)) return true;
  size_t start = 0;
  while (start <= label.size()) {
    size_t dash = label.find('-', start);
    size_t end = dash == std::string_view::npos ? label.size() : dash;
    if (end > start) {
      std::string_view seg = label.substr(start, end - start);
      if (fn(seg, seg, true)) return true;
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return false;
}

// Whether b is a neighbour of a on a QWERTY keyboard.
bool Adjacent(char a, char b);
// Whether g is w written with exactly one slip (a substitution by a keyboard
// neighbour or i/l, two neighbouring letters swapped, a letter left out or
// added) at the first position where they differ.
bool Typo(std::string_view g, std::string_view w);

}  // namespace brisel::lookalike
