// How a request is described to the ad filter: its type from the fetch
// metadata (or the Accept header of browsers that send none), the page it
// comes from and whether that page is another site.
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/webproxy/page.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

namespace http = boost::beast::http;

// The address's host, lower case without port or brackets; empty when the
// text is not an absolute address with a host.
std::string HostOfAddress(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos || at == 0) return "";
  std::string_view rest = url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t cred = rest.rfind('@'); cred != std::string_view::npos) rest = rest.substr(cred + 1);
  return HostOnly(rest);
}

}  // namespace

std::string_view headerOf(const HTTPRequest& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

bool underDomain(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && HasSuffix(host, domain) && host[host.size() - domain.size() - 1] == '.');
}

adfilter::RequestType requestType(const HTTPRequest& req) {
  if (EqualFold(headerOf(req, "Upgrade"), "websocket")) return adfilter::ReqWebSocket;
  if (req.find("Ping-To") != req.end() || HasPrefix(headerOf(req, "Content-Type"), "text/ping")) {
    return adfilter::ReqPing;
  }
  std::string_view dest = headerOf(req, "Sec-Fetch-Dest");
  if (dest.empty()) {
    std::string_view accept = headerOf(req, "Accept");
    if (accept.find("text/html") != std::string_view::npos) return adfilter::ReqDocument;
    if (accept.find("text/css") != std::string_view::npos) return adfilter::ReqStylesheet;
    if (accept.find("image/") != std::string_view::npos) return adfilter::ReqImage;
    return adfilter::ReqOther;
  }
  static const std::pair<std::string_view, adfilter::RequestType> kDest[] = {
      {"document", adfilter::ReqDocument},   {"frame", adfilter::ReqSubdocument},
      {"iframe", adfilter::ReqSubdocument},  {"fencedframe", adfilter::ReqSubdocument},
      {"script", adfilter::ReqScript},       {"worker", adfilter::ReqScript},
      {"sharedworker", adfilter::ReqScript}, {"serviceworker", adfilter::ReqScript},
      {"audioworklet", adfilter::ReqScript}, {"paintworklet", adfilter::ReqScript},
      {"style", adfilter::ReqStylesheet},    {"image", adfilter::ReqImage},
      {"font", adfilter::ReqFont},           {"audio", adfilter::ReqMedia},
      {"video", adfilter::ReqMedia},         {"track", adfilter::ReqMedia},
      {"empty", adfilter::ReqXHR},           {"embed", adfilter::ReqObject},
      {"object", adfilter::ReqObject}};
  for (const auto& [name, type] : kDest) {
    if (dest == name) return type;
  }
  return adfilter::ReqOther;
}

std::string sourceOf(const HTTPRequest& req) {
  std::string_view referer = headerOf(req, "Referer");
  if (!referer.empty()) return std::string(referer);
  std::string_view origin = headerOf(req, "Origin");
  if (!origin.empty() && origin != "null") return std::string(origin);
  return "";
}

bool pageFetch(const HTTPRequest& req) {
  return req.method() == boost::beast::http::verb::get && headerOf(req, "Sec-Fetch-Dest") == "empty" &&
         headerOf(req, "Sec-Fetch-Site") == "same-origin" &&
         headerOf(req, "Accept").find("text/html") != std::string_view::npos;
}

bool wholeDocument(std::string_view body) {
  body = body.substr(0, 4096);
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  for (;;) {
    size_t text = body.find_first_not_of(" \t\r\n\f");
    if (text == std::string_view::npos) return false;
    body.remove_prefix(text);
    if (!body.starts_with("<!--")) break;
    size_t end = body.find("-->");
    if (end == std::string_view::npos) return false;
    body.remove_prefix(end + 3);
  }
  const std::string start = ToLower(body.substr(0, 14));
  return HasPrefix(start, "<!doctype html") || (HasPrefix(start, "<html") && start.size() > 5 &&
                                                 std::string_view(" \t\r\n\f>").find(start[5]) != std::string_view::npos);
}

void classify(const HTTPRequest& req, std::string_view scheme, Described* d) {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view hostHeader = headerOf(req, "Host");
  d->url = HasPrefix(target, "/") || hostHeader.empty() ? fmt::format("{}://{}{}", scheme, hostHeader, target)
                                                         : std::string(target);
  if (!HasPrefix(target, "/") && !hostHeader.empty()) {
    // A plain proxy request names its whole address; the description keeps
    // the Host header and the path as sent.
    size_t at = target.find("://");
    size_t path = at == std::string_view::npos ? std::string_view::npos : target.find_first_of("/?#", at + 3);
    d->url = fmt::format("{}://{}{}", scheme, hostHeader, path == std::string_view::npos ? "/" : target.substr(path));
  }
  d->host = HostOnly(hostHeader.empty() ? HostOfAddress(target) : hostHeader);
  const adfilter::RequestType type = requestType(req);
  if (type == adfilter::ReqDocument) {
    d->sourceHost = d->host;
    d->sourceURL = d->url;
  } else {
    std::string source = sourceOf(req);
    std::string host = HostOfAddress(source);
    d->sourceHost = host;
    d->sourceURL = host.empty() ? "" : source;
  }
  std::string_view site = headerOf(req, "Sec-Fetch-Site");
  bool third;
  if (site == "none" || site == "same-site" || site == "same-origin") {
    third = false;
  } else if (site == "cross-site") {
    third = true;
  } else {
    third = !d->sourceHost.empty() && !adfilter::SameSite(d->host, d->sourceHost);
  }
  d->method = std::string(req.method_string());
  d->req = adfilter::Request{d->url, d->host, type, d->sourceHost, d->sourceURL, third, d->method};
}

}  // namespace brisel::webproxy
