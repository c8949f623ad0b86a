// The log sections of the support report: the ends of a log and its older
// generation, each line scrubbed (scrub.cpp).
#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/health/support.h"
#include "internal/platform/folders.h"

namespace brisel::health {
namespace {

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

void reportLine(std::string* out, std::string_view text, std::span<const std::string> keep) {
  crlfLine(out, scrubLogLine(text, keep));
}

void writeTail(std::string* out, std::string_view title, const std::string& path, size_t count) {
  crlfLine(out, "");
  reportLine(out, fmt::format("{} ({})", title, platform::ToWindowsPath(path)));
  std::vector<std::string> lines;
  for (const std::string& p : {path + ".1", path}) {
    auto text = ReadFile(p);
    if (!text && Is(text.error(), ErrNotExist)) continue;
    if (!text) {
      reportLine(out, fmt::format("  could not be read: {}", text.error()));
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
    reportLine(out, "  " + lines[i]);
  }
}

}  // namespace brisel::health
