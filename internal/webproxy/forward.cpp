// The request pipeline: the ad filter's verdict, block answers, and the
// upstream exchange through libcurl with the answer streamed back (or held
// whole for a page the rewriting steps want), protocol switches relayed.
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

adfilter::RequestType TypeOf(const Request& req) {
  std::string dest = ToLower(req["Sec-Fetch-Dest"]);
  if (!req[http::field::upgrade].empty()) return adfilter::ReqWebSocket;
  static const std::pair<std::string_view, adfilter::RequestType> kDest[] = {
      {"document", adfilter::ReqDocument}, {"iframe", adfilter::ReqSubdocument},
      {"frame", adfilter::ReqSubdocument}, {"script", adfilter::ReqScript},
      {"worker", adfilter::ReqScript},     {"sharedworker", adfilter::ReqScript},
      {"style", adfilter::ReqStylesheet},  {"image", adfilter::ReqImage},
      {"font", adfilter::ReqFont},         {"audio", adfilter::ReqMedia},
      {"video", adfilter::ReqMedia},       {"track", adfilter::ReqMedia},
      {"object", adfilter::ReqObject},     {"embed", adfilter::ReqObject},
      {"empty", adfilter::ReqXHR}};
  for (const auto& [name, type] : kDest) {
    if (dest == name) return type;
  }
  if (!dest.empty()) return adfilter::ReqOther;
  std::string accept = ToLower(req[http::field::accept]);
  if (HasPrefix(accept, "text/html")) return adfilter::ReqDocument;
  if (HasPrefix(accept, "image/")) return adfilter::ReqImage;
  if (HasPrefix(accept, "text/css")) return adfilter::ReqStylesheet;
  return adfilter::ReqOther;
}

// The host of an absolute address ("" when there is none).
std::string HostOfURL(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos) return "";
  std::string_view rest = url.substr(at + 3);
  return HostOnly(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

void Proxy::prepareEncoding(Request& req, adfilter::RequestType type) {
  if (type == adfilter::ReqDocument || type == adfilter::ReqSubdocument) {
    req.erase(http::field::accept_encoding);
  } else if (req.find(http::field::accept_encoding) == req.end()) {
    req.set(http::field::accept_encoding, "identity");
  }
}

bool Proxy::forward(Stream& s, Request& req, std::string_view scheme) {
  if (paused()) {
    prepareEncoding(req, adfilter::ReqOther);
    return sendUpstream(s, req, scheme, nullptr);
  }
  std::string target(req.target());
  std::string url = HasPrefix(target, "/") ? fmt::format("{}://{}{}", scheme, req[http::field::host], target) : target;
  std::string host = scheme == "https" ? HostOnly(req[http::field::host]) : HostOfURL(url);
  const adfilter::RequestType type = TypeOf(req);
  std::string referer(req[http::field::referer]);
  std::string source = HostOfURL(referer);
  adfilter::Request ar{url, host, type, source, referer, !source.empty() && !adfilter::SameSite(host, source),
                       std::string_view(req.method_string().data(), req.method_string().size())};
  adfilter::MatchResult m;
  m.Cosmetic = 0;
  if (!youtubeOnly_->has(host)) m = opts_.Filter->Match(ar);
  log::Debug("request", {{"url", url},
                         {"type", type},
                         {"third_party", ar.ThirdParty},
                         {"page", source},
                         {"cosmetic", int(m.Cosmetic)},
                         {"dest", std::string(req["Sec-Fetch-Dest"])}});
  if (m.Blocked) {
    log::Debug("request blocked", {{"url", url}, {"rule", m.Rule}, {"list", m.List}});
    if (type == adfilter::ReqDocument) {
      return s.WriteAll(Answer(403, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                               BlockPage(req[http::field::host], m.Rule), !req.keep_alive()));
    }
    return s.WriteAll(Answer(200, {{"Cache-Control", "no-store"}}, "", !req.keep_alive()));
  }
  if (type == adfilter::ReqWebSocket) return relayUpgrade(s, req, scheme);
  const bool page = req.method() == http::verb::get && (type == adfilter::ReqDocument || type == adfilter::ReqSubdocument);
  if (!page) {
    prepareEncoding(req, type);
    return sendUpstream(s, req, scheme, nullptr);
  }
  PageNeeds needs{host, m.Cosmetic, req["Sec-Fetch-Dest"] == "document" && req["Sec-Fetch-Mode"] == "navigate"};
  if (opts_.Pages && opts_.Pages->Wants(needs)) {
    prepareEncoding(req, type);
    return sendUpstream(s, req, scheme, &needs);
  }
  prepareEncoding(req, adfilter::ReqOther);
  return sendUpstream(s, req, scheme, nullptr);
}

}  // namespace brisel::webproxy
