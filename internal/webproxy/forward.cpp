// The request pipeline: tracking-parameter redirects and bait answers, the
// ad filter's verdict, block answers, client hints, and the upstream
// exchange through libcurl with the answer streamed back (or held whole for
// a page or worker script the rewriting steps want), protocol switches
// relayed.
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/lookalike/lookalike.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {

void Proxy::prepareEncoding(Request& req, adfilter::RequestType type) {
  if (type == adfilter::ReqDocument || type == adfilter::ReqSubdocument) {
    req.erase(http::field::accept_encoding);
  } else if (req.find(http::field::accept_encoding) == req.end()) {
    req.set(http::field::accept_encoding, "identity");
  }
}

// The steps that may answer before the ad filter is asked; whether one did.
bool Proxy::requestSide(Stream& s, Request& req, const Described& d, bool* keep) {
  if (!baitHost(d.host)) return false;
  if (std::string a = answerBait(req, d.req, !req.keep_alive()); !a.empty()) {
    log::Debug("answered YouTube's question", {{"url", d.url}});
    *keep = s.WriteAll(a);
    return true;
  }
  if (!resolvable(d.host)) {
    *keep = d.req.Type == adfilter::ReqDocument
                ? s.WriteAll(Answer(403, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                                    BlockPage(req[http::field::host], d.host), !req.keep_alive()))
                : s.WriteAll(Answer(200, {{"Cache-Control", "no-store"}}, "", !req.keep_alive()));
    return true;
  }
  return false;
}

bool Proxy::forward(Stream& s, Request& req, std::string_view scheme) {
  if (paused()) {
    prepareEncoding(req, adfilter::ReqOther);
    return sendUpstream(s, req, scheme, nullptr);
  }
  if (opts_.TrackingParams) {
    if (auto location = cleaner_.redirect(req, Time::Now())) {
      log::Debug("tracking parameters removed", {{"host", std::string(req[http::field::host])}});
      return s.WriteAll(cleanRedirect(*location, !req.keep_alive()));
    }
  }
  Described d;
  classify(req, scheme, &d);
  const adfilter::RequestType type = d.req.Type;
  if (bool keep = true; requestSide(s, req, d, &keep)) return keep;
  adfilter::MatchResult m;
  m.Cosmetic = 0;
  if (!youtubeOnly_->has(d.host)) m = opts_.Filter->Match(d.req);
  log::Debug("request", {{"url", d.url},
                         {"type", type},
                         {"third_party", d.req.ThirdParty},
                         {"page", d.sourceHost},
                         {"cosmetic", int(m.Cosmetic)},
                         {"dest", std::string(req["Sec-Fetch-Dest"])}});
  if (m.Blocked) {
    log::Debug("request blocked", {{"url", d.url}, {"rule", m.Rule}, {"list", m.List}});
    if (type == adfilter::ReqDocument) {
      return s.WriteAll(Answer(403, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                               BlockPage(req[http::field::host], m.Rule), !req.keep_alive()));
    }
    return s.WriteAll(Answer(200, {{"Cache-Control", "no-store"}}, "", !req.keep_alive()));
  }
  if (!req[http::field::upgrade].empty()) return relayUpgrade(s, req, scheme);
  if (opts_.Noise && hintsFor(noiseExcept_, d.req)) quietHints(req);
  const std::string_view dest = req["Sec-Fetch-Dest"];
  if (opts_.Noise && req.method() == http::verb::get && (dest == "worker" || dest == "sharedworker")) {
    if (auto seed = noise_.seedFor(noiseExcept_, d.req)) {
      req.erase(http::field::accept_encoding);
      PageNeeds worker;
      worker.host = d.host;
      return sendUpstream(s, req, scheme, &worker, seed);
    }
  }
  const bool byContent = pageFetch(req);
  const bool page = byContent || (req.method() == http::verb::get &&
                                  (type == adfilter::ReqDocument || type == adfilter::ReqSubdocument));
  if (!page) {
    prepareEncoding(req, type);
    return sendUpstream(s, req, scheme, nullptr);
  }
  PageNeeds needs = pageNeeds(req, d, m.Cosmetic);
  needs.byContent = byContent;
  if (pages_->Wants(needs)) {
    prepareEncoding(req, byContent ? adfilter::ReqDocument : type);
    return sendUpstream(s, req, scheme, &needs);
  }
  prepareEncoding(req, adfilter::ReqOther);
  return sendUpstream(s, req, scheme, nullptr);
}

PageNeeds Proxy::pageNeeds(const Request& req, const Described& d, adfilter::CosmeticOption cosmetic) {
  PageNeeds n;
  n.host = d.host;
  n.cosmetic = cosmetic;
  n.navigation = req["Sec-Fetch-Dest"] == "document" && req["Sec-Fetch-Mode"] == "navigate";
  n.youtube = opts_.YouTube && youTubeSite(d.host);
  if (opts_.Noise) n.seed = noise_.seedFor(noiseExcept_, d.req);
  if (opts_.Logins && !dismissed_->has(d.host, kSignIn)) {
    if (auto matcher = opts_.Logins()) n.login = matcher->Claims(d.host);
  }
  n.scam = opts_.ScamPages && opts_.ScamPages() && !scamExempt(d.host) && !dismissed_->has(d.host, kScam);
  if (!dismissed_->has(d.host, kNewSite)) n.age = askAge(req, d.host);
  return n;
}

// The site-age question runs on its own thread while the page is fetched;
// its answer is read, at most about 2 s later, when the page is rewritten.
std::shared_future<std::optional<Time>> Proxy::askAge(const Request& req, const std::string& host) {
  if (!opts_.NewSites || req.method() != http::verb::get || (req["Sec-Fetch-Dest"] != "document" && !pageFetch(req)) ||
      lookalike::Known(host)) {
    return {};
  }
  std::shared_ptr<const SiteAges> ages = opts_.NewSites();
  if (!ages) return {};
  std::promise<std::optional<Time>> answer;
  auto future = answer.get_future().share();
  std::thread([ages, host, limit = opts_.SiteAgeTimeout, answer = std::move(answer)]() mutable {
    Context ctx = Context::WithTimeout(Context::Background(), Duration(limit));
    const SiteAge age = ages->Young(ctx, host);
    answer.set_value(age.Young && !age.Registered.IsZero() ? std::optional(age.Registered) : std::nullopt);
  }).detach();
  return future;
}

}  // namespace brisel::webproxy
