// Firefox's ExtensionSettings policy is one JSON object shared with whatever
// else the machine's owner or other software put there. Editing it keeps
// every member we do not own byte for byte (less insignificant white space),
// so members are handled as raw JSON text rather than re-encoded values.
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "internal/base/html_json.h"
#include "internal/base/text.h"
#include "internal/extrules/extrules.h"

namespace brisel::extrules {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the index after the closing quote.
std::size_t scanString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the JSON value that starts at s[i] (the text is known valid).
std::size_t scanValue(std::string_view s, std::size_t i) {
  if (s[i] == '"') return scanString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = scanString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The raw value without insignificant white space, HTML characters escaped
// inside strings (the only place JSON text holds them); every other byte is
// kept.
std::string compact(std::string_view raw) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (!in_string && isSpace(c)) continue;
    out.push_back(c);
    if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\' && in_string && i + 1 < raw.size()) {
      out.push_back(raw[++i]);
    }
  }
  return EscapeJSONForHTML(std::move(out));
}

// A JSON string literal for text, escaped as the policy's writer does.
std::string encodeString(std::string_view s) { return HTMLSafeJSONString(s); }

std::string encodeEntry(const FxEntry& e) {
  std::string out = "{\"installation_mode\":" + encodeString(e.installation_mode);
  if (!e.install_url.empty()) out += ",\"install_url\":" + encodeString(e.install_url);
  return out + "}";
}

// The members of a JSON object text as raw values; "null" gives none.
Result<std::map<std::string, std::string>> members(std::string_view text) {
  std::map<std::string, std::string> out;
  if (HasPrefix(text, "\xef\xbb\xbf")) text.remove_prefix(3);  // a byte-order mark
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
  if (parsed.is_null()) return out;
  if (!parsed.is_object()) {
    return Fail(Errorf("cannot decode {} into an object", parsed.type_name()));
  }
  std::size_t i = skipSpace(text, 0) + 1;  // past "{"
  while (true) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t key_end = scanString(text, i);
    std::string key = Json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = skipSpace(text, key_end) + 1;  // past ":"
    i = skipSpace(text, i);
    std::size_t value_end = scanValue(text, i);
    out[std::move(key)] = compact(text.substr(i, value_end - i));  // a later repeat wins
    i = value_end;
  }
  return out;
}

}  // namespace

Result<std::string> mergeFirefoxSettings(std::string_view current,
                                         const std::vector<Wanted>& wanted,
                                         std::string_view before) {
  std::map<std::string, std::string> obj;
  if (!current.empty()) {
    auto got = members(current);
    if (!got) {
      return Fail(Wrapf(got.error(),
                        "the existing Firefox ExtensionSettings policy is not valid JSON, so "
                        "it cannot be edited without losing it"));
    }
    obj = std::move(*got);
  }
  std::map<std::string, std::string> own;
  if (!before.empty()) {
    if (auto got = members(before)) own = std::move(*got);
  }
  for (const Extension& e : Catalogue()) {
    if (e.Firefox.empty()) continue;
    obj.erase(e.Firefox);
    if (auto it = own.find(e.Firefox); it != own.end()) obj[e.Firefox] = it->second;
  }
  for (const Wanted& w : wanted) {
    if (w.Extension.Firefox.empty() || w.InstallURL.empty()) continue;
    obj[w.Extension.Firefox] = encodeEntry({"force_installed", w.InstallURL});
  }
  if (obj.empty()) return std::string();
  std::string out = "{";
  for (const auto& [key, value] : obj) {
    if (out.size() > 1) out.push_back(',');
    out += encodeString(key) + ":" + value;
  }
  return out + "}";
}

bool firefoxSettingsHas(std::string_view settings, std::string_view firefox_id) {
  if (settings.empty() || firefox_id.empty()) return false;
  Json parsed;
  try {
    parsed = Json::parse(settings);
  } catch (const Json::exception&) {
    return false;
  }
  if (!parsed.is_object()) return false;
  auto member = parsed.find(std::string(firefox_id));
  if (member == parsed.end() || !member->is_object()) return false;
  auto url = member->find("install_url");
  if (url != member->end() && !url->is_null() && !url->is_string()) return false;
  auto mode = member->find("installation_mode");
  return mode != member->end() && mode->is_string() &&
         mode->get<std::string>() == "force_installed";
}

}  // namespace brisel::extrules
