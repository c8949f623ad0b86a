// A page's cosmetic assets: style sheets that hide the ad filter's
// selectors, the procedural-hiding script with its rules, and on YouTube
// the ad-skipping script; kept per site so a site's pages cost one build.
#include <fmt/format.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/webproxy/page.h"

namespace brisel::webproxy {
namespace {

const std::vector<std::string_view> kYouTubeSelectors = {
    "ytd-app #masthead-ad",
    "ytd-app ytd-ad-slot-renderer",
    "ytd-app ytd-in-feed-ad-layout-renderer",
    "ytd-app ytd-promoted-sparkles-web-renderer",
    "ytd-app ytd-promoted-video-renderer",
    "ytd-app ytd-display-ad-renderer",
    "ytd-app ytd-banner-promo-renderer",
    "ytd-app ytd-statement-banner-renderer",
    "ytd-app ytd-companion-slot-renderer",
    "ytd-app ytd-action-companion-ad-renderer",
    "ytd-app ytd-player-legacy-desktop-watch-ads-renderer",
    "ytd-app ytd-engagement-panel-section-list-renderer[target-id=\"engagement-panel-ads\"]",
    "ytd-app ytd-rich-item-renderer:has(ytd-ad-slot-renderer)",
    "ytd-app ytd-rich-section-renderer:has(ytd-statement-banner-renderer)",
    "ytd-app #player-ads",
    ".html5-video-player .ytp-ad-overlay-container",
    ".html5-video-player .ytp-ad-image-overlay",
    "ytm-app ytm-promoted-sparkles-web-renderer",
    "ytm-app ytm-companion-ad-renderer",
    "ytm-app ad-slot-renderer"};

std::string NonceAttr(std::string_view nonce) {
  return nonce.empty() ? std::string() : fmt::format(" nonce=\"{}\"", nonce);
}

}  // namespace

std::string hideCSS(const std::vector<std::string_view>& selectors) {
  std::string out;
  for (size_t i = 0; i < selectors.size(); i += 30) {
    for (size_t j = i; j < std::min(selectors.size(), i + 30); j++) {
      if (j > i) out += ',';
      out += selectors[j];
    }
    out += "{display:none!important}\n";
  }
  return out;
}

std::string scriptTag(std::string_view script, std::string_view nonce) {
  return fmt::format("<script type=\"text/javascript\"{}>{}</script>", NonceAttr(nonce), script);
}

std::string scriptJSON(std::string_view s) { return adfilter::ScriptJSON(s); }

std::string PageAssets::tags(std::string_view nonce) const {
  std::string out;
  const std::string attr = NonceAttr(nonce);
  if (generic && !generic->empty()) out.append("<style").append(attr).append(">").append(*generic).append("</style>");
  if (!specific.empty()) out += fmt::format("<style{}>{}</style>", attr, specific);
  if (!script.empty()) out += scriptTag(script, nonce);
  return out;
}

std::shared_ptr<const std::string> AssetCache::genericStyle(const adfilter::Cosmetic& c) {
  std::string key = fmt::format("{}", static_cast<const void*>(c.Generic.get()));
  for (std::string_view s : c.GenericExcepted) key.append("\n").append(s);
  {
    std::lock_guard lock(styleMu_);
    if (auto it = styles_.find(key); it != styles_.end()) return it->second.css;
  }
  // Made outside the lock: two pages may make the same style at once, and
  // the first one stored is kept.
  std::vector<std::string_view> selectors;
  selectors.reserve(c.Generic->size());
  for (std::string_view s : *c.Generic) {
    if (!std::binary_search(c.GenericExcepted.begin(), c.GenericExcepted.end(), s)) selectors.push_back(s);
  }
  auto css = std::make_shared<const std::string>(hideCSS(selectors));
  std::lock_guard lock(styleMu_);
  // Past the bound a style belongs to its site alone and counts among the
  // site's own bytes.
  if (styles_.size() >= kMaxStyles && !styles_.contains(key)) return css;
  return styles_.try_emplace(std::move(key), Style{c.Generic, std::move(css)}).first->second.css;
}

bool AssetCache::sharedStyle(const std::shared_ptr<const std::string>& css) {
  std::lock_guard lock(styleMu_);
  return std::any_of(styles_.begin(), styles_.end(), [&](const auto& s) { return s.second.css == css; });
}

PageAssets AssetCache::build(const adfilter::Engine& engine, std::string_view host, adfilter::CosmeticOption opt,
                             bool youtube) {
  adfilter::Cosmetic c = engine.Cosmetic(host, opt);
  PageAssets a;
  if (c.Generic && !c.Generic->empty()) a.generic = genericStyle(c);
  std::vector<std::string_view> specific = c.Selectors;
  if (youtube) specific.insert(specific.end(), kYouTubeSelectors.begin(), kYouTubeSelectors.end());
  a.specific = hideCSS(specific);
  std::vector<std::string> scripts;
  if (!c.Procedural.empty()) {
    std::string rules = "[";
    for (size_t i = 0; i < c.Procedural.size(); i++) {
      if (i) rules += ',';
      rules += adfilter::ProcSelJSON(*c.Procedural[i]);
    }
    rules += ']';
    scripts.push_back(ReplaceAll(pageScript("procedural.js"), "__RULES__", rules));
  }
  if (youtube) scripts.emplace_back(pageScript("youtube.js"));
  a.script = JoinStrings(scripts, "\n");
  return a;
}

void AssetCache::makeRoom(size_t bytes, Clock::time_point now) {
  auto full = [&] { return entries_.size() >= kMaxEntries || bytes_ + bytes > kMaxBytes; };
  if (!full()) return;
  std::erase_if(entries_, [&](const auto& e) {
    if (now - e.second.made < kMaxAge) return false;
    bytes_ -= e.second.bytes;
    return true;
  });
  if (!full()) return;
  entries_.clear();
  bytes_ = 0;
}

std::shared_ptr<const PageAssets> AssetCache::get(const adfilter::Engine& engine, std::string_view host,
                                                  adfilter::CosmeticOption opt, bool youtube, Clock::time_point now) {
  std::string key = fmt::format("{}\x1f{}\x1f{}", host, int(opt), youtube ? 1 : 0);
  {
    std::shared_lock lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end() && now - it->second.made < kMaxAge) {
      return it->second.assets;
    }
  }
  auto a = std::make_shared<const PageAssets>(build(engine, host, opt, youtube));
  size_t bytes = a->ownBytes() + key.size();
  if (a->generic && !sharedStyle(a->generic)) bytes += a->generic->size();
  std::unique_lock lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.bytes;
    entries_.erase(it);
  }
  makeRoom(bytes, now);
  entries_[key] = Entry{a, now, bytes};
  bytes_ += bytes;
  return a;
}

size_t AssetCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

size_t AssetCache::bytes() const {
  std::shared_lock lock(mu_);
  return bytes_;
}

}  // namespace brisel::webproxy
