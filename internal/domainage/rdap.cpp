// The registry side of the checker: the RDAP bootstrap (which server serves
// which top-level label) and the domain queries themselves.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/domainage/core.h"
#include "internal/layout/layout.h"

namespace brisel::domainage {
namespace {

// The host name of an address, for messages.
std::string HostOf(std::string_view url) {
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

Result<std::vector<std::string>> Strings(const Json& j) {
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Fail(Error("expected a list of texts"));
  for (const Json& v : j) {
    if (!v.is_string()) return Fail(Error("expected a list of texts"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The date of the first "registration" event with a date, or ErrNoDate.
Result<Time> RegistrationDate(const Json& answer) {
  auto events = answer.is_object() ? answer.find("events") : answer.end();
  if (!answer.is_object() || events == answer.end() || events->is_null()) {
    if (!answer.is_object() && !answer.is_null()) return Fail(Error("the answer is not an object"));
    return Fail(Error(ErrNoDate));
  }
  if (!events->is_array()) return Fail(Error("events is not a list"));
  std::optional<Time> found;
  for (const Json& ev : *events) {
    if (!ev.is_object()) return Fail(Error("an event is not an object"));
    std::string action;
    if (auto a = ev.find("eventAction"); a != ev.end() && !a->is_null()) {
      if (!a->is_string()) return Fail(Error("eventAction is not a text"));
      action = a->get<std::string>();
    }
    Time date;
    if (auto d = ev.find("eventDate"); d != ev.end() && !d->is_null()) {
      Result<Time> t = TimeFromJSON(*d);
      if (!t) return Fail(t.error());
      date = *t;
    }
    if (!found && action == "registration" && !date.IsZero()) found = date;
  }
  if (!found) return Fail(Error(ErrNoDate));
  return *found;
}

// The servers of the kept bootstrap file when it is younger than a week and
// parses; its modification time goes to *modified.
std::optional<std::map<std::string, std::string>> ReadKeptBootstrap(const std::string& path,
                                                                    Time now, Time* modified) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  *modified = Time::Unix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  if (now.Sub(*modified) >= kBootstrapLife) return std::nullopt;
  Result<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  Result<Json> j = ParseJSON(*text);
  if (!j || !j->is_object()) return std::nullopt;
  auto services = j->find("services");
  Result<std::map<std::string, std::string>> map =
      ParseServices(services == j->end() ? Json() : *services);
  if (!map) return std::nullopt;
  return std::move(*map);
}

bool IsHTTPS(std::string_view url) { return url.size() >= 8 && EqualFold(url.substr(0, 8), "https://"); }

}  // namespace

Result<std::map<std::string, std::string>> ParseServices(const Json& services) {
  std::map<std::string, std::string> servers;
  if (services.is_null()) return servers;
  if (!services.is_array()) return Fail(Error("services is not a list"));
  for (const Json& service : services) {
    if (!service.is_array()) return Fail(Error("a service is not a list"));
    if (service.size() < 2) continue;
    Result<std::vector<std::string>> labels = Strings(service[0]);
    Result<std::vector<std::string>> urls = Strings(service[1]);
    if (!labels) return Fail(labels.error());
    if (!urls) return Fail(urls.error());
    if (urls->empty()) continue;
    // Plain HTTP answers could be forged on the way to hide a new site, so
    // only an HTTPS server counts; a registry without one has no server.
    std::string base;
    for (const std::string& u : *urls) {
      if (IsHTTPS(u)) {
        base = u;
        break;
      }
    }
    for (const std::string& label : *labels) servers[ToLower(label)] = base;
  }
  return servers;
}

Result<long> Checker::Core::Get(const Context& ctx, const std::string& url, Json* out) const {
  Result<HttpResponse> r = client->Get(
      ctx, url,
      {"Accept: application/rdap+json, application/json", "User-Agent: Brisel (domain age check)"},
      kMaxBody);
  if (!r) return Fail(r.error());
  if (r->status != 200) return r->status;
  Result<Json> j = ParseJSON(r->body);
  if (!j) return Fail(Wrapf(j.error(), "reading {}", HostOf(url)));
  *out = std::move(*j);
  return r->status;
}

Result<Time> Checker::Core::Lookup(const Context& ctx, const std::string& domain) {
  std::string tld = domain.substr(domain.rfind('.') + 1);
  Result<std::string> base = Server(ctx, tld);
  if (!base) return Fail(base.error());
  if (base->empty()) return Fail(Error(ErrNoDate));
  std::string url = *base;
  if (url.ends_with('/')) url.pop_back();
  url += "/domain/" + domain;
  Json answer;
  Result<long> status = Get(ctx, url, &answer);
  if (!status) return Fail(status.error());
  if (*status == 404) return Fail(Error(ErrNoDate));
  if (*status != 200) return Fail(Errorf("{}'s registry answered {}", domain, *status));
  Result<Time> date = RegistrationDate(answer);
  if (!date && !Is(date.error(), ErrNoDate)) {
    return Fail(Wrapf(date.error(), "reading {}", HostOf(url)));
  }
  return date;
}

Result<std::string> Checker::Core::Server(const Context& ctx, const std::string& tld) {
  bool refresh;
  {
    auto s = st.lock();
    refresh = !s->servers || Now().Sub(s->boot_at) > kBootstrapLife;
  }
  if (refresh) {
    if (Status r = RefreshBootstrap(ctx); !r) {
      auto s = st.lock();
      if (!s->servers) return Fail(r.error());
      log::Debug("could not refresh the RDAP directory; using the one kept", {{"err", r.error()}});
    }
  }
  auto s = st.lock();
  auto it = s->servers->find(tld);
  return it == s->servers->end() ? std::string() : it->second;
}

Status Checker::Core::RefreshBootstrap(const Context& ctx) {
  const std::string path = dir.empty() ? std::string() : layout::PathIn(dir, layout::File::kRDAPBootstrap);
  if (!path.empty()) {
    Time modified;
    if (auto kept = ReadKeptBootstrap(path, Now(), &modified)) {
      auto s = st.lock();
      s->servers = std::move(*kept);
      s->boot_at = modified;
      return Ok();
    }
  }
  Json body;
  Result<long> status = Get(ctx, boot_url, &body);
  if (!status) return Fail(status.error());
  if (*status != 200) return Fail(Errorf("the RDAP directory answered {}", *status));
  Json services;
  if (auto it = body.is_object() ? body.find("services") : body.end(); it != body.end()) {
    services = *it;
  }
  Result<std::map<std::string, std::string>> map = ParseServices(services);
  if (!map) return Fail(Wrapf(map.error(), "reading {}", HostOf(boot_url)));
  {
    auto s = st.lock();
    s->servers = std::move(*map);
    s->boot_at = Now();
  }
  if (!path.empty()) {
    Json file = Json::object();
    file["services"] = services;
    (void)WriteFileAtomic(path, CompactJSON(file), {.owner_only = true});  // a failure only costs a fetch
  }
  return Ok();
}

}  // namespace brisel::domainage
