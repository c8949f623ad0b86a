// Page rewriting's building blocks: how a request is described to the ad
// filter, the per-site cosmetic assets and their cache, the elements put
// into a page, the insertion point and the content-security policy that
// lets those elements run under a fresh nonce. The page scripts themselves
// are our own JavaScript, laid into the program at build time.
// Thread safety: AssetCache locks its own maps; everything else works on its
// caller's data.
#pragma once

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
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
// Whether a GET may fetch a page the browser shows though it is no
// navigation: a same-origin fetch asking for HTML, as a page's service
// worker passes a navigation on (Chromium sends it as Sec-Fetch-Dest
// "empty"). It counts as a page only when a whole document comes back.
bool pageFetch(const HTTPRequest& req);
// Whether a body begins as a whole HTML document (a doctype or an html
// tag, after a byte-order mark, white space and comments).
bool wholeDocument(std::string_view body);
// Fills d for a request arriving with scheme ("http" or "https").
void classify(const HTTPRequest& req, std::string_view scheme, Described* d);

// Style text that hides the selectors, 30 to a rule.
std::string hideCSS(const std::vector<std::string_view>& selectors);

struct PageAssets {
  // The generic style, shared by every site that gets the same generic list.
  std::shared_ptr<const std::string> generic;
  std::string specific, script;
  bool empty() const { return (!generic || generic->empty()) && specific.empty() && script.empty(); }
  // The bytes this site's assets hold of their own (the generic style is
  // counted once, where it is shared).
  size_t ownBytes() const { return specific.size() + script.size(); }
  // The style and script elements, each with the nonce when there is one.
  std::string tags(std::string_view nonce) const;
};

// Assets per (host, cosmetic option, YouTube page). Bounded by entries, by
// the bytes the sites hold of their own and by age: an entry older than
// kMaxAge is built again, and a store that would pass a bound first drops
// the old entries, then all. The generic style is made once per generic
// list the engine shares and set of selectors excepted from it, and kept
// for the cache's life, at most kMaxStyles of them;
// a style made past that bound counts among its site's own bytes.
class AssetCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxBytes = size_t(8) << 20;
  static constexpr size_t kMaxStyles = 32;
  static constexpr Clock::duration kMaxAge = std::chrono::hours(1);

  std::shared_ptr<const PageAssets> get(const adfilter::Engine& engine, std::string_view host,
                                        adfilter::CosmeticOption opt, bool youtube, Clock::time_point now = Clock::now());
  size_t size() const;
  size_t bytes() const;  // held by the entries of their own

 private:
  using GenericList = std::shared_ptr<const std::vector<std::string_view>>;
  struct Entry {
    std::shared_ptr<const PageAssets> assets;
    Clock::time_point made;
    size_t bytes = 0;
  };
  struct Style {
    GenericList list;  // keeps the key's list alive
    std::shared_ptr<const std::string> css;
  };
  PageAssets build(const adfilter::Engine& engine, std::string_view host, adfilter::CosmeticOption opt,
                   bool youtube);
  std::shared_ptr<const std::string> genericStyle(const adfilter::Cosmetic& c);
  bool sharedStyle(const std::shared_ptr<const std::string>& css);
  void makeRoom(size_t bytes, Clock::time_point now);  // under mu_

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  size_t bytes_ = 0;                                // guarded by mu_
  std::mutex styleMu_;
  // guarded by styleMu_; key: the list's address, then each selector excepted
  std::unordered_map<std::string, Style> styles_;
};

// A script element (type text/javascript) with the nonce when there is one.
std::string scriptTag(std::string_view script, std::string_view nonce);
// JSON text of a string with <, > and & written as \u escapes.
std::string scriptJSON(std::string_view s);

// How a page's bytes are written, as the browser will read them: HTML or
// XHTML (application/xhtml+xml), and the width of its encoding's code unit
// (2 for UTF-16, named by a byte-order mark, which wins, or by the
// Content-Type's charset). opaque: a page nothing can be put into safely
// (another type, or an encoding a browser shows as one replacement
// character); it stays as it came.
struct PageForm {
  bool xml = false;
  bool opaque = false;
  int unit = 1;
  bool bigEndian = false;
  size_t start = 0;  // past a UTF-16 byte-order mark
};
PageForm pageForm(std::string_view contentType, std::string_view body);

// Where elements go in an HTML page, found as the browser's tokenizer
// reads it: past a byte-order mark, white space, comments, the doctype and
// an <html> tag; just after a <head> tag when that comes next, else just
// before whatever comes next (text, any other tag, or a token the page
// ends inside). The elements thus land in the head ahead of everything
// the page puts there, its scripts included, and a tag written inside a
// comment, an attribute value, a title, a script or a style never counts.
// The page's end when it holds nothing else. Bytes past an escape
// (0x1B), which may switch ISO-2022-JP to other characters, are not read:
// the elements go before the token that holds it, or nowhere (-1) when
// that would put them ahead of a doctype.
long insertionPoint(std::string_view body);
// Whether the insertion point found in the first part of an HTML page is
// where it lies in the whole page: decided by a token that ends within
// the part, with no escape before it.
bool pointSettled(std::string_view part);
// The same for an XHTML page: just after its <head> tag when that is the
// root's first child, else just after the root's tag; -1 when the page
// has no root that can hold elements or ends inside a token (bytes past
// an escape unread, as in HTML).
long xmlInsertionPoint(std::string_view body);
// Room kept behind a page held for rewriting, so that putting elements in
// moves bytes within one allocation instead of copying the page to fresh
// memory (about 250 ms for 16 MiB on a loaded machine, 1-5 ms in place).
inline constexpr size_t kRewriteSlack = size_t(1) << 20;
// Puts tags (our own style and script elements, written as HTML) at the
// insertion point, in the page's own form: as XML in an XHTML page, in
// UTF-16 in a UTF-16 page; whether they were put in. An opaque page stays
// as it came. With a nonce, each policy an HTML page states in a <meta
// http-equiv> element while the parser is in its head allows that nonce
// too, as keepPolicy does for the headers.
bool injectTags(std::string& body, std::string_view tags, std::string_view nonce = {},
                std::string_view contentType = "text/html");

// 16 random bytes in base64; empty when no randomness was available.
std::string newNonce();
// Lets elements carrying the nonce run under the answer's policies.
void keepPolicy(Headers& headers, std::string_view nonce);
std::string allowNonce(std::string_view value, std::string_view nonce);
std::string allowNonceIn(std::string_view policy, std::string_view nonce);

}  // namespace brisel::webproxy
