#include "internal/usage/names.h"

#include <array>

#include "internal/base/text.h"

namespace brisel::usage {

std::string NormalizeExe(std::string_view path) {
  std::string_view s = TrimSpace(path);
  if (size_t i = s.find_last_of("\\/"); i != std::string_view::npos) s.remove_prefix(i + 1);
  return ToLower(s);
}

std::string prettyExe(std::string_view path) {
  std::string_view s = TrimSpace(path);
  if (size_t i = s.find_last_of("\\/"); i != std::string_view::npos) s.remove_prefix(i + 1);
  const size_t dot = s.rfind('.');
  if (dot == 0) return std::string(s);
  std::string out(s.substr(0, dot));
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool IsBrowser(std::string_view name_or_path) {
  static constexpr std::array<std::string_view, 7> kBrowsers = {
      "chrome.exe", "msedge.exe", "brave.exe", "firefox.exe", "opera.exe", "vivaldi.exe", "chromium.exe"};
  const std::string n = NormalizeExe(name_or_path);
  for (auto b : kBrowsers) {
    if (n == b) return true;
  }
  return false;
}

std::string hostOf(std::string_view text) {
  std::string s = ToLower(TrimSpace(text));
  if (s.find_first_of(" \t") != std::string::npos) return "";
  if (size_t i = s.find("://"); i != std::string::npos) s.erase(0, i + 3);
  if (size_t i = s.find_first_of("/?#"); i != std::string::npos) s.resize(i);
  if (size_t i = s.rfind('@'); i != std::string::npos) s.erase(0, i + 1);
  if (size_t i = s.rfind(':'); i != std::string::npos) s.resize(i);
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.find('.') == std::string::npos) return "";
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return "";
  }
  return s;
}

std::string SiteName(std::string_view host) {
  std::string s = ToLower(TrimSpace(host));
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

}  // namespace brisel::usage
