// The parsed forms of network rules: domain lists, address patterns and the
// rule record with its options, with the pure functions that read and match
// them. Texts are views into the engine's arena, which outlives every rule.
// Thread safety: parsed values are immutable and safe to share.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "internal/adfilter/adfilter.h"

namespace brisel::adfilter {

// Keeps every text of the rules in large blocks, so a rule costs a view and
// not an allocation of its own.
class Arena {
 public:
  std::string_view Copy(std::string_view s);
  std::string_view Lower(std::string_view s);  // a view of s itself when it has no capitals
  size_t Bytes() const { return blocks_.size() * kBlock; }

 private:
  static constexpr size_t kBlock = 1 << 20;
  char* Alloc(size_t n);
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> big_;
  size_t used_ = kBlock;
};

inline char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// What every string_view search returns for "not found"; the parsers test it often.
inline constexpr size_t npos = std::string_view::npos;
// A letter, digit, '-' or '_': what an option's or a selector step's name is made of.
inline bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool HasUpper(std::string_view s);
std::string_view Trim(std::string_view s);

// Which pages (or hosts) a rule concerns: the longest matching entry wins,
// and an exclusion that ties with the best inclusion refuses.
struct DomainList {
  std::vector<std::string_view> include;
  std::vector<std::string_view> exclude;
  bool empty() const { return include.empty() && exclude.empty(); }
  bool applies(std::string_view host) const;
};

bool parseDomains(std::string_view text, char sep, Arena& arena, DomainList* out);
bool validDomain(std::string_view entry);
int longestMatch(const std::vector<std::string_view>& entries, std::string_view host);
int domainMatch(std::string_view entry, std::string_view host);
int entityMatch(std::string_view name, std::string_view host);
// The host, then each of its parent domains ("a.b.c", "b.c", "c").
template <class F>
void forSuffixes(std::string_view host, F&& f) {
  f(host);
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '.') f(host.substr(i + 1));
  }
}
std::vector<std::string_view> suffixes(std::string_view host);

// An address pattern: literal segments between '*' wildcards, kept as one
// text (body) and cut on the fly, or a regular expression.
struct Pattern {
  std::string_view body;  // segments joined by '*', no '*' at either end
  const RE2* re = nullptr;
  uint8_t start = 0;  // 0 floating, 1 start of address, 2 start of a host label
  bool end = false;
  bool floatFirst = false;

  bool match(std::string_view addr, size_t hs, size_t he) const;
  std::string_view hostKey() const;
  std::vector<std::string_view> segs() const;
  std::vector<std::string> runs() const;
};

bool parsePattern(std::string_view text, bool matchCase, Arena& arena,
                  std::deque<std::unique_ptr<RE2>>& regexes, Pattern* out);
bool isSeparator(char c);

// Options that few rules carry, kept aside to keep the rule small.
struct RuleExtra {
  std::vector<std::string_view> denyAllow;
  std::vector<std::string_view> methods;
  std::vector<std::string_view> notMethods;
};

inline constexpr RequestType kAllTypes = 8191;
inline constexpr RequestType kDefaultTypes = 4094;
inline constexpr uint8_t PageDocument = 1, PageElemHide = 2, PageGenericHide = 4,
                         PageSpecificHide = 8, PageGenericBlock = 16;

struct NetRule {
  std::string_view text;
  Pattern pat;
  const DomainList* domains = nullptr;  // null: no domain option
  const RuleExtra* extra = nullptr;
  RequestType types = 0;
  int32_t listID = 0;
  uint8_t party = 0;
  uint8_t page = 0;
  bool exception = false;
  bool important = false;
  bool matchCase = false;
  bool generic = true;

  bool appliesTo(const Request& req, std::string_view host) const;
};

// What the parser keeps besides the rule: where its side records live.
struct ParseStore {
  Arena& arena;
  std::deque<DomainList>& domains;
  std::deque<RuleExtra>& extras;
  std::deque<std::unique_ptr<RE2>>& regexes;
};

struct ParsedNet {
  NetRule rule;
  bool badfilter = false;
  std::string key;
};

// line must already live in the arena (the rule keeps views into it).
bool parseNetwork(std::string_view line, int listID, ParseStore& store, ParsedNet* out);
void splitOptions(std::string_view text, std::string_view* pattern, std::vector<std::string_view>* opts);
bool typeOption(std::string_view name, RequestType* bits);
std::string badfilterKey(bool exception, std::string_view pattern, std::vector<std::string_view> opts);

}  // namespace brisel::adfilter
