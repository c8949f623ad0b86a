// Building the adblock tier (badfilter, de-duplication, the n-gram index)
// and matching a name against it.
#include <algorithm>
#include <cstring>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/filter/adblock.h"
#include "internal/filter/regex_index.h"

namespace brisel::filter {
namespace {

uint32_t Gram(const char* p) {
  uint32_t g;
  std::memcpy(&g, p, 4);
  return g;
}

// The distinct 4-byte pieces of a rule's runs, in order of first appearance.
std::vector<uint32_t> Pieces(const AdRule& r) {
  std::vector<uint32_t> out;
  for (const std::string& run : r.runs) {
    for (size_t i = 0; i + 4 <= run.size(); ++i) {
      const uint32_t g = Gram(run.data() + i);
      if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
  }
  return out;
}

}  // namespace

bool AdRule::appliesTo(std::string_view name) const {
  for (const std::string& d : denyAllow) {
    if (name == d) return false;
    if (name.size() > d.size() && HasSuffix(name, d) && name[name.size() - d.size() - 1] == '.') {
      return false;
    }
  }
  return true;
}

// Files each pattern rule under its rarest piece, so that a name's windows
// find short candidate lists.
void AdblockTier::indexPatterns(const std::vector<uint32_t>& toIndex) {
  std::vector<std::vector<uint32_t>> pieces(toIndex.size());
  boost::unordered_flat_map<uint32_t, uint32_t> counts;
  for (size_t i = 0; i < toIndex.size(); ++i) {
    pieces[i] = Pieces(rules_[toIndex[i]]);
    for (uint32_t g : pieces[i]) ++counts[g];
  }
  boost::unordered_flat_map<uint32_t, std::vector<uint32_t>> host, url;
  for (size_t i = 0; i < toIndex.size(); ++i) {
    AdRule& r = rules_[toIndex[i]];
    r.runs.clear();
    r.runs.shrink_to_fit();
    if (pieces[i].empty()) {
      (r.url ? urlScan_ : hostScan_).push_back(toIndex[i]);
      continue;
    }
    uint32_t best = pieces[i][0];
    for (uint32_t g : pieces[i]) {
      if (counts[g] < counts[best]) best = g;
    }
    (r.url ? url : host)[best].push_back(toIndex[i]);
    const uint32_t h = bloomSlot(best);
    (r.url ? urlBloom_ : hostBloom_)[h >> 6] |= uint64_t{1} << (h & 63);
  }
  // The buckets go into one flat array; each rule's literal into one block.
  auto flatten = [&](boost::unordered_flat_map<uint32_t, std::vector<uint32_t>>& from,
                     boost::unordered_flat_map<uint32_t, Span>& to) {
    for (auto& [g, rules] : from) {
      to[g] = Span{static_cast<uint32_t>(filed_.size()), static_cast<uint32_t>(rules.size())};
      filed_.insert(filed_.end(), rules.begin(), rules.end());
    }
  };
  flatten(host, hostGrams_);
  flatten(url, urlGrams_);
  lits_.resize(rules_.size());
  for (size_t i = 0; i < rules_.size(); ++i) {
    const std::string& lit = rules_[i].literal;
    lits_[i] = Lit{static_cast<uint32_t>(litText_.size()), static_cast<uint32_t>(lit.size()),
                   CharMask(lit)};
    litText_ += lit;
  }
}

void AdblockTier::indexScans() {
  auto index = [&](const Bucket& scan) {
    std::vector<const re2::RE2*> exprs;
    exprs.reserve(scan.size());
    for (uint32_t i : scan) exprs.push_back(rules_[i].re.get());
    return std::make_shared<const RegexIndex>(exprs);
  };
  hostScanIndex_ = index(hostScan_);
  urlScanIndex_ = index(urlScan_);
}

std::shared_ptr<const AdblockTier> AdblockBuilder::build(ScanMode mode) {
  auto tier = std::make_shared<AdblockTier>();
  TextSet seen;
  std::vector<uint32_t> toIndex;
  for (AdEntry& e : entries_) {
    if (!e.key.empty() && badfilter_.contains(e.key)) continue;
    std::string dedup = e.rule.text;
    dedup += '\0';
    dedup += e.exact;
    if (!seen.insert(std::move(dedup)).second) continue;
    const auto idx = static_cast<uint32_t>(tier->rules_.size());
    if (!e.exact.empty()) {
      tier->exact_[e.exact].push_back(idx);
    } else if (!e.suffix.empty()) {
      tier->suffix_[e.suffix].push_back(idx);
    } else {
      toIndex.push_back(idx);
    }
    tier->rules_.push_back(std::move(e.rule));
  }
  tier->count_ = tier->rules_.size();
  entries_.clear();
  entries_.shrink_to_fit();
  badfilter_.clear();

  tier->indexPatterns(toIndex);
  if (mode == ScanMode::Prefiltered) tier->indexScans();
  return tier;
}

namespace {

// The walk over the candidates of one name.
class Walk {
 public:
  Walk(const std::vector<AdRule>& rules, const ScopeFunc* scope, bool blocksOnly)
      : rules_(rules), scope_(scope), blocksOnly_(blocksOnly) {}

  // Examines one candidate; true when an unscoped allow decided.
  bool Consider(const AdRule& r, std::string_view name) {
    if (!r.appliesTo(name)) return false;
    if (!r.allow) {
      blocks_.push_back(&r);
      return false;
    }
    if (blocksOnly_) return false;
    if (scope_ != nullptr && *scope_) {
      const Scope s = (*scope_)(r.listID);
      if (s.scoped) {
        if (!allowed_) allowed_.emplace();
        if (std::find(allowed_->begin(), allowed_->end(), s.cls) == allowed_->end()) {
          allowed_->push_back(s.cls);
        }
        if (scopedAllow_ == nullptr) scopedAllow_ = &r;
        return false;
      }
    }
    decided_ = &r;
    return true;
  }

  // Examines the rules of a bucket by key; true when decided.
  bool Keyed(const std::vector<uint32_t>& bucket, std::string_view name) {
    for (uint32_t i : bucket) {
      if (Consider(rules_[i], name)) return true;
    }
    return false;
  }

  // Examines pattern rule i against text, the name or its URL form: the
  // literal first, the expression only when it is there. True when decided.
  bool Pattern(uint32_t i, const AdblockTier::Lit* lits, std::string_view litText,
               std::string_view text, uint64_t mask, std::string_view name) {
    const AdblockTier::Lit lit = lits[i];
    if (lit.len > 0 && (!MayContain(mask, lit.mask) ||
                        text.find(litText.substr(lit.off, lit.len)) == std::string_view::npos)) {
      return false;
    }
    const AdRule& r = rules_[i];
    return RE2::PartialMatch(text, *r.re) && Consider(r, name);
  }

  // Examines pattern rules (indexes into the rules) in order.
  bool Patterns(const uint32_t* idx, size_t n, const AdblockTier::Lit* lits,
                std::string_view litText, std::string_view text, uint64_t mask,
                std::string_view name) {
    for (size_t k = 0; k < n; ++k) {
      if (Pattern(idx[k], lits, litText, text, mask, name)) return true;
    }
    return false;
  }

  AdMatch Finish() const {
    if (decided_ != nullptr) return AdMatch{decided_, std::nullopt};
    const AdRule* first = nullptr;
    const AdRule* important = nullptr;
    for (const AdRule* b : blocks_) {
      if (allowed_) {
        const int cls = (*scope_)(b->listID).cls;
        if (std::find(allowed_->begin(), allowed_->end(), cls) != allowed_->end()) continue;
      }
      if (first == nullptr) first = b;
      if (b->important) {
        important = b;
        break;
      }
    }
    const AdRule* pick = important ? important : first;
    if (pick == nullptr) pick = scopedAllow_;
    return AdMatch{pick, allowed_};
  }

 private:
  const std::vector<AdRule>& rules_;
  const ScopeFunc* scope_;
  const bool blocksOnly_;
  boost::container::small_vector<const AdRule*, 8> blocks_;
  std::optional<GroupSet> allowed_;
  const AdRule* scopedAllow_ = nullptr;
  const AdRule* decided_ = nullptr;
};

}  // namespace

AdMatch AdblockTier::matchScoped(std::string_view name, const ScopeFunc* scope) const {
  if (count_ == 0) return {};
  return matchScoped(HostName(name), scope);
}

AdMatch AdblockTier::matchScoped(const HostName& host, const ScopeFunc* scope) const {
  return match(host, scope, false);
}

const AdRule* AdblockTier::matchBlock(const HostName& host) const { return match(host, nullptr, true).rule; }

AdMatch AdblockTier::match(const HostName& host, const ScopeFunc* scope, bool blocksOnly) const {
  if (count_ == 0) return {};
  const std::string_view name = host.text();
  Walk w(rules_, scope, blocksOnly);
  if (!exact_.empty()) {
    if (auto it = exact_.find(host.whole()); it != exact_.end() && w.Keyed(it->second, name)) {
      return w.Finish();
    }
  }
  if (!suffix_.empty()) {
    for (const Hashed& s : host.suffixes()) {
      if (auto it = suffix_.find(s); it != suffix_.end() && w.Keyed(it->second, name)) {
        return w.Finish();
      }
    }
  }
  auto patterns = [&](const boost::unordered_flat_map<uint32_t, Span>& grams, const Bloom& bloom,
                      const Bucket& scan, const RegexIndex* index, std::string_view text,
                      uint64_t mask) {
    if (!grams.empty()) {
      for (size_t i = 0; i + 4 <= text.size(); ++i) {
        const uint32_t g = Gram(text.data() + i);
        if (!mayHave(bloom, g)) continue;
        auto it = grams.find(g);
        if (it != grams.end() && w.Patterns(filed_.data() + it->second.off, it->second.len,
                                            lits_.data(), litText_, text, mask, name)) {
          return true;
        }
      }
    }
    if (index == nullptr) {
      return w.Patterns(scan.data(), scan.size(), lits_.data(), litText_, text, mask, name);
    }
    // The prefilter passes over the rules that cannot match; the rest are
    // examined in their order, as above.
    return index->forEach(text, [&](uint32_t k) {
      return w.Pattern(scan[k], lits_.data(), litText_, text, mask, name);
    });
  };
  if (patterns(hostGrams_, hostBloom_, hostScan_, hostScanIndex_.get(), name, host.mask())) {
    return w.Finish();
  }
  if (!urlGrams_.empty() || !urlScan_.empty()) {
    // The URL form of a host name fits a stack buffer; longer text (not a
    // DNS name at all) takes the slow road.
    char buf[7 + 256];
    std::string heap;
    std::string_view url;
    if (name.size() <= 256) {
      std::memcpy(buf, "http://", 7);
      std::memcpy(buf + 7, name.data(), name.size());
      url = std::string_view(buf, 7 + name.size());
    } else {
      heap = "http://" + std::string(name);
      url = heap;
    }
    static const uint64_t kSchemeMask = CharMask("http://");
    if (patterns(urlGrams_, urlBloom_, urlScan_, urlScanIndex_.get(), url,
                 host.mask() | kSchemeMask)) {
      return w.Finish();
    }
  }
  return w.Finish();
}

std::string AdblockTier::filedUnder(std::string_view text) const {
  auto has = [&](const uint32_t* idx, size_t n) {
    return std::any_of(idx, idx + n, [&](uint32_t i) { return rules_[i].text == text; });
  };
  auto piece = [](uint32_t g) { return std::string(reinterpret_cast<const char*>(&g), 4); };
  for (const auto& [g, span] : hostGrams_) {
    if (has(filed_.data() + span.off, span.len)) return "host:" + piece(g);
  }
  for (const auto& [g, span] : urlGrams_) {
    if (has(filed_.data() + span.off, span.len)) return "url:" + piece(g);
  }
  if (has(hostScan_.data(), hostScan_.size())) return "host-scan";
  if (has(urlScan_.data(), urlScan_.size())) return "url-scan";
  return "";
}

}  // namespace brisel::filter
