// The normalised form of a pasted text, in two passes: the first reads
// the UTF-8 text character by character (dropping escape characters,
// folding white space, look-alike letters, dashes and quotes, lowering
// the rest); the second works in place on the result, undoing the
// disguises that span several characters (joined string pieces and
// environment variables). The second pass only ever shortens the text, so
// it needs no string of its own.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "internal/pastecheck/pastecheck.h"

namespace brisel::pastecheck {
namespace {

bool dropped(UChar32 c) {
  return c == '^' || c == '`' || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

// The ASCII character a non-ASCII one passes for in a command, lower case;
// 0 when it passes for none. Dashes become the switch prefix and typeset
// quotes plain ones, as PowerShell itself reads them; full-width forms and
// the Cyrillic and Greek letters that look Latin become those letters.
char lookalike(UChar32 c) {
  if (c >= 0xFF01 && c <= 0xFF5E) {  // full-width ASCII
    const auto a = static_cast<char>(c - 0xFEE0);
    return a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
  }
  switch (c) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: case 0xFE58:
    case 0xFE63: return '-';
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return '\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x00AB: case 0x00BB: case 0x2033: return '"';
    case 0x0410: case 0x0430: case 0x0391: case 0x03B1: return 'a';
    case 0x0412: case 0x0392: return 'b';
    case 0x0421: case 0x0441: case 0x03F2: return 'c';
    case 0x0501: return 'd';
    case 0x0415: case 0x0435: case 0x0395: return 'e';
    case 0x041D: case 0x04BB: case 0x0397: return 'h';
    case 0x0406: case 0x0456: case 0x0399: case 0x03B9: case 0x0131: return 'i';
    case 0x0408: case 0x0458: return 'j';
    case 0x041A: case 0x039A: case 0x03BA: return 'k';
    case 0x04CF: case 0x04C0: return 'l';
    case 0x041C: case 0x039C: return 'm';
    case 0x039D: return 'n';
    case 0x041E: case 0x043E: case 0x039F: case 0x03BF: return 'o';
    case 0x0420: case 0x0440: case 0x03A1: case 0x03C1: return 'p';
    case 0x051B: return 'q';
    case 0x0405: case 0x0455: return 's';
    case 0x0422: case 0x03A4: return 't';
    case 0x03C5: return 'u';
    case 0x03BD: return 'v';
    case 0x051C: case 0x051D: return 'w';
    case 0x0425: case 0x0445: case 0x03A7: case 0x03C7: return 'x';
    case 0x0423: case 0x0443: case 0x03A5: return 'y';
    case 0x0396: return 'z';
    default: return 0;
  }
}

void appendLower(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool bad = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, u_tolower(c), bad);
  if (bad) len = 0;  // cannot happen for a valid code point
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

// The first pass, character by character.
void fold(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {  // the common case, without the Unicode tables
      const char c = static_cast<char>(p[i++]);
      if (c == '^' || c == '`') continue;
      // A line end separates commands, as a terminal runs each line
      // pasted into it; any other blank is one space.
      if (c == '\n' || c == '\r') out.push_back('\n');
      else if (c == ' ' || (c >= '\t' && c <= '\r')) out.push_back(' ');
      else out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (dropped(c)) {
      continue;
    } else if (u_isUWhiteSpace(c)) {
      out.push_back(' ');
    } else if (const char a = lookalike(c)) {
      out.push_back(a);
    } else {
      appendLower(out, c);
    }
  }
}

bool isQuote(char c) { return c == '\'' || c == '"'; }
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Where a join of two quoted pieces ('a' + 'b') starting at the closing
// quote at i ends (just past the opening quote of the next piece), or i.
size_t joinEnd(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && s[j] == ' ') j++;
  if (j >= s.size() || s[j] != '+') return i;
  j++;
  while (j < s.size() && s[j] == ' ') j++;
  return j < s.size() && isQuote(s[j]) ? j + 1 : i;
}

// An environment variable written for PowerShell ($env:name, ${env:name})
// starting at i: its name, and where it ends; an empty name when there is
// none.
std::string_view psVariable(std::string_view s, size_t i, size_t* end) {
  const bool braced = s.substr(i).starts_with("${env:");
  if (!braced && !s.substr(i).starts_with("$env:")) return {};
  const size_t from = i + (braced ? 6 : 5);
  size_t to = from;
  while (to < s.size() && isNameChar(s[to])) to++;
  if (to == from || (braced && (to >= s.size() || s[to] != '}'))) return {};
  *end = braced ? to + 1 : to;
  return s.substr(from, to - from);
}

// Writes a variable in cmd's form; the command processor's own variable
// as the program it names, so a start through it reads as that program.
size_t putVariable(std::string& s, size_t w, std::string_view name) {
  if (name == "comspec") {
    s.replace(w, 3, "cmd");
    return w + 3;
  }
  s[w++] = '%';
  // The name lies at least five places further on, so it is read before
  // anything is written over it.
  for (char c : name) s[w++] = c;
  s[w++] = '%';
  return w;
}

// The second pass, in place: w never passes r.
void undisguise(std::string& s) {
  size_t w = 0;
  for (size_t r = 0; r < s.size();) {
    const char c = s[r];
    if (isQuote(c)) {
      if (const size_t j = joinEnd(s, r); j != r) {
        r = j;
        continue;
      }
    } else if (c == '$') {
      size_t end = 0;
      if (std::string_view name = psVariable(s, r, &end); !name.empty()) {
        w = putVariable(s, w, name);
        r = end;
        continue;
      }
    } else if (c == '%' && std::string_view(s).substr(r).starts_with("%comspec%")) {
      w = putVariable(s, w, "comspec");
      r += 9;
      continue;
    }
    s[w++] = s[r++];
  }
  s.resize(w);
}

}  // namespace

std::string Normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  fold(text, out);
  undisguise(out);
  return out;
}

}  // namespace brisel::pastecheck
