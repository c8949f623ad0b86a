// The page answer's rewriting: the filter's own steps (hiding, noise and
// warnings under one nonce), the noise script put into worker scripts, the
// cap on bytes held across connections, and the show-anyway pass endpoint.
#include <atomic>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/domainage/domainage.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

std::atomic<int64_t> rewritten{0}, overCap{0};

// How long a page waits for its site-age answer beyond the question's own
// limit, so a slow thread start cannot cost the warning.
constexpr auto kAgeSlack = std::chrono::milliseconds(500);

}  // namespace

PageStats PageCounts() { return PageStats{rewritten.load(), overCap.load()}; }

Exchange::~Exchange() {
  if (reserved && proxy) proxy->release(reserved);
}

bool Proxy::reserve(int64_t n) {
  int64_t now = buffered_.load();
  do {
    if (now + n > opts_.PageBufferCap) {
      overCap++;
      return false;
    }
  } while (!buffered_.compare_exchange_weak(now, now + n));
  return true;
}

void Proxy::release(int64_t n) { buffered_ -= n; }

std::string Proxy::showAnywayURL(std::string_view host, std::string_view kind, bool navigation) {
  if (!navigation) return "";
  std::string token = dismissed_->issue(host, kind, Time::Now());
  return token.empty() ? "" : std::string(kShowAnywayPath) + "?t=" + token;
}

bool PageSteps::Wants(const PageNeeds& n) const {
  return n.cosmetic != 0 || n.youtube || n.seed || !n.login.empty() || n.scam || n.age.valid();
}

bool PageSteps::Rewrite(const PageNeeds& n, std::string& body,
                        std::vector<std::pair<std::string, std::string>>& headers) const {
  std::shared_ptr<const PageAssets> a = p_->assets().get(*p_->opts().Filter, n.host, n.cosmetic, n.youtube);
  const bool wantNonce = !a->empty() || n.seed || !n.login.empty() || n.scam || n.age.valid();
  const std::string nonce = wantNonce ? newNonce() : "";
  std::string tags;
  if (n.seed) tags += noiseTag(*n.seed, nonce);
  if (n.scam) tags += scamTag(nonce, p_->showAnywayURL(n.host, kScam, n.navigation));
  tags += a->tags(nonce);
  if (!n.login.empty()) tags += loginTag(n.login, nonce, p_->showAnywayURL(n.host, kSignIn, n.navigation));
  if (n.age.valid() && n.age.wait_for(p_->opts().SiteAgeTimeout + kAgeSlack) == std::future_status::ready) {
    if (std::optional<Time> registered = n.age.get()) {
      std::string site = domainage::Domain(n.host).value_or(n.host);
      tags += newSiteTag(site, *registered, nonce, p_->showAnywayURL(n.host, kNewSite, n.navigation));
    }
  }
  std::string_view type;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, "Content-Type") && type.empty()) type = v;
  }
  const bool injected = injectTags(body, tags, nonce, type);
  if (injected) keepPolicy(headers, nonce);
  return injected;
}

bool Proxy::finishPage(Exchange& x) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : x.headers) {
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Content-Encoding") || EqualFold(k, "Transfer-Encoding") ||
        EqualFold(k, "Connection") || EqualFold(k, "Keep-Alive")) {
      continue;
    }
    headers.emplace_back(k, v);
  }
  rewritten++;
  if (x.workerSeed) {
    x.body = prependScript(x.body, noiseScript(*x.workerSeed));
  } else if (x.page->byContent && !wholeDocument(x.body)) {
    log::Debug("fetched HTML passed unchanged: not a whole document", {{"host", x.page->host}});
  } else {
    const size_t received = x.body.size();
    bool injected = pages_->Rewrite(*x.page, x.body, headers);
    log::Debug("page filtered", {{"host", x.page->host}, {"injected", injected}, {"bytes", received}});
  }
  // Head and body go out apart, so a large page is not copied once more.
  return x.client->WriteAll(AnswerHead(x.status, headers, x.body.size(), !x.keep)) && x.client->WriteAll(x.body);
}

void Proxy::rewriteFirstPart(Exchange& x, const PageNeeds& page, std::string& part) {
  if (x.workerSeed || (page.byContent && !wholeDocument(part))) return;
  const PageForm form = pageForm(x.header("Content-Type"), part);
  if (form.opaque || form.xml || form.unit != 1 || !pointSettled(part)) return;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : x.headers) {
    if (!EqualFold(h.first, "Content-Length")) headers.push_back(h);
  }
  if (!pages_->Rewrite(page, part, headers)) return;
  x.headers = std::move(headers);
  log::Debug("page too big to hold whole: its first part filtered", {{"host", page.host}, {"bytes", part.size()}});
}

// Only a POST with a token issued for this host records a pass; the token
// is spent whatever the outcome.
bool Proxy::showAnyway(Stream& s, const Request& req) {
  const bool close = !req.keep_alive();
  if (req.method() != http::verb::post) return s.WriteAll(PlainAnswer(405, "", close)) && !close;
  std::string host = HostOnly(req[http::field::host]);
  std::string_view target(req.target().data(), req.target().size());
  std::string token;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    for (const auto& part : Split(target.substr(q + 1), "&")) {
      if (HasPrefix(part, "t=")) {
        token = part.substr(2);
        break;
      }
    }
  }
  auto kind = dismissed_->redeem(host, token, Time::Now());
  if (!kind) return s.WriteAll(PlainAnswer(403, "", close)) && !close;
  log::Info("a page warning was passed; it will not be shown on this site again", {{"host", host}, {"warning", *kind}});
  return s.WriteAll(Answer(204, {{"Cache-Control", "no-store"}}, "", close)) && !close;
}

}  // namespace brisel::webproxy
