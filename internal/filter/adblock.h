// The adblock rule tier: the part of the adblock rule language that means
// something for a DNS decision (hosts, domain suffixes, wildcard and RE2
// patterns, exceptions, important, denyallow, badfilter), read line by line;
// the rest is dropped without complaint. A built tier tells which rule
// decides a host name. The protected domains, which no list blocks, are here.
// Thread safety: a builder is confined to one thread; a built AdblockTier is
// immutable and safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "internal/base/hashing.h"

namespace re2 {
class RE2;
}

namespace brisel::filter {

class RegexIndex;

// One accepted network rule.
struct AdRule {
  std::string text;    // the whole trimmed line, reported as the deciding rule
  int64_t listID = 0;  // list number of the bundle the line came from
  bool allow = false;  // began with "@@"
  bool important = false;
  std::vector<std::string> denyAllow;  // names the rule does not apply to
  std::shared_ptr<const re2::RE2> re;  // absent for exact-name and suffix rules
  bool url = false;                    // matched against "http://" + name
  std::string literal;                 // longest plain run of the pattern: a fast pre-test
  std::vector<std::string> runs;       // plain runs of 4+ bytes, only while indexing

  // False when name equals a denyallow name or lies under one.
  bool appliesTo(std::string_view name) const;
};

// One line waiting in a builder.
struct AdEntry {
  AdRule rule;
  std::string key;     // badfilter key; empty for exact-name entries
  std::string suffix;  // the domain of a suffix rule
  std::string exact;   // the host of an exact-name entry
};

// What the scope function says of a list: its group class, and whether its
// allows are scoped (cancel only blocks of their own class).
struct Scope {
  int cls = 0;
  bool scoped = false;
};
using ScopeFunc = std::function<Scope(int64_t list)>;

// Group classes whose blocks a scoped allow cancelled.
using GroupSet = boost::container::small_vector<int, 4>;

// The decision of a tier for one name.
struct AdMatch {
  const AdRule* rule = nullptr;  // the deciding rule, or null
  // Present when a scoped allow took part: the classes it cancelled.
  std::optional<GroupSet> allowed;
};

class AdblockTier {
 public:
  // A run of the flat pattern index: the rules filed under one piece.
  struct Span {
    uint32_t off = 0;
    uint32_t len = 0;
  };
  // Where a rule's literal lies in the tier's block of literal text.
  struct Lit {
    uint32_t off = 0;
    uint32_t len = 0;
    uint64_t mask = 0;  // CharMask of the literal
  };

  // Number of rules in the tier (all six containers together).
  size_t count() const { return count_; }

  // The deciding rule for a normalised name under the scope function (null
  // scope: every allow decides at once), and the classes cancelled by scoped
  // allows. An empty tier answers nothing. Allocates nothing unless a scoped
  // allow matches.
  AdMatch matchScoped(std::string_view name, const ScopeFunc* scope) const;
  AdMatch matchScoped(const HostName& name, const ScopeFunc* scope) const;
  // The block rule that would decide the name were there no exceptions at
  // all (an important one first), or null: whether an exception that lets
  // the name through lifted a block. Allocates nothing.
  const AdRule* matchBlock(const HostName& name) const;

  // Where the pattern rule with this text is filed: "host:<piece>",
  // "url:<piece>", "host-scan" or "url-scan"; empty when no pattern rule has
  // this text. For tests of the index.
  std::string filedUnder(std::string_view text) const;

 private:
  friend class AdblockBuilder;
  // Both matches: with blocksOnly every exception is passed over.
  AdMatch match(const HostName& name, const ScopeFunc* scope, bool blocksOnly) const;
  // Builds the pattern index over the rules at these indexes.
  void indexPatterns(const std::vector<uint32_t>& toIndex);
  // Builds the prefilters of the scanned rules.
  void indexScans();
  using Bucket = std::vector<uint32_t>;  // indexes into rules_
  // One bit per hashed piece of a gram map: a window whose bit is clear has
  // no bucket, so most windows cost no hash-table probe.
  using Bloom = std::array<uint64_t, 1024>;
  static uint32_t bloomSlot(uint32_t gram) { return (gram * 0x9E3779B1u) >> 16; }
  static bool mayHave(const Bloom& b, uint32_t gram) {
    const uint32_t h = bloomSlot(gram);
    return (b[h >> 6] >> (h & 63)) & 1;
  }
  // Rules in the order they are filed; containers refer to them by index.
  std::vector<AdRule> rules_;
  TextMap<Bucket> suffix_;
  TextMap<Bucket> exact_;
  // The pattern indexes are laid out flat, and each rule's literal is kept
  // in one block of text, so that trying a candidate touches little memory.
  boost::unordered_flat_map<uint32_t, Span> hostGrams_;
  boost::unordered_flat_map<uint32_t, Span> urlGrams_;
  std::vector<uint32_t> filed_;
  std::vector<Lit> lits_;  // by rule index
  std::string litText_;
  Bloom hostBloom_{};
  Bloom urlBloom_{};
  Bucket hostScan_;
  Bucket urlScan_;
  // Prefilters over the expressions of the scanned rules (by position in
  // the scan bucket); null when built to scan one by one.
  std::shared_ptr<const RegexIndex> hostScanIndex_;
  std::shared_ptr<const RegexIndex> urlScanIndex_;
  size_t count_ = 0;
};

// How a tier tries the rules no piece of text files: through a prefilter
// of their expressions, or one by one (the reference the prefilter is
// tested against; it decides the same).
enum class ScanMode { Prefiltered, OneByOne };

// Collects lines of one or more lists, then builds a tier once.
class AdblockBuilder {
 public:
  // Classifies one line of list `list` and keeps it; unusable lines are
  // dropped.
  void add(std::string_view line, int64_t list);
  // Builds the tier; the builder is left empty.
  std::shared_ptr<const AdblockTier> build(ScanMode mode = ScanMode::Prefiltered);

 private:
  std::vector<AdEntry> entries_;
  TextSet badfilter_;
};

// The protected-domain rule for name (or one of its parents), in the form
// "@@||<domain>^ (kept reachable: <reason>)"; nothing when none covers it.
std::optional<std::string> protectedRule(std::string_view name);
std::optional<std::string> protectedRule(const HostName& name);
// True when protectedRule would answer; allocates nothing.
bool isProtected(std::string_view name);

// Helpers of add, exposed for their tests.
bool ignorable(std::string_view line);
bool isCosmeticRule(std::string_view line);
bool isBareHostname(std::string_view s);

// A parsed adblock line: the rule, whether it is a badfilter rule, its
// badfilter key and its suffix domain (empty when it is a pattern rule).
struct ParsedRule {
  AdRule rule;
  bool badfilter = false;
  std::string key;
  std::string suffix;
};
std::optional<ParsedRule> parseAdblock(std::string_view line);
// The domain of a plain suffix pattern ("||d^" or "||d^|"), or nothing.
std::optional<std::string> suffixDomain(std::string_view pattern);

}  // namespace brisel::filter
