// Show-anyway passes and the warning elements. A token is issued per
// warning shown on a top-level page and spent by the warning's own button;
// the pass it records is kept in page-warnings.json for good.
#include "internal/webproxy/warnings.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/lookalike/lookalike.h"
#include "internal/webproxy/page.h"

namespace brisel::webproxy {
namespace {

// Registrable domains of antivirus and security-software makers, whose own
// pages rightly speak of viruses and support lines.
const std::string_view kScamExemptions[] = {
    "avast.com",     "avg.com",        "avira.com",     "bitdefender.com", "eset.com",    "f-secure.com",
    "kaspersky.com", "malwarebytes.com", "mcafee.com",  "norton.com",      "nortonlifelock.com",
    "sophos.com",    "trendmicro.com", "webroot.com",   "gendigital.com",  "pandasecurity.com"};

}  // namespace

Dismissals::Dismissals(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  auto text = ReadFile(path_);
  if (!text) return;  // no file yet: no passes
  try {
    auto j = nlohmann::json::parse(*text);
    if (j.is_null()) return;
    if (!j.is_object()) throw std::runtime_error("not an object");
    decltype(sites_) sites;
    for (const auto& [host, kinds] : j.items()) {
      if (!kinds.is_object()) throw std::runtime_error("host " + host + " is not an object");
      for (const auto& [kind, at] : kinds.items()) {
        auto t = Time::ParseRFC3339(at.get<std::string>());
        if (!t) throw std::runtime_error(t.error().Message());
        sites[ToLower(host)][kind] = *t;
      }
    }
    sites_ = std::move(sites);
  } catch (const std::exception& e) {
    log::Warn("the warnings passed could not be read; starting again", {{"err", std::string(e.what())}});
  }
}

bool Dismissals::has(std::string_view host, std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = sites_.find(ToLower(host));
  return it != sites_.end() && it->second.contains(std::string(kind));
}

std::string Dismissals::issue(std::string_view host, std::string_view kind, Time now) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  std::string token = HexEncode(std::string_view(reinterpret_cast<char*>(b), sizeof b));
  std::lock_guard lock(mu_);
  if (tokens_.size() >= kMaxTokens) std::erase_if(tokens_, [&](const auto& t) { return t.second.until < now; });
  if (tokens_.size() >= kMaxTokens) return "";
  tokens_[token] = Pending{ToLower(host), std::string(kind), now + std::chrono::minutes(30)};
  return token;
}

std::optional<std::string> Dismissals::redeem(std::string_view host, std::string_view token, Time now) {
  const std::string h = ToLower(host);
  std::string kind, json;
  {
    std::lock_guard lock(mu_);
    auto it = tokens_.find(std::string(token));
    if (it == tokens_.end()) return std::nullopt;
    Pending p = std::move(it->second);
    tokens_.erase(it);  // spent whatever follows
    if (p.host != h || now > p.until) return std::nullopt;
    if (!sites_.contains(h) && sites_.size() >= kMaxHosts) return std::nullopt;
    sites_[h][p.kind] = now;
    kind = p.kind;
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [site, kinds] : sites_) {
      for (const auto& [k, at] : kinds) j[site][k] = at.RFC3339();
    }
    json = j.dump();
  }
  if (!path_.empty()) {
    if (auto st = writePrivate(path_, json); !st) {
      log::Warn("could not keep a warning passed", {{"err", st.error().Message()}});
    }
  }
  return kind;
}

Status writePrivate(const std::string& path, std::string_view data) {
  // A folder that cannot be made fails the write itself, with its reason.
  (void)MakeDirs(DirName(path));
  return guard::ReplaceSecret(path, data);
}

bool scamExempt(std::string_view host) {
  std::string h = ToLower(host);
  if (HasSuffix(h, ".")) h.pop_back();
  for (std::string_view e : kScamExemptions) {
    if (underDomain(h, e)) return true;
  }
  return lookalike::Known(h);
}

std::string withKeep(std::string_view script, std::string_view passURL) {
  std::string prelude = ReplaceAll(pageScript("prelude.js"), "__SHOWN__", scriptJSON(passURL));
  return ReplaceAll(script, "__KEEP__", prelude);
}

std::string loginTag(std::string_view claimsJSON, std::string_view nonce, std::string_view passURL) {
  std::string s = withKeep(pageScript("signin.js"), passURL);
  return scriptTag(ReplaceAll(s, "__BRANDS__", claimsJSON), nonce);
}

std::string scamTag(std::string_view nonce, std::string_view passURL) {
  return scriptTag(withKeep(pageScript("scam.js"), passURL), nonce);
}

std::string newSiteTag(std::string_view site, Time registered, std::string_view nonce, std::string_view passURL) {
  std::string s = withKeep(pageScript("newsite.js"), passURL);
  s = ReplaceAll(s, "__REGISTERED__", std::to_string(registered.UnixNano() / 1000000));
  s = ReplaceAll(s, "__SITE__", scriptJSON(site));
  return scriptTag(s, nonce);
}

}  // namespace brisel::webproxy
