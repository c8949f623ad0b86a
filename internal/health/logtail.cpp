// The log sections of the support report: the ends of a log and its older
// generation, with the names of sites and any secret taken out of every line.
#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/health/support.h"
#include "internal/platform/folders.h"

namespace brisel::health {
namespace {

constexpr std::string_view kRemoved = "(removed)";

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

// The length of the key and its "=" that start s when the logger's tables
// say the key's value can hold a name, an address or a secret, else 0.
size_t removedKeyAt(std::string_view s) {
  const size_t eq = s.find_first_of("= \t\"");
  if (eq == std::string_view::npos || eq == 0 || s[eq] != '=') return 0;
  const std::string_view key = s.substr(0, eq);
  return log::HoldsName(key) || log::HoldsSecret(key) ? eq + 1 : 0;
}

// Splits text at every LF (CR LF read as LF); a final line end gives an
// empty last line.
std::vector<std::string> splitLines(std::string text) {
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat.push_back(text[i]);
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = flat.find('\n'); nl != std::string::npos; nl = flat.find('\n', start)) {
    out.push_back(flat.substr(start, nl - start));
    start = nl + 1;
  }
  out.push_back(flat.substr(start));
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

}  // namespace

void crlfLine(std::string* out, std::string_view text) {
  out->append(text);
  out->append("\r\n");
}

std::string scrubLogLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const bool tokenStart = i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t';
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

void writeTail(std::string* out, std::string_view title, const std::string& path, size_t count) {
  crlfLine(out, "");
  crlfLine(out, fmt::format("{} ({})", title, platform::ToWindowsPath(path)));
  std::vector<std::string> lines;
  for (const std::string& p : {path + ".1", path}) {
    auto text = ReadFile(p);
    if (!text && Is(text.error(), ErrNotExist)) continue;
    if (!text) {
      crlfLine(out, fmt::format("  could not be read: {}", text.error()));
      continue;
    }
    for (std::string& l : splitLines(std::move(*text))) lines.push_back(std::move(l));
  }
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.empty()) {
    crlfLine(out, "  (empty)");
    return;
  }
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); i++) {
    crlfLine(out, "  " + scrubLogLine(lines[i]));
  }
}

}  // namespace brisel::health
