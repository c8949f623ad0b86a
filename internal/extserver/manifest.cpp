#include <algorithm>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/extserver/extserver.h"

namespace brisel::extserver {
namespace {

bool validID(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("abcdefghijklmnop") == std::string_view::npos;
}

// Digits and dots, starting and ending with a digit, no empty part: the
// only form a Chromium extension version takes.
bool validVersion(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.' || v.find("..") != std::string_view::npos) return false;
  return v.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool hasControl(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

Result<std::string> Manifest(std::string_view id, std::string_view codebase, std::string_view version) {
  if (!validID(id)) return Fail(Errorf("the extension id {} is not 32 letters a to p", Quote(id)));
  if (!validVersion(version)) return Fail(Errorf("the extension version {} is not digits and dots", Quote(version)));
  if (codebase.find_first_of("<>&\"'") != std::string_view::npos || hasControl(codebase)) {
    return Fail(Errorf("the package address {} cannot go into the manifest as it is", Quote(codebase)));
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gupdate xmlns=\"http://www.google.com/update2/response\" protocol=\"2.0\">\n"
      "  <app appid=\"{}\">\n"
      "    <updatecheck codebase=\"{}\" version=\"{}\" />\n"
      "  </app>\n"
      "</gupdate>\n",
      id, codebase, version);
}

}  // namespace brisel::extserver
