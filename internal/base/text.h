// Small text helpers shared by every package: the quoting that messages use
// for names (double quotes, with backslash escapes for quotes, backslashes and
// unprintable characters), trimming, case, splitting, and a tab-aligned table
// writer for command output.
// Thread safety: pure functions; a TableWriter is confined to one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// Double-quoted with escapes for \a \b \f \n \r \t \v \\ \", other control
// characters as \x.. (or \u.... above 0x7f), invalid UTF-8 bytes as \x..;
// printable non-ASCII characters are kept as they are.
std::string Quote(std::string_view s);
// Quote with every non-ASCII character escaped (\u.... or \U........).
std::string QuoteASCII(std::string_view s);

std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case only
// Every code point lower-cased (or case-folded) by its simple Unicode
// mapping, as Windows compares file names; bytes that are not valid UTF-8
// are kept as they are.
std::string LowerUnicode(std::string_view s);
std::string FoldUnicode(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::vector<std::string> Fields(std::string_view s);  // split on white space
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Writes rows of cells aligned in columns: each cell but the last in a row
// is padded to its column's width plus `padding` spaces (like a tab writer
// with padding 2). Cells are given separated by '\t' or as a vector.
class TableWriter {
 public:
  explicit TableWriter(int padding = 2) : padding_(padding) {}
  void Row(std::string_view tab_separated);
  void Row(std::vector<std::string> cells);
  // The aligned text, each row ending in '\n'.
  std::string String() const;

 private:
  int padding_;
  std::vector<std::vector<std::string>> rows_;
};

// Standard base32 (RFC 4648, with padding on encode; decode accepts either)
// and the Crockford alphabet (no padding; decode ignores case and reads
// I/L as 1 and O as 0).
std::string Base32Encode(std::string_view data, bool pad = true);
bool Base32Decode(std::string_view text, std::string* out);
std::string CrockfordEncode(std::string_view data);
bool CrockfordDecode(std::string_view text, std::string* out);
// Base64, standard alphabet; `pad` false leaves out the '=' padding. Decode
// accepts padded or unpadded text.
std::string Base64Encode(std::string_view data, bool pad = true);
bool Base64Decode(std::string_view text, std::string* out);
std::string HexEncode(std::string_view data);
// Hexadecimal of either case; false on an odd length or another character.
bool HexDecode(std::string_view hex, std::string* out);

}  // namespace brisel
