// Tracking-parameter redirects and the ad-status bait answers.
#include "internal/webproxy/tracking.h"

#include <fmt/format.h>

#include <unordered_set>

#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

const std::unordered_set<std::string_view> kTrackingParams = {
    "gclid",   "gclsrc",  "dclid",   "gbraid",  "wbraid",        "gad_source", "gad_campaignid", "srsltid",
    "fbclid",  "msclkid", "yclid",   "ymclid",  "twclid",        "ttclid",     "li_fat_id",      "igshid",
    "igsh",    "sccid",   "mc_cid",  "mc_eid",  "_hsenc",        "_hsmi",      "__hssc",         "__hstc",
    "__hsfp",  "hsctatracking", "mkt_tok", "oly_anon_id", "oly_enc_id", "vero_id", "vero_conv", "__s",
    "_openstat"};
constexpr std::string_view kTrackingPrefixes[] = {"utm_"};

constexpr std::string_view kStaticHost = "static.doubleclick.net", kStaticPath = "/instream/ad_status.js";
constexpr std::string_view kAdHost = "googleads.g.doubleclick.net", kAdPath = "/pagead/id";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component decoded; none when an escape is broken.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path and query of the request, also when a plain proxy request names
// its whole address.
std::string_view OriginForm(const HTTPRequest& req) {
  std::string_view target(req.target().data(), req.target().size());
  size_t scheme = target.find("://");
  if (HasPrefix(target, "/") || scheme == std::string_view::npos) return target;
  size_t path = target.find_first_of("/?#", scheme + 3);
  return path == std::string_view::npos ? std::string_view() : target.substr(path);
}

}  // namespace

bool isTrackingParam(std::string_view key) {
  std::string k = ToLower(Unescape(key).value_or(std::string(key)));
  if (kTrackingParams.contains(k)) return true;
  for (auto p : kTrackingPrefixes) {
    if (HasPrefix(k, p)) return true;
  }
  return false;
}

std::pair<std::string, bool> cleanQuery(std::string_view query) {
  if (query.empty()) return {std::string(query), false};
  std::vector<std::string> kept;
  bool dropped = false;
  for (auto& part : Split(query, "&")) {
    std::string_view key = std::string_view(part).substr(0, part.find('='));
    if (!key.empty() && isTrackingParam(key)) {
      dropped = true;
    } else {
      kept.push_back(std::move(part));
    }
  }
  if (!dropped) return {std::string(query), false};
  return {JoinStrings(kept, "&"), true};
}

std::optional<std::string> ParamCleaner::redirect(const HTTPRequest& req, Time now) {
  if (req.method() != boost::beast::http::verb::get || headerOf(req, "Sec-Fetch-Dest") != "document" ||
      headerOf(req, "Sec-Fetch-Mode") != "navigate") {
    return std::nullopt;
  }
  std::string_view target = OriginForm(req);
  target = target.substr(0, target.find('#'));
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto [query, removed] = cleanQuery(target.substr(q + 1));
  if (!removed) return std::nullopt;
  std::string location(target.substr(0, q));
  if (location.empty()) location = "/";
  if (HasPrefix(location, "//") || HasPrefix(location, "/\\")) location = "/." + location;
  if (!query.empty()) location += "?" + query;
  const std::string key = ToLower(headerOf(req, "Host")) + location;
  std::lock_guard lock(mu_);
  if (auto it = recent_.find(key); it != recent_.end() && now - it->second < std::chrono::seconds(5)) {
    return std::nullopt;
  }
  if (recent_.size() >= kPruneAt) {
    std::erase_if(recent_, [&](const auto& e) { return now - e.second >= std::chrono::seconds(5); });
  }
  recent_[key] = now;
  return location;
}

std::string cleanRedirect(std::string_view location, bool close) {
  return Answer(307, {{"Location", std::string(location)}, {"Cache-Control", "no-store"}}, "", close);
}

bool youTubeSite(std::string_view host) {
  return underDomain(host, "youtube.com") || underDomain(host, "youtube-nocookie.com");
}

bool baitHost(std::string_view host) { return host == kStaticHost || host == kAdHost; }

std::string answerBait(const HTTPRequest& req, const adfilter::Request& d, bool close) {
  std::string_view target = OriginForm(req);
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  const bool isStatic = d.Host == kStaticHost && path == kStaticPath;
  const bool isAd = d.Host == kAdHost && path == kAdPath;
  if (!isStatic && !isAd) return "";
  if (!youTubeSite(d.SourceHost)) return "";
  const bool head = req.method() == boost::beast::http::verb::head;
  if (!head && req.method() != boost::beast::http::verb::get) return "";
  std::vector<std::pair<std::string, std::string>> h = {{"Cross-Origin-Resource-Policy", "cross-origin"},
                                                         {"Timing-Allow-Origin", "*"}};
  std::string body;
  if (isStatic) {
    h.insert(h.end(), {{"Content-Type", "text/javascript"},
                       {"Access-Control-Allow-Origin", "*"},
                       {"Cache-Control", "public, max-age=900"}});
    body = "window.google_ad_status = 1;\n";
  } else {
    if (std::string_view origin = headerOf(req, "Origin"); !origin.empty()) {
      h.insert(h.end(), {{"Access-Control-Allow-Origin", std::string(origin)},
                         {"Access-Control-Allow-Credentials", "true"}});
    }
    h.insert(h.end(), {{"Content-Type", "application/json; charset=ISO-8859-1"},
                       {"Cache-Control", "no-cache, no-store, must-revalidate"}});
    body = ")]}'\n\n{\"id\":\"\",\"type\":4}";
  }
  std::string answer = Answer(200, h, body, close);
  if (head) answer.resize(answer.size() - body.size());
  return answer;
}

}  // namespace brisel::webproxy
