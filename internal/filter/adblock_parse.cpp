// Reading adblock lines: which lines are ignored, hosts-file lines, adblock
// network rules with the modifiers a DNS filter can honour, badfilter keys
// and the translation of a pattern into an RE2 expression.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/filter/adblock.h"
#include "internal/filter/literal.h"

namespace brisel::filter {
namespace {

constexpr std::array<std::string_view, 5> kCosmeticMarkers = {"##", "#@", "#$", "#%", "#?"};

// Request types whose negation may stand as a modifier: the rule then
// applies to every request for the name.
constexpr std::array<std::string_view, 16> kNegatableTypes = {
    "script",         "image", "stylesheet",  "css",   "object", "object-subrequest",
    "xmlhttprequest", "xhr",   "subdocument", "frame", "ping",   "websocket",
    "webrtc",         "media", "font",        "other"};

// The separator class of "^": anything but a name or URL character, or the
// end of the text.
constexpr std::string_view kSeparator = "(?:[^ a-z0-9.%_\\-]|$)";
constexpr std::string_view kDomainStart = "^(?:[a-z0-9_.\\-]+\\.)?";

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool IsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The exact names of a hosts-file line; nothing when the line is not in
// hosts-file form, an empty list when it is but names nothing usable.
std::optional<std::vector<std::string>> hostsLine(std::string_view line) {
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> fields = Fields(line);
  if (fields.size() == 1 && isBareHostname(fields[0])) {
    return std::vector<std::string>{ToLower(fields[0])};
  }
  if (fields.size() < 2 || !IsIP(fields[0])) return std::nullopt;
  std::vector<std::string> names;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string f = ToLower(fields[i]);
    if (!f.empty() && f.back() == '.') f.pop_back();
    if (f.find('.') == std::string::npos) continue;
    if (!std::all_of(f.begin(), f.end(), IsHostChar)) continue;
    names.push_back(std::move(f));
  }
  return names;
}

struct PatternSplit {
  std::string_view pattern;
  std::string_view modifiers;
};

PatternSplit splitModifiers(std::string_view rest) {
  if (HasPrefix(rest, "/")) {
    if (rest.size() >= 2 && HasSuffix(rest, "/")) return {rest, {}};
    const size_t at = rest.rfind("/$");
    if (at != std::string_view::npos && at > 0) {
      return {rest.substr(0, at + 1), rest.substr(at + 2)};
    }
  }
  const size_t dollar = rest.rfind('$');
  if (dollar == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, dollar), rest.substr(dollar + 1)};
}

struct Modifiers {
  bool important = false;
  bool badfilter = false;
  std::vector<std::string> denyAllow;
  std::vector<std::string> items;  // every trimmed item, for the badfilter key
};

bool readDenyAllow(std::string_view value, std::vector<std::string>& out) {
  for (const std::string& part : Split(value, "|")) {
    std::string_view name = TrimSpace(part);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.find_first_of("~*/^") != std::string_view::npos) return false;
    out.emplace_back(name);
  }
  return true;
}

// Reads the text after "$"; nothing when a modifier limits the rule to
// some requests, pages or parties (or is unknown).
std::optional<Modifiers> readModifiers(std::string_view text) {
  Modifiers m;
  if (text.empty()) return m;
  for (const std::string& raw : Split(text, ",")) {
    const std::string_view item = TrimSpace(raw);
    if (item.empty()) return std::nullopt;
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const bool hasValue = eq != std::string_view::npos;
    if (!hasValue && name == "important") {
      m.important = true;
    } else if (!hasValue && name == "badfilter") {
      m.badfilter = true;
    } else if (hasValue && name == "denyallow") {
      if (!readDenyAllow(ToLower(item.substr(eq + 1)), m.denyAllow)) return std::nullopt;
    } else if (!hasValue && HasPrefix(name, "~") &&
               std::find(kNegatableTypes.begin(), kNegatableTypes.end(), name.substr(1)) !=
                   kNegatableTypes.end()) {
      // Tolerated: without the type the rule covers every request.
    } else {
      return std::nullopt;
    }
    m.items.emplace_back(item);
  }
  return m;
}

std::string badfilterKey(bool allow, std::string_view pattern, std::vector<std::string> items) {
  std::erase(items, std::string("badfilter"));
  std::sort(items.begin(), items.end());
  return fmt::format("{}{}${}", allow ? "@@" : "", pattern, JoinStrings(items, ","));
}

void AppendEscaped(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
      u >= 0x80) {
    out += c;
  } else if (c == '\0') {
    out += "\\x00";
  } else {
    out += '\\';
    out += c;
  }
}

std::shared_ptr<const re2::RE2> Compile(const std::string& expr) {
  RE2::Options o;
  o.set_log_errors(false);
  auto re = std::make_shared<const RE2>(expr, o);
  if (!re->ok()) return nullptr;
  return re;
}

// Turns a non-suffix pattern into an expression; false when it does not
// compile.
bool compilePattern(std::string_view p, AdRule& r) {
  if (p.size() >= 2 && HasPrefix(p, "/") && HasSuffix(p, "/")) {
    const std::string_view inner = p.substr(1, p.size() - 2);
    r.re = Compile("(?i)" + std::string(inner));
    // Not part of the rule's meaning: a text every match must contain, so
    // that a name without it skips the expression.
    r.literal = requiredLiteral(inner, true);
    return r.re != nullptr;
  }
  r.url = HasPrefix(p, "http://") || HasPrefix(p, "https://") || HasPrefix(p, "://") ||
          (p.size() >= 4 && HasPrefix(p, "/") && HasSuffix(p, "."));
  std::string expr = "(?i)";
  if (HasPrefix(p, "||")) {
    expr += kDomainStart;
    p.remove_prefix(2);
  } else if (HasPrefix(p, "|")) {
    expr += '^';
    p.remove_prefix(1);
  }
  bool anchorEnd = false;
  if (HasSuffix(p, "|")) {
    anchorEnd = true;
    p.remove_suffix(1);
  }
  std::string run;
  auto endRun = [&] {
    if (run.size() > r.literal.size()) r.literal = run;
    if (run.size() >= 4) r.runs.push_back(run);
    run.clear();
  };
  for (char c : p) {
    if (c == '*') {
      expr += ".*";
      endRun();
    } else if (c == '^') {
      expr += kSeparator;
      endRun();
    } else {
      AppendEscaped(expr, c);
      run += c;
    }
  }
  endRun();
  if (anchorEnd) expr += '$';
  r.re = Compile(expr);
  return r.re != nullptr;
}

}  // namespace

bool isCosmeticRule(std::string_view line) {
  for (std::string_view m : kCosmeticMarkers) {
    if (line.find(m) != std::string_view::npos) return true;
  }
  return false;
}

bool ignorable(std::string_view line) {
  line = TrimSpace(line);
  if (line.empty()) return true;
  if (line[0] == '!' || line[0] == '#' || line[0] == '[') return true;
  return isCosmeticRule(line);
}

bool isBareHostname(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  const std::vector<std::string> labels = Split(s, ".");
  for (const std::string& l : labels) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
    for (char c : l) {
      if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    }
  }
  const std::string& last = labels.back();
  return last.size() >= 2 && IsLetter(last.front()) && IsLetter(last.back());
}

std::optional<std::string> suffixDomain(std::string_view p) {
  if (!HasPrefix(p, "||")) return std::nullopt;
  std::string_view d = p.substr(2);
  if (HasSuffix(d, "^|")) {
    d.remove_suffix(2);
  } else if (HasSuffix(d, "^")) {
    d.remove_suffix(1);
  } else {
    return std::nullopt;
  }
  if (d.empty() || d.front() == '.' || d.back() == '.' || d.find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  if (!std::all_of(d.begin(), d.end(), IsHostChar)) return std::nullopt;
  return std::string(d);
}

std::optional<ParsedRule> parseAdblock(std::string_view line) {
  line = TrimSpace(line);
  if (ignorable(line)) return std::nullopt;
  ParsedRule out;
  out.rule.text = std::string(line);
  std::string_view rest = line;
  if (HasPrefix(rest, "@@")) {
    out.rule.allow = true;
    rest.remove_prefix(2);
  }
  const auto [rawPattern, modText] = splitModifiers(rest);
  std::string pattern = ToLower(rawPattern);
  std::optional<Modifiers> mods = readModifiers(modText);
  if (!mods) return std::nullopt;
  if (HasSuffix(pattern, "/*")) pattern.replace(pattern.size() - 2, 2, "^");
  const bool acceptable = (pattern.size() >= 3 && pattern != "||*") || !mods->denyAllow.empty();
  if (!acceptable) return std::nullopt;
  out.rule.important = mods->important;
  out.rule.denyAllow = std::move(mods->denyAllow);
  out.key = badfilterKey(out.rule.allow, pattern, std::move(mods->items));
  out.badfilter = mods->badfilter;
  if (out.badfilter) return out;
  if (auto d = suffixDomain(pattern)) {
    out.suffix = std::move(*d);
    return out;
  }
  if (!compilePattern(pattern, out.rule)) return std::nullopt;
  return out;
}

void AdblockBuilder::add(std::string_view line, int64_t list) {
  line = TrimSpace(line);
  if (ignorable(line)) return;
  if (auto names = hostsLine(line)) {
    for (std::string& name : *names) {
      AdEntry e;
      e.rule.text = std::string(line);
      e.rule.listID = list;
      e.exact = std::move(name);
      entries_.push_back(std::move(e));
    }
    return;
  }
  std::optional<ParsedRule> p = parseAdblock(line);
  if (!p) return;
  if (p->badfilter) {
    badfilter_.insert(std::move(p->key));
    return;
  }
  AdEntry e;
  e.rule = std::move(p->rule);
  e.rule.listID = list;
  e.key = std::move(p->key);
  e.suffix = std::move(p->suffix);
  entries_.push_back(std::move(e));
}

}  // namespace brisel::filter
