// Page rewriting's building blocks: how a request is described to the ad
// filter, the per-site cosmetic assets and their cache, the elements put
// into a page, the insertion point and the content-security policy that
// lets those elements run under a fresh nonce. The page scripts themselves
// are our own JavaScript, laid into the program at build time.
// Thread safety: AssetCache locks its own map; everything else works on its
// caller's data.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/adfilter/adfilter.h"

namespace brisel::webproxy {

using Headers = std::vector<std::pair<std::string, std::string>>;
using HTTPRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A request header's value; empty when absent.
std::string_view headerOf(const HTTPRequest& req, std::string_view name);
// Whether host (lower case) is domain or a name under it.
bool underDomain(std::string_view host, std::string_view domain);

// One of the page scripts by file name ("procedural.js"); empty when unknown.
std::string_view pageScript(std::string_view name);

// The ad filter's description of a request. Owns the texts it points to.
struct Described {
  std::string url, host, sourceHost, sourceURL, method;
  adfilter::Request req;
};
adfilter::RequestType requestType(const HTTPRequest& req);
// The Referer, else the Origin unless it is "null"; empty: none.
std::string sourceOf(const HTTPRequest& req);
// Fills d for a request arriving with scheme ("http" or "https").
void classify(const HTTPRequest& req, std::string_view scheme, Described* d);

// Style text that hides the selectors, 30 to a rule.
std::string hideCSS(const std::vector<std::string_view>& selectors);

struct PageAssets {
  std::string generic, specific, script;
  bool empty() const { return generic.empty() && specific.empty() && script.empty(); }
  // The style and script elements, each with the nonce when there is one.
  std::string tags(std::string_view nonce) const;
};

// Assets per (host, cosmetic option, YouTube page), at most 4096 kept.
class AssetCache {
 public:
  static constexpr size_t kMaxEntries = 4096;
  PageAssets get(const adfilter::Engine& engine, std::string_view host, adfilter::CosmeticOption opt, bool youtube);
  size_t size() const;

 private:
  PageAssets build(const adfilter::Engine& engine, std::string_view host, adfilter::CosmeticOption opt,
                   bool youtube);
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, PageAssets> entries_;  // guarded by mu_
  std::once_flag genericOnce_;
  std::string generic_;  // the whole generic list's style, made once
};

// A script element (type text/javascript) with the nonce when there is one.
std::string scriptTag(std::string_view script, std::string_view nonce);
// JSON text of a string with <, > and & written as \u escapes.
std::string scriptJSON(std::string_view s);

// Where elements go: after the first <head ...> tag's ">", else before the
// first <body tag, looking at the first 64 KiB only. -1: nowhere.
long insertionPoint(std::string_view body);
long indexTag(std::string_view lowerWindow, std::string_view tag);
// Room kept behind a page held for rewriting, so that putting elements in
// moves bytes within one allocation instead of copying the page to fresh
// memory (about 250 ms for 16 MiB on a loaded machine, 1-5 ms in place).
inline constexpr size_t kRewriteSlack = size_t(1) << 20;
// Puts tags at the insertion point; whether they were put in.
bool injectTags(std::string& body, std::string_view tags);

// 16 random bytes in base64; empty when no randomness was available.
std::string newNonce();
// Lets elements carrying the nonce run under the answer's policies.
void keepPolicy(Headers& headers, std::string_view nonce);
std::string allowNonce(std::string_view value, std::string_view nonce);
std::string allowNonceIn(std::string_view policy, std::string_view nonce);

}  // namespace brisel::webproxy
