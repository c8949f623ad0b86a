// The verdict for one request, the whole-host test and the statistics.
#include "internal/adfilter/state.h"

namespace brisel::adfilter {
namespace {

// One trailing dot ends a fully qualified host ("h./x.js"); without it the
// host is the same one, and every rule that names the host must see it so.
std::string_view withoutRootDot(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

// The lower-cased address lives in a buffer of the calling thread, reused
// from request to request, so matching allocates nothing once it is warm.
// A host written with its trailing dot is matched as written without it.
Subject makeSubject(std::string_view url, std::string& buf, std::string& undotted) {
  size_t hs = 0, he = 0;
  hostSpan(url, &hs, &he);
  if (he > hs + 1 && url[he - 1] == '.') {
    undotted.assign(url.substr(0, he - 1)).append(url.substr(he));
    url = undotted;
  }
  Subject s;
  s.url = url;
  if (HasUpper(url)) {
    buf.assign(url);
    for (char& c : buf) c = LowerByte(c);
    s.lower = buf;
  } else {
    s.lower = url;
  }
  hostSpan(s.lower, &s.hs, &s.he);
  return s;
}

bool matches(const NetRule& r, const Request& req, std::string_view host, const Subject& s) {
  return r.appliesTo(req, host) && r.pat.match(r.matchCase ? s.url : s.lower, s.hs, s.he);
}

PageFlags pageFlags(const EngineState& e, const Request& req, std::string_view host) {
  PageFlags pf;
  if (e.page.empty()) return pf;
  std::string_view url = req.SourceURL, pageHost = req.SourceHost;
  if (req.Type == ReqDocument) {
    url = req.URL;
    pageHost = host;
  }
  thread_local std::string made, lowered, undotted;
  if (url.empty()) {
    if (pageHost.empty()) return pf;
    made.assign("https://").append(pageHost).append("/");
    url = made;
  }
  Subject s = makeSubject(url, lowered, undotted);
  if (pageHost.empty()) pageHost = s.lower.substr(s.hs, s.he - s.hs);
  e.page.each(s, [&](uint32_t id) {
    const NetRule& r = e.rules[id];
    if ((r.page & ~pf.flags) == 0) return false;
    if (r.domains != nullptr && !r.domains->applies(pageHost)) return false;
    if (!r.pat.match(r.matchCase ? s.url : s.lower, s.hs, s.he)) return false;
    pf.flags |= r.page;
    if ((r.page & PageDocument) && pf.document == nullptr) pf.document = &r;
    return false;
  });
  return pf;
}

CosmeticOption cosmeticOption(uint8_t flags) {
  if (flags & (PageDocument | PageElemHide)) return 0;
  CosmeticOption opt = (flags & PageGenericHide) ? CosmeticSpecific : CosmeticGeneric | CosmeticSpecific;
  if (flags & PageSpecificHide) opt &= static_cast<CosmeticOption>(~CosmeticSpecific);
  return opt;
}

// A rule that blocks every request to its host, whatever the request.
bool wholeHost(const NetRule& r, std::string_view key) {
  if ((r.types & kDefaultTypes) != kDefaultTypes || r.party != 0 || r.domains != nullptr || r.extra != nullptr) {
    return false;
  }
  if (r.pat.floatFirst || r.pat.re != nullptr || r.pat.body.find('*') != std::string_view::npos) return false;
  std::string_view seg = r.pat.body;
  if (seg.size() == key.size() + 1 && seg.starts_with(key) && seg.back() == '^') return true;
  return seg == key && r.pat.end;
}

}  // namespace

Engine::Engine(std::unique_ptr<EngineState> s) : s_(std::move(s)) {}
Engine::~Engine() = default;

MatchResult Engine::Match(const Request& in) const {
  const EngineState& e = *s_;
  thread_local std::string lowered, undotted;
  Subject s = makeSubject(in.URL, lowered, undotted);
  Request req = in;
  req.Host = req.Host.empty() ? s.lower.substr(s.hs, s.he - s.hs) : withoutRootDot(req.Host);
  req.SourceHost = withoutRootDot(req.SourceHost);
  PageFlags pf = pageFlags(e, req, req.Host);
  MatchResult out;
  out.Cosmetic = cosmeticOption(pf.flags);
  if (pf.flags & PageDocument) {
    out.Rule = pf.document->text;
    out.List = pf.document->listID;
    return out;
  }
  const NetRule* hit = nullptr;
  const bool genericBlock = pf.flags & PageGenericBlock;
  e.block.each(s, [&](uint32_t id) {
    const NetRule& r = e.rules[id];
    if (genericBlock && r.generic) return false;
    if (hit != nullptr && !r.important) return false;
    if (!matches(r, req, req.Host, s)) return false;
    hit = &r;
    return r.important;
  });
  if (hit == nullptr) return out;
  const NetRule* allowed = nullptr;
  e.allow.each(s, [&](uint32_t id) {
    const NetRule& r = e.rules[id];
    if (hit->important && !r.important) return false;
    if (!matches(r, req, req.Host, s)) return false;
    allowed = &r;
    return true;
  });
  const NetRule* decided = allowed != nullptr ? allowed : hit;
  out.Blocked = allowed == nullptr;
  out.Rule = decided->text;
  out.List = decided->listID;
  return out;
}

bool Engine::HostBlocked(std::string_view in) const {
  const EngineState& e = *s_;
  thread_local std::string buf;
  buf.assign(in);
  for (char& c : buf) c = LowerByte(c);
  std::string_view host = withoutRootDot(buf);
  if (host.empty()) return false;
  bool blocked = false, excepted = false;
  forSuffixes(host, [&](std::string_view suffix) {
    if (excepted) return;
    if (e.allow.hasHost(suffix) || e.page.hasHost(suffix)) {
      excepted = true;
      return;
    }
    if (blocked) return;
    e.block.eachUnder(suffix, [&](uint32_t id) { blocked = blocked || wholeHost(e.rules[id], suffix); });
  });
  return blocked && !excepted;
}

Cosmetic Engine::Cosmetic(std::string_view host, CosmeticOption opt) const { return s_->cos.answer(host, opt); }

Stats Engine::Stats() const { return s_->stats; }

}  // namespace brisel::adfilter
