#include "internal/lookalike/forms.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <climits>
#include <utility>

namespace brisel::lookalike {
namespace {

// Letters of other scripts (and Latin variants) that read as a Latin letter.
constexpr std::array<std::pair<char32_t, char>, 51> kConfusables{{
    // Cyrillic
    {U'а', 'a'}, {U'в', 'b'}, {U'е', 'e'}, {U'һ', 'h'}, {U'і', 'i'}, {U'ј', 'j'}, {U'к', 'k'},
    {U'ӏ', 'l'}, {U'м', 'm'}, {U'о', 'o'}, {U'р', 'p'}, {U'ԛ', 'q'}, {U'с', 'c'}, {U'ѕ', 's'},
    {U'т', 't'}, {U'у', 'y'}, {U'ү', 'y'}, {U'х', 'x'}, {U'ԁ', 'd'}, {U'ԝ', 'w'}, {U'п', 'n'},
    // Armenian
    {U'ո', 'n'}, {U'օ', 'o'}, {U'ս', 'u'}, {U'ց', 'g'}, {U'հ', 'h'},
    // Greek
    {U'α', 'a'}, {U'β', 'b'}, {U'γ', 'y'}, {U'ε', 'e'}, {U'ι', 'i'}, {U'κ', 'k'}, {U'ν', 'v'},
    {U'ο', 'o'}, {U'ρ', 'p'}, {U'τ', 't'}, {U'υ', 'u'}, {U'χ', 'x'}, {U'ω', 'w'},
    // Latin variants
    {U'ı', 'i'}, {U'ȷ', 'j'}, {U'ł', 'l'}, {U'ƚ', 'l'}, {U'ɑ', 'a'}, {U'ɡ', 'g'}, {U'ɩ', 'i'},
    {U'ɪ', 'i'}, {U'ø', 'o'}, {U'đ', 'd'}, {U'ħ', 'h'}, {U'ŀ', 'l'},
}};

// Digits that read as letters; used by the skeleton only.
char DigitLetter(char32_t c) {
  switch (c) {
    case U'0': return 'o';
    case U'1': return 'l';
    case U'3': return 'e';
    case U'5': return 's';
    default: return 0;
  }
}

char Confusable(char32_t c) {
  for (const auto& [from, to] : kConfusables) {
    if (from == c) return to;
  }
  return 0;
}

void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// One character of the letters form; digits become letters when asked.
void AppendLetter(std::string& out, char32_t c, bool digits) {
  if (digits) {
    if (char d = DigitLetter(c)) {
      out += d;
      return;
    }
  }
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  if (char l = Confusable(c)) {
    out += l;
    return;
  }
  AppendUTF8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

std::string Fold(std::string_view text, bool digits) {
  std::string out;
  out.reserve(text.size());
  if (IsASCII(text)) {  // NFKD leaves ASCII alone and it has no marks
    for (char c : text) AppendLetter(out, static_cast<unsigned char>(c), digits);
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString dec = U_SUCCESS(err) ? nfkd->normalize(src, err) : src;
  if (U_FAILURE(err)) dec = src;
  for (int32_t i = 0; i < dec.length();) {
    UChar32 c = dec.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    AppendLetter(out, static_cast<char32_t>(c), digits);
  }
  return out;
}

constexpr std::array<std::string_view, 4> kRows{"1234567890", "qwertyuiop", "asdfghjkl",
                                                "zxcvbnm"};

bool At(int row, int pos, char b) {
  if (row < 0 || row >= static_cast<int>(kRows.size()) || pos < 0) return false;
  return pos < static_cast<int>(kRows[row].size()) && kRows[row][pos] == b;
}

constexpr std::array<std::string_view, 6> kTypoExceptions{
    "applied", "youtuber", "googler", "googled", "playpal", "telegramm"};

// s without its byte at i.
bool EqualWithout(std::string_view longer, size_t i, std::string_view shorter) {
  return longer.substr(0, i) == shorter.substr(0, i) && longer.substr(i + 1) == shorter.substr(i);
}

bool IsIL(char a, char b) { return (a == 'i' && b == 'l') || (a == 'l' && b == 'i'); }

}  // namespace

std::string Letters(std::string_view text) { return Fold(text, false); }

std::string Skeleton(std::string_view text) {
  std::string folded = Fold(text, true);
  std::string out;
  out.reserve(folded.size());
  for (size_t i = 0; i < folded.size(); ++i) {
    if (i + 1 < folded.size() && folded[i] == 'r' && folded[i + 1] == 'n') {
      out += 'm';
      ++i;
    } else if (i + 1 < folded.size() && folded[i] == 'v' && folded[i + 1] == 'v') {
      out += 'w';
      ++i;
    } else {
      out += folded[i];
    }
  }
  return out;
}

namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;

uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

bool DecodePunycode(std::string_view encoded, std::string* out) {
  std::u32string cps;
  size_t pos = 0;
  if (size_t dash = encoded.rfind('-'); dash != std::string_view::npos) {
    for (char c : encoded.substr(0, dash)) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      cps += static_cast<char32_t>(c);
    }
    pos = dash + 1;
  }
  uint32_t n = 128, i = 0, bias = 72;
  while (pos < encoded.size()) {
    uint32_t old_i = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= encoded.size()) return false;
      int digit = DigitValue(encoded[pos++]);
      if (digit < 0) return false;
      if (static_cast<uint32_t>(digit) > (UINT32_MAX - i) / w) return false;
      i += static_cast<uint32_t>(digit) * w;
      uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (static_cast<uint32_t>(digit) < t) break;
      if (w > UINT32_MAX / (kBase - t)) return false;
      w *= kBase - t;
    }
    uint32_t len = static_cast<uint32_t>(cps.size()) + 1;
    bias = Adapt(i - old_i, len, old_i == 0);
    if (i / len > UINT32_MAX - n) return false;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    cps.insert(cps.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  out->clear();
  for (char32_t c : cps) AppendUTF8(*out, c);
  return true;
}

std::string UnicodeLabel(std::string_view label) {
  if (label.size() < 4 || label.substr(0, 4) != "xn--") return std::string(label);
  std::string out;
  if (!DecodePunycode(label.substr(4), &out)) return std::string(label);
  return out;
}

std::vector<Part> Parts(std::string_view label) {
  std::vector<Part> parts;
  ForEachPart(label, [&](std::string_view shown, std::string_view read, bool piece) {
    parts.push_back(Part{std::string(shown), std::string(read), piece});
    return false;
  });
  return parts;
}

bool Adjacent(char a, char b) {
  for (int row = 0; row < static_cast<int>(kRows.size()); ++row) {
    size_t p = kRows[row].find(a);
    if (p == std::string_view::npos) continue;
    int pos = static_cast<int>(p);
    return At(row, pos - 1, b) || At(row, pos + 1, b) || At(row - 1, pos, b) ||
           At(row - 1, pos + 1, b) || At(row + 1, pos - 1, b) || At(row + 1, pos, b);
  }
  return false;
}

bool Typo(std::string_view g, std::string_view w) {
  if (g == w) return false;
  for (std::string_view e : kTypoExceptions) {
    if (g == e) return false;
  }
  size_t i = 0;
  while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
  if (g.size() == w.size()) {
    if (g.substr(i + 1) == w.substr(i + 1)) {
      if (IsIL(g[i], w[i])) return true;
      return i > 0 && Adjacent(w[i], g[i]);
    }
    return i > 0 && i + 1 < g.size() && g[i] == w[i + 1] && g[i + 1] == w[i] &&
           g.substr(i + 2) == w.substr(i + 2);
  }
  if (g.size() + 1 == w.size()) {  // a letter left out
    if (i == 0 || !EqualWithout(w, i, g)) return false;
    char left_out = w[i];
    return g.size() >= 6 || left_out == w[i - 1] || (i + 1 < w.size() && left_out == w[i + 1]);
  }
  if (g.size() == w.size() + 1) {  // a letter added
    if (i == 0 || !EqualWithout(g, i, w)) return false;
    char added = g[i];
    bool doubled = added == g[i - 1] || (i + 1 < g.size() && added == g[i + 1]);
    if (w.size() < 7) return doubled;
    return doubled || Adjacent(added, g[i - 1]) || (i + 1 < g.size() && Adjacent(added, g[i + 1]));
  }
  return false;
}

}  // namespace brisel::lookalike
