#include "internal/filter/user_rules.h"

#include <algorithm>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/filter/literal.h"
#include "internal/filter/regex_index.h"

namespace brisel::filter {

namespace {

// Sample patterns quoted in the messages, on a reserved documentation domain.
constexpr std::string_view kSamplePattern = "*://*.example.com/*";
constexpr std::string_view kSampleRegex = "/example\\.(com|org)/";
constexpr std::string_view kSampleAnchored = "/^(.*\\.)?example\\.com$/";

// Names no real site uses, under the reserved top-level domains: an
// expression that matches both matches every name.
constexpr std::string_view kProbeInvalid = "qxzvbnwplkjt.invalid";
constexpr std::string_view kProbeTest = "zpqvmxwkrtyh.test";

// The length of the UTF-8 sequence s[i] begins (its lead byte and as many
// continuation bytes as that promises); 0 when s[i] begins none.
size_t utf8Sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < 0x80 || d > 0xbf) return 0;
  }
  return n;
}

// A line break or other control character (C0, DEL, or C1 in its UTF-8
// form or as a lone byte of its 8-bit form, which a terminal may take for
// the start of an escape sequence): no host name has one, and printed back
// it would break the line or reach the terminal as an escape sequence. A
// tab is refused as a blank is, by the host name's own check.
bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    if (c < 0x80) continue;
    if (const size_t n = utf8Sequence(s, i); n > 0) {
      if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
      i += n - 1;
      continue;
    }
    if (c <= 0x9f) return true;
  }
  return false;
}

RE2::Options QuietOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// The checks every normalised host name of a rule must pass.
Status CheckHost(std::string_view host) {
  if (host.empty()) return Fail(Error("no hostname in the rule"));
  if (host.find_first_of(" \t") != std::string_view::npos) {
    return Fail(Error("a hostname cannot contain spaces"));
  }
  if (host.find('*') != std::string_view::npos) {
    return Fail(Errorf("a * is only allowed as the leading *. of a match pattern, for example {}",
                       kSamplePattern));
  }
  if (host.find('/') != std::string_view::npos) {
    return Fail(
        Error("a path cannot be matched: DNS resolves a hostname and never sees the rest of a URL. "
              "Use the domain on its own"));
  }
  return Ok();
}

std::string SingleLabelNote(std::string_view host) {
  if (host.find('.') != std::string_view::npos) return "";
  return fmt::format(
      "{} is a single label rather than a domain, so it matches only a bare {} and nothing "
      "under it",
      Quote(host), host);
}

Result<Rule> ParseRegex(std::string_view line) {
  const size_t last = line.rfind('/');
  if (last == 0) {
    return Fail(Errorf("a regular expression has to be closed with a second /, for example {}",
                       kSampleRegex));
  }
  if (last == 1) return Fail(Error("the regular expression is empty"));
  bool ignoreCase = false;
  for (char c : line.substr(last + 1)) {
    if (c != 'i') {
      return Fail(Errorf("unknown flag {} after the closing /; only i (ignore case) is supported",
                         Quote(std::string_view(&c, 1))));
    }
    ignoreCase = true;
  }
  std::string expr(line.substr(1, last - 1));
  if (ignoreCase) expr = "(?i)" + expr;
  auto re = std::make_shared<RE2>(expr, QuietOptions());
  if (!re->ok()) {
    return Fail(Error::Wrap("the regular expression does not compile", Error(re->error())));
  }
  if (RE2::PartialMatch(kProbeInvalid, *re) && RE2::PartialMatch(kProbeTest, *re)) {
    return Fail(Errorf(
        "this expression matches every hostname, which would block or allow the whole internet. "
        "Anchor it to the names you mean, for example {}",
        kSampleAnchored));
  }
  Rule r;
  r.Kind = KindRegex;
  r.Text = std::string(line);
  r.Re = std::move(re);
  return r;
}

Result<Rule> ParseMatchPattern(std::string_view line) {
  const size_t sep = line.find("://");
  const std::string_view scheme = line.substr(0, sep);
  const std::string_view rest = line.substr(sep + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return Fail(Errorf("a match pattern needs a path, even if it is just /*, for example {}",
                       kSamplePattern));
  }
  const std::string_view hostPart = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash + 1);
  if (!path.empty() && path != "*") {
    return Fail(Errorf(
        "the path /{} cannot be matched: DNS resolves a hostname and never sees the rest of a "
        "URL. Drop it to /* to cover the whole site, or leave this rule to a browser extension",
        path));
  }
  if (hostPart.empty() || hostPart == "*") {
    return Fail(Error("a host of * would match every site on the internet; name a domain"));
  }
  Rule r;
  r.Kind = KindHost;
  std::string_view name = hostPart;
  if (HasPrefix(name, "*.")) {
    r.Kind = KindSuffix;
    name.remove_prefix(2);
  }
  r.Host = normalizeHost(name);
  if (auto st = CheckHost(r.Host); !st) return Fail(st.error());
  r.Note = SingleLabelNote(r.Host);
  const std::string lowScheme = ToLower(scheme);
  if (!lowScheme.empty() && lowScheme != "*") {
    std::string schemeNote = fmt::format(
        "the {}:// part is ignored \u2014 this covers every protocol, because DNS blocks a name "
        "rather than a connection",
        lowScheme);
    r.Note = r.Note.empty() ? schemeNote : r.Note + "; " + schemeNote;
  }
  r.Text = std::string(line);
  return r;
}

Result<Rule> ParseDomain(std::string_view line) {
  std::string_view name = line;
  if (HasPrefix(name, "*.")) name.remove_prefix(2);
  Rule r;
  r.Kind = KindSuffix;
  r.Host = normalizeHost(name);
  if (auto st = CheckHost(r.Host); !st) return Fail(st.error());
  r.Note = SingleLabelNote(r.Host);
  r.Text = std::string(line);
  return r;
}

}  // namespace

std::string normalizeHost(std::string_view s) {
  s = TrimSpace(s);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return ToLower(s);
}

Result<Rule> ParseRule(std::string_view line) {
  line = TrimSpace(line);
  if (line.empty()) return Fail(Error("the rule is empty"));
  if (HasControl(line)) return Fail(Error("a rule cannot contain line breaks or other control characters"));
  if (line.size() > kMaxRuleBytes) {
    return Fail(Errorf("the rule is {} characters, longer than the {} allowed", line.size(),
                       kMaxRuleBytes));
  }
  if (HasPrefix(ToLower(line.substr(0, 6)), "title/")) return Fail(Error(ErrTitleRule));
  if (HasPrefix(line, "/")) return ParseRegex(line);
  if (line.find("://") != std::string_view::npos) return ParseMatchPattern(line);
  return ParseDomain(line);
}

ParsedRules ParseRules(const std::vector<std::string>& lines) {
  ParsedRules out;
  for (const std::string& line : lines) {
    if (TrimSpace(line).empty()) continue;
    auto r = ParseRule(line);
    if (r) {
      out.rules.push_back(std::move(*r));
    } else {
      out.problems.push_back(RuleProblem{line, r.error()});
    }
  }
  return out;
}

bool Rule::Matches(std::string_view name) const {
  if (Kind == KindHost) return name == Host;
  if (Kind == KindSuffix) {
    if (name == Host) return true;
    return name.size() > Host.size() && HasSuffix(name, Host) &&
           name[name.size() - Host.size() - 1] == '.';
  }
  if (Kind == KindRegex) return Re != nullptr && RE2::PartialMatch(name, *Re);
  return false;
}

std::string Rule::Describe() const {
  if (Kind == KindHost) return Host + " exactly, not its subdomains";
  if (Kind == KindSuffix) return Host + " and everything under it";
  if (Kind == KindRegex) return "any hostname matching " + (Re ? Re->pattern() : std::string());
  return Text;
}

std::string RuleProblem::Message() const { return fmt::format("{}: {}", Quote(Text), Err); }

namespace {

enum class SideHit { None, Host, Suffix, Regex };

struct SideResult {
  SideHit how = SideHit::None;
  std::string_view suffix;  // the suffix found (a view into name)
  const Rule* regex = nullptr;
};

// The first expression of the side, in list order, that finds a match.
const Rule* FirstRegex(const UserSide& side, const HostName& host) {
  const std::string_view name = host.text();
  auto matches = [&](size_t i) {
    const std::string& lit = side.literals[i];
    if (!lit.empty() && (!MayContain(host.mask(), side.literalMasks[i]) ||
                         name.find(lit) == std::string_view::npos)) {
      return false;
    }
    return RE2::PartialMatch(name, *side.regexes[i].Re);
  };
  const Rule* found = nullptr;
  if (side.index != nullptr) {
    side.index->forEach(name, [&](uint32_t i) {
      if (matches(i)) found = &side.regexes[i];
      return found != nullptr;
    });
    return found;
  }
  for (size_t i = 0; i < side.regexes.size(); ++i) {
    if (matches(i)) return &side.regexes[i];
  }
  return nullptr;
}

SideResult MatchSide(const UserSide& side, const HostName& name) {
  if (!side.hosts.empty() && side.hosts.contains(name.whole())) return {SideHit::Host, {}, nullptr};
  if (!side.suffixes.empty()) {
    for (const Hashed& s : name.suffixes()) {
      if (side.suffixes.contains(s)) return {SideHit::Suffix, s.text, nullptr};
    }
  }
  if (const Rule* r = FirstRegex(side, name)) return {SideHit::Regex, {}, r};
  return {};
}

std::string RuleText(const SideResult& r, std::string_view name, bool allow) {
  const std::string_view at = allow ? "@@" : "";
  switch (r.how) {
    case SideHit::Host:
      return fmt::format("{}|{}^", at, name);
    case SideHit::Suffix:
      return fmt::format("{}||{}^", at, r.suffix);
    case SideHit::Regex:
      return fmt::format("{}{}", at, r.regex->Text);
    case SideHit::None:
      break;
  }
  return "";
}

}  // namespace

UserMatch UserTier::match(std::string_view name) const { return match(HostName(name)); }

UserMatch UserTier::match(const HostName& name) const {
  if (SideResult r = MatchSide(allow, name); r.how != SideHit::None) {
    return UserMatch{RuleText(r, name.text(), true), kUserAllowList, decision::ActionAllow};
  }
  if (SideResult r = MatchSide(block, name); r.how != SideHit::None) {
    return UserMatch{RuleText(r, name.text(), false), kUserBlockList, decision::ActionBlock};
  }
  return UserMatch{};
}

UserMatch UserTier::matchBlock(const HostName& name) const {
  if (SideResult r = MatchSide(block, name); r.how != SideHit::None) {
    return UserMatch{RuleText(r, name.text(), false), kUserBlockList, decision::ActionBlock};
  }
  return UserMatch{};
}

UserSide newUserSide(const std::vector<std::string>& lines) {
  UserSide side;
  for (Rule& r : ParseRules(lines).rules) {
    if (r.Kind == KindHost) {
      side.hosts.insert(r.Host);
    } else if (r.Kind == KindSuffix) {
      side.suffixes.insert(r.Host);
    } else {
      side.regexes.push_back(std::move(r));
    }
  }
  for (const Rule& r : side.regexes) {
    std::string_view expr = r.Re->pattern();
    const bool fold = HasPrefix(expr, "(?i)");
    if (fold) expr.remove_prefix(4);
    side.literals.push_back(requiredLiteral(expr, fold));
    side.literalMasks.push_back(CharMask(side.literals.back()));
  }
  std::vector<const re2::RE2*> exprs;
  for (const Rule& r : side.regexes) exprs.push_back(r.Re.get());
  side.index = std::make_shared<const RegexIndex>(exprs);
  return side;
}

UserTier newUserTier(const std::vector<std::string>& block, const std::vector<std::string>& allow) {
  return UserTier{newUserSide(block), newUserSide(allow)};
}

}  // namespace brisel::filter
