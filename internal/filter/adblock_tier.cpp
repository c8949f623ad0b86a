// Building the adblock tier (badfilter, de-duplication, the n-gram index)
// and matching a name against it.
#include <algorithm>
#include <map>
#include <cstring>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/filter/adblock.h"

namespace brisel::filter {
size_t g_windows, g_hits, g_cands, g_lit, g_re;
std::map<std::string,size_t> g_top;
namespace {

uint32_t Gram(const char* p) {
  uint32_t g;
  std::memcpy(&g, p, 4);
  return g;
}

// The distinct 4-byte pieces of a rule's runs, in order of first appearance.
std::vector<uint32_t> Pieces(const adRule& r) {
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

bool adRule::appliesTo(std::string_view name) const {
  for (const std::string& d : denyAllow) {
    if (name == d) return false;
    if (name.size() > d.size() && HasSuffix(name, d) && name[name.size() - d.size() - 1] == '.') {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const adblockTier> adblockBuilder::build() {
  auto tier = std::make_shared<adblockTier>();
  TextSet seen;
  std::vector<uint32_t> toIndex;
  for (adEntry& e : entries_) {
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

  // File each pattern rule under its rarest piece, so that a name's windows
  // find short candidate lists.
  std::vector<std::vector<uint32_t>> pieces(toIndex.size());
  boost::unordered_flat_map<uint32_t, uint32_t> counts;
  for (size_t i = 0; i < toIndex.size(); ++i) {
    pieces[i] = Pieces(tier->rules_[toIndex[i]]);
    for (uint32_t g : pieces[i]) ++counts[g];
  }
  for (size_t i = 0; i < toIndex.size(); ++i) {
    adRule& r = tier->rules_[toIndex[i]];
    r.runs.clear();
    r.runs.shrink_to_fit();
    if (pieces[i].empty()) {
      (r.url ? tier->urlScan_ : tier->hostScan_).push_back(toIndex[i]);
      continue;
    }
    uint32_t best = pieces[i][0];
    for (uint32_t g : pieces[i]) {
      if (counts[g] < counts[best]) best = g;
    }
    (r.url ? tier->urlGrams_ : tier->hostGrams_)[best].push_back(toIndex[i]);
  }
  return tier;
}

namespace {

// The walk over the candidates of one name.
class Walk {
 public:
  Walk(const std::vector<adRule>& rules, const ScopeFunc* scope) : rules_(rules), scope_(scope) {}

  // Examines one candidate; true when an unscoped allow decided.
  bool Consider(const adRule& r, std::string_view name) {
    if (!r.appliesTo(name)) return false;
    if (!r.allow) {
      blocks_.push_back(&r);
      return false;
    }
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

  // Examines pattern rules against text (the name or its URL form).
  bool Patterns(const std::vector<uint32_t>& bucket, std::string_view text,
                std::string_view name) {
    for (uint32_t i : bucket) {
      const adRule& r = rules_[i];
      g_cands++;
      if (!r.literal.empty() && text.find(r.literal) == std::string_view::npos) continue;
      g_lit++; g_top[r.text]++;
      if (!RE2::PartialMatch(text, *r.re)) continue;
      g_re++;
      if (Consider(r, name)) return true;
    }
    return false;
  }

  adMatch Finish() const {
    if (decided_ != nullptr) return adMatch{decided_, std::nullopt};
    const adRule* first = nullptr;
    const adRule* important = nullptr;
    for (const adRule* b : blocks_) {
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
    const adRule* pick = important ? important : first;
    if (pick == nullptr) pick = scopedAllow_;
    return adMatch{pick, allowed_};
  }

 private:
  const std::vector<adRule>& rules_;
  const ScopeFunc* scope_;
  boost::container::small_vector<const adRule*, 8> blocks_;
  std::optional<GroupSet> allowed_;
  const adRule* scopedAllow_ = nullptr;
  const adRule* decided_ = nullptr;
};

}  // namespace

adMatch adblockTier::matchScoped(std::string_view name, const ScopeFunc* scope) const {
  if (count_ == 0) return {};
  Walk w(rules_, scope);
  if (auto it = exact_.find(name); it != exact_.end() && w.Keyed(it->second, name)) {
    return w.Finish();
  }
  if (!suffix_.empty()) {
    for (std::string_view s = name;;) {
      if (auto it = suffix_.find(s); it != suffix_.end() && w.Keyed(it->second, name)) {
        return w.Finish();
      }
      const size_t dot = s.find('.');
      if (dot == std::string_view::npos) break;
      s.remove_prefix(dot + 1);
    }
  }
  auto patterns = [&](const boost::unordered_flat_map<uint32_t, Bucket>& grams,
                      const Bucket& scan, std::string_view text) {
    if (!grams.empty()) {
      for (size_t i = 0; i + 4 <= text.size(); ++i) {
        g_windows++;
        auto it = grams.find(Gram(text.data() + i));
        if (it != grams.end()) g_hits++;
        if (it != grams.end() && w.Patterns(it->second, text, name)) return true;
      }
    }
    return w.Patterns(scan, text, name);
  };
  if (patterns(hostGrams_, hostScan_, name)) return w.Finish();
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
    if (patterns(urlGrams_, urlScan_, url)) return w.Finish();
  }
  return w.Finish();
}

std::string adblockTier::filedUnder(std::string_view text) const {
  auto has = [&](const Bucket& b) {
    return std::any_of(b.begin(), b.end(), [&](uint32_t i) { return rules_[i].text == text; });
  };
  auto piece = [](uint32_t g) { return std::string(reinterpret_cast<const char*>(&g), 4); };
  for (const auto& [g, b] : hostGrams_) {
    if (has(b)) return "host:" + piece(g);
  }
  for (const auto& [g, b] : urlGrams_) {
    if (has(b)) return "url:" + piece(g);
  }
  if (has(hostScan_)) return "host-scan";
  if (has(urlScan_)) return "url-scan";
  return "";
}

std::string adblockTier::debugStats() const {
  size_t hg = 0, hmax = 0, ug = 0, umax = 0;
  for (auto& [g, b] : hostGrams_) { hg += b.size(); hmax = std::max(hmax, b.size()); }
  for (auto& [g, b] : urlGrams_) { ug += b.size(); umax = std::max(umax, b.size()); }
  return "rules=" + std::to_string(rules_.size()) + " exact=" + std::to_string(exact_.size()) +
         " suffix=" + std::to_string(suffix_.size()) + " hostGrams=" + std::to_string(hostGrams_.size()) +
         "/" + std::to_string(hg) + " max=" + std::to_string(hmax) + " urlGrams=" + std::to_string(urlGrams_.size()) +
         "/" + std::to_string(ug) + " max=" + std::to_string(umax) + " hostScan=" + std::to_string(hostScan_.size()) +
         " urlScan=" + std::to_string(urlScan_.size());
}

}  // namespace brisel::filter
