#include "internal/pastecheck/pastecheck.h"

#include <re2/re2.h>
#include <re2/set.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace brisel::pastecheck {
namespace {

constexpr std::string_view kBeginnings[] = {"iex", "irm", "iwr", "invoke-", "&", "$", "[", "(", "start-process", "saps"};
constexpr std::string_view kPrograms[] = {"powershell", "pwsh",     "cmd",       "mshta",   "msiexec", "rundll32",
                                          "regsvr32",   "wscript",  "cscript",   "certutil", "bitsadmin", "conhost",
                                          "curl",       "finger",   "start",     "forfiles"};

struct Pattern {
  std::string_view reason, expr;
};
// Tried in order; the first that matches anywhere gives the reason.
constexpr Pattern kPatterns[] = {
    {"runs in a hidden window",
     R"((?:^|\s)[-/](?:w|wi|win|wind|windo|window|windows|windowst\w*)\s*[:\s]\s*(?:h\w*|1)\b)"},
    {"carries its payload encoded, so it cannot be read",
     R"((?:^|\s)-(?:e|ec|en|enc|enco|encod|encode|encoded\w*)\s+[a-z0-9+/=]{20,})"},
    {"decodes a hidden payload", R"(frombase64string)"},
    {"starts a console with no window", R"(conhost(?:\.exe)?\s.*--headless)"},
    {"has mshta run a script from the web", R"(mshta(?:\.exe)?\s.*(?:https?:|\\\\|javascript:|vbscript:))"},
    {"installs a program straight from the web", R"(msiexec(?:\.exe)?\s.*https?://)"},
    {"loads code from another machine", R"((?:rundll32|regsvr32)(?:\.exe)?\s.*(?:\\\\|https?:|javascript:|/i:))"},
    {"has a system tool download a file",
     R"(certutil(?:\.exe)?\s.*-(?:urlcache|decode)|bitsadmin(?:\.exe)?\s.*/transfer)"},
    {"pipes a remote answer into a shell", R"(finger(?:\.exe)?\s+\S+@\S+.*\|\s*(?:cmd|powershell|pwsh))"},
    {"fetches from a bare IP address", R"((?:https?://|[\s'"(=])\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?/)"},
    {"downloads a program into a temporary folder",
     R"((?:%temp%|%tmp%|%appdata%|%localappdata%|%public%|\$env:(?:temp|tmp|appdata|localappdata|public)|\\temp\\|\\appdata\\)\S*\.(?:exe|bat|cmd|ps1|vbs|js|hta|msi|scr|dll)\b)"},
    {"hides behind a fake verification note",
     "(?:#|\\brem\\b|::).*(?:robot|captcha|verif|human|cloudflare|ray id|confirm|\u2705|\u2714|\u2713)"},
    {kPaddedReason, R"(\s{20,}(?:#|rem\b|::))"},
};

// All patterns in one set, so the text is read once whatever it holds; the
// lowest index that matched is the first pattern in order.
const RE2::Set& compiled() {
  static const RE2::Set* set = [] {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(64 << 20);
    auto* out = new RE2::Set(o, RE2::UNANCHORED);
    for (const Pattern& p : kPatterns) out->Add(p.expr, nullptr);
    out->Compile();
    return out;
  }();
  return *set;
}

bool dropped(UChar32 c) {
  return c == '^' || c == '`' || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

// Whether the normalised text starts like a command.
bool startsLikeCommand(std::string_view t) {
  const size_t from = t.find_first_not_of(" \"'");
  if (from == std::string_view::npos) return false;
  t.remove_prefix(from);
  for (auto b : kBeginnings)
    if (t.starts_with(b)) return true;
  std::string_view word = t.substr(0, t.find_first_of(" \"'"));
  if (const size_t slash = word.find_last_of("\\/"); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.size() >= 4 && word.ends_with(".exe")) word.remove_suffix(4);
  for (auto p : kPrograms)
    if (word == p) return true;
  return false;
}

// UTF-16 code units of a UTF-8 text (an invalid byte counts as one).
size_t utf16Units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string Normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {  // the common case, without the Unicode tables
      const char c = static_cast<char>(p[i++]);
      if (c == '^' || c == '`') continue;
      if (c == ' ' || (c >= '\t' && c <= '\r')) out.push_back(' ');
      else out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    if (dropped(c)) continue;
    if (u_isUWhiteSpace(c)) {
      out.push_back(' ');
      continue;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, u_tolower(c), bad);
    if (bad) len = 0;  // cannot happen for a valid code point
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

std::optional<std::string> Command(std::string_view text) {
  // The start decides first, on a normalised head long enough for any
  // beginning or program path, so most texts are turned away unread.
  if (!startsLikeCommand(Normalise(text.substr(0, 1024)))) return std::nullopt;
  const std::string t = Normalise(text);
  std::vector<int> hits;
  if (compiled().Match(t, &hits) && !hits.empty()) {
    return std::string(kPatterns[*std::min_element(hits.begin(), hits.end())].reason);
  }
  // A command that fills all the clipboard reader takes has its end out of
  // sight, whatever that end says.
  if (utf16Units(text) >= kMaxUnits) return std::string(kPaddedReason);
  return std::nullopt;
}

}  // namespace brisel::pastecheck
