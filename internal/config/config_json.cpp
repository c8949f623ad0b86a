// The settings record's JSON form: one writer and one reader per section,
// keys in the record's order, each omission rule spelled out beside its key.

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/config/json_read.h"

namespace brisel::config {
namespace {

using jsonread::Read;
using jsonread::ReadList;
using jsonread::ReadSection;
using jsonread::Strings;

// A list key that is always written: null when absent, else the elements.
Json nullable(const NullableList<std::string>& l) {
  if (l.Absent()) return nullptr;
  return Strings(l);
}

// Wraps the error of a neighbour's record decoder with the element's path.
template <class T>
auto neighbour() {
  return [](const Json& el, const std::string& path, T* out) -> Status {
    if (!el.is_object()) return Fail(jsonread::TypeError(path, "an object", el));
    if (auto st = FromJSON(el, out); !st) return Fail(Wrapf(st.error(), "{}", path));
    return Ok();
  };
}

// A decoder for a record whose codec lives in another module of this package
// and names key paths itself (FromJSON(json, path, T*)).
template <class T>
auto inPackage() {
  return [](const Json& el, const std::string& path, T* out) -> Status {
    if (!el.is_object()) return Fail(jsonread::TypeError(path, "an object", el));
    return FromJSON(el, path, out);
  };
}

// --- upstream, listener ---------------------------------------------------

Json toJSON(const Upstream& u) {
  Json j = Json::object();
  j["provider"] = u.Provider;
  j["transport"] = u.Transport;
  if (!u.Custom.empty()) j["custom"] = u.Custom;
  if (!u.Bootstrap.empty()) j["bootstrap"] = Strings(u.Bootstrap);
  j["timeout"] = DurationToJSON(u.Timeout);
  if (u.NoFallback) j["no_fallback"] = true;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Upstream* u) {
  if (auto s = Read(j, p, "provider", &u->Provider); !s) return s;
  if (auto s = Read(j, p, "transport", &u->Transport); !s) return s;
  if (auto s = Read(j, p, "custom", &u->Custom); !s) return s;
  if (auto s = Read(j, p, "bootstrap", &u->Bootstrap); !s) return s;
  if (auto s = Read(j, p, "timeout", &u->Timeout); !s) return s;
  return Read(j, p, "no_fallback", &u->NoFallback);
}

Json toJSON(const Listener& l) {
  Json j = Json::object();
  j["address"] = l.Address;
  j["port"] = l.Port;
  j["cache_size_bytes"] = l.CacheSizeBytes;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Listener* l) {
  if (auto s = Read(j, p, "address", &l->Address); !s) return s;
  if (auto s = Read(j, p, "port", &l->Port); !s) return s;
  return Read(j, p, "cache_size_bytes", &l->CacheSizeBytes);
}

// --- filtering --------------------------------------------------------------

Status decodeTimedAllow(const Json& el, const std::string& p, TimedAllow* a) {
  if (!el.is_object()) return Fail(jsonread::TypeError(p, "an object", el));
  if (auto s = Read(el, p, "site", &a->Site); !s) return s;
  return Read(el, p, "until", &a->Until);
}

Status decodeCustomList(const Json& el, const std::string& p, CustomList* c) {
  if (!el.is_object()) return Fail(jsonread::TypeError(p, "an object", el));
  if (auto s = Read(el, p, "source", &c->Source); !s) return s;
  if (auto s = Read(el, p, "format", &c->Format); !s) return s;
  return Read(el, p, "name", &c->Name);
}

Json toJSON(const Filtering& f) {
  Json j = Json::object();
  j["enabled"] = f.Enabled;
  j["groups"] = nullable(f.Groups);
  j["block"] = nullable(f.Block);
  j["allow"] = nullable(f.Allow);
  if (!f.AllowFor.empty()) {
    Json a = Json::array();
    for (const auto& t : f.AllowFor) {
      Json e = Json::object();
      e["site"] = t.Site;
      e["until"] = TimeToJSON(t.Until);
      a.push_back(std::move(e));
    }
    j["allow_for"] = std::move(a);
  }
  if (!f.CustomLists.empty()) {
    Json a = Json::array();
    for (const auto& c : f.CustomLists) {
      Json e = Json::object();
      e["source"] = c.Source;
      e["format"] = c.Format;
      if (!c.Name.empty()) e["name"] = c.Name;
      a.push_back(std::move(e));
    }
    j["custom_lists"] = std::move(a);
  }
  j["block_mode"] = f.BlockMode;
  j["doh_guard"] = f.DoHGuard;
  if (!f.RefreshInterval.IsZero()) j["refresh_interval"] = DurationToJSON(f.RefreshInterval);
  j["pause_until"] = TimeToJSON(f.PauseUntil);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Filtering* f) {
  if (auto s = Read(j, p, "enabled", &f->Enabled); !s) return s;
  if (auto s = Read(j, p, "groups", &f->Groups); !s) return s;
  if (auto s = Read(j, p, "block", &f->Block); !s) return s;
  if (auto s = Read(j, p, "allow", &f->Allow); !s) return s;
  if (auto s = ReadList(j, p, "allow_for", &f->AllowFor, decodeTimedAllow); !s) return s;
  if (auto s = ReadList(j, p, "custom_lists", &f->CustomLists, decodeCustomList); !s) return s;
  if (auto s = Read(j, p, "block_mode", &f->BlockMode); !s) return s;
  if (auto s = Read(j, p, "doh_guard", &f->DoHGuard); !s) return s;
  if (auto s = Read(j, p, "refresh_interval", &f->RefreshInterval); !s) return s;
  return Read(j, p, "pause_until", &f->PauseUntil);
}

// --- small sections ---------------------------------------------------------

Json toJSON(const SafeSearch& s) {
  Json j = Json::object();
  j["enabled"] = s.Enabled;
  j["youtube"] = s.YouTube;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, SafeSearch* s) {
  if (auto st = Read(j, p, "enabled", &s->Enabled); !st) return st;
  return Read(j, p, "youtube", &s->YouTube);
}

Json toJSON(const Statistics& s) {
  Json j = Json::object();
  j["enabled"] = s.Enabled;
  j["query_log"] = s.QueryLog;
  if (s.Private) j["private"] = true;
  j["retention"] = DurationToJSON(s.Retention);
  j["max_rows"] = s.MaxRows;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Statistics* s) {
  if (auto st = Read(j, p, "enabled", &s->Enabled); !st) return st;
  if (auto st = Read(j, p, "query_log", &s->QueryLog); !st) return st;
  if (auto st = Read(j, p, "private", &s->Private); !st) return st;
  if (auto st = Read(j, p, "retention", &s->Retention); !st) return st;
  return Read(j, p, "max_rows", &s->MaxRows);
}

Json toJSON(const Usage& u) {
  Json j = Json::object();
  j["apps"] = u.Apps;
  j["sites"] = u.Sites;
  j["idle_after"] = DurationToJSON(u.IdleAfter);
  if (!u.Keep.IsZero()) j["keep"] = DurationToJSON(u.Keep);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Usage* u) {
  if (auto st = Read(j, p, "apps", &u->Apps); !st) return st;
  if (auto st = Read(j, p, "sites", &u->Sites); !st) return st;
  if (auto st = Read(j, p, "idle_after", &u->IdleAfter); !st) return st;
  return Read(j, p, "keep", &u->Keep);
}

Json toJSON(const SystemDNS& s) {
  Json j = Json::object();
  j["apply"] = s.Apply;
  if (!s.Adapters.empty()) j["adapters"] = Strings(s.Adapters);
  j["watch_interval"] = DurationToJSON(s.WatchInterval);
  j["health_interval"] = DurationToJSON(s.HealthInterval);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, SystemDNS* s) {
  if (auto st = Read(j, p, "apply", &s->Apply); !st) return st;
  if (auto st = Read(j, p, "adapters", &s->Adapters); !st) return st;
  if (auto st = Read(j, p, "watch_interval", &s->WatchInterval); !st) return st;
  return Read(j, p, "health_interval", &s->HealthInterval);
}

Json toJSON(const Browsers& b) {
  Json j = Json::object();
  j["lock_doh"] = b.LockDoH;
  if (b.BlockIncognito) j["block_incognito"] = true;
  if (b.LockProxy) j["lock_proxy"] = true;
  if (b.BlockProxyExtensions) j["block_proxy_extensions"] = true;
  if (b.ProtectWebRTC) j["protect_webrtc"] = true;
  if (b.BlockNotifications) j["block_notifications"] = true;
  if (!b.NotificationSites.empty()) j["notification_sites"] = Strings(b.NotificationSites);
  if (b.SafeBrowsing) j["safe_browsing"] = true;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Browsers* b) {
  if (auto s = Read(j, p, "lock_doh", &b->LockDoH); !s) return s;
  if (auto s = Read(j, p, "block_incognito", &b->BlockIncognito); !s) return s;
  if (auto s = Read(j, p, "lock_proxy", &b->LockProxy); !s) return s;
  if (auto s = Read(j, p, "block_proxy_extensions", &b->BlockProxyExtensions); !s) return s;
  if (auto s = Read(j, p, "protect_webrtc", &b->ProtectWebRTC); !s) return s;
  if (auto s = Read(j, p, "block_notifications", &b->BlockNotifications); !s) return s;
  if (auto s = Read(j, p, "notification_sites", &b->NotificationSites); !s) return s;
  return Read(j, p, "safe_browsing", &b->SafeBrowsing);
}

Json toJSON(const Hosts& h) {
  Json j = Json::object();
  j["watch"] = h.Watch;
  if (h.Revert) j["revert"] = true;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Hosts* h) {
  if (auto s = Read(j, p, "watch", &h->Watch); !s) return s;
  return Read(j, p, "revert", &h->Revert);
}

Json toJSON(const Notifications& n) {
  Json j = Json::object();
  if (!n.Groups.empty()) j["groups"] = Strings(n.Groups);
  j["enabled"] = n.Enabled;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Notifications* n) {
  if (auto s = Read(j, p, "groups", &n->Groups); !s) return s;
  return Read(j, p, "enabled", &n->Enabled);
}

Json toJSON(const Egress& e) {
  Json j = Json::object();
  j["enabled"] = e.Enabled;
  if (e.AllowLAN) j["allow_lan"] = true;
  if (!e.Allow.empty()) j["allow"] = Strings(e.Allow);
  j["block_dot"] = e.BlockDoT;
  j["block_known_doh"] = e.BlockKnownDoH;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Egress* e) {
  if (auto s = Read(j, p, "enabled", &e->Enabled); !s) return s;
  if (auto s = Read(j, p, "allow_lan", &e->AllowLAN); !s) return s;
  if (auto s = Read(j, p, "allow", &e->Allow); !s) return s;
  if (auto s = Read(j, p, "block_dot", &e->BlockDoT); !s) return s;
  return Read(j, p, "block_known_doh", &e->BlockKnownDoH);
}

// --- enforcement sections ---------------------------------------------------

template <class R>
Json rulesJSON(const std::vector<R>& rules) {
  Json a = Json::array();
  for (const auto& r : rules) a.push_back(ToJSON(r));
  return a;
}

Json toJSON(const AppBlocking& a) {
  Json j = Json::object();
  j["enabled"] = a.Enabled;
  if (!a.Rules.empty()) j["rules"] = rulesJSON(a.Rules);
  if (a.ConfirmRecoveryTools) j["confirm_recovery_tools"] = true;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, AppBlocking* a) {
  if (auto s = Read(j, p, "enabled", &a->Enabled); !s) return s;
  if (auto s = ReadList(j, p, "rules", &a->Rules, neighbour<apprules::Rule>()); !s) return s;
  return Read(j, p, "confirm_recovery_tools", &a->ConfirmRecoveryTools);
}

Json toJSON(const PathBlocking& a) {
  Json j = Json::object();
  j["enabled"] = a.Enabled;
  if (!a.Rules.empty()) j["rules"] = rulesJSON(a.Rules);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, PathBlocking* a) {
  if (auto s = Read(j, p, "enabled", &a->Enabled); !s) return s;
  return ReadList(j, p, "rules", &a->Rules, neighbour<pathrules::Rule>());
}

Json toJSON(const BrowserExtensions& e) {
  Json j = Json::object();
  j["enabled"] = e.Enabled;
  if (!e.Rules.empty()) j["rules"] = rulesJSON(e.Rules);
  if (!e.WatchInterval.IsZero()) j["watch_interval"] = DurationToJSON(e.WatchInterval);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, BrowserExtensions* e) {
  if (auto s = Read(j, p, "enabled", &e->Enabled); !s) return s;
  if (auto s = ReadList(j, p, "rules", &e->Rules, neighbour<extrules::Rule>()); !s) return s;
  return Read(j, p, "watch_interval", &e->WatchInterval);
}

Json toJSON(const BrowserLock& l) {
  Json j = Json::object();
  j["enabled"] = l.Enabled;
  if (!l.Allow.empty()) j["allow"] = Strings(l.Allow);
  if (!l.SweepInterval.IsZero()) j["sweep_interval"] = DurationToJSON(l.SweepInterval);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, BrowserLock* l) {
  if (auto s = Read(j, p, "enabled", &l->Enabled); !s) return s;
  if (auto s = Read(j, p, "allow", &l->Allow); !s) return s;
  return Read(j, p, "sweep_interval", &l->SweepInterval);
}

Json toJSON(const PageFilter& f) {
  Json j = Json::object();
  j["enabled"] = f.Enabled;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, PageFilter* f) {
  return Read(j, p, "enabled", &f->Enabled);
}

Json toJSON(const WebFilter& w) {
  Json j = Json::object();
  if (w.FilterYouTube) j["filter_youtube"] = true;
  j["enabled"] = w.Enabled;
  if (!w.Addr.empty()) j["addr"] = w.Addr;
  j["block_quic"] = w.BlockQUIC;
  j["strip_tracking_params"] = w.StripTrackingParams;
  if (w.Noise) j["fingerprint_noise"] = true;
  if (!w.NoiseExcept.empty()) j["fingerprint_noise_except"] = Strings(w.NoiseExcept);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, WebFilter* w) {
  if (auto s = Read(j, p, "filter_youtube", &w->FilterYouTube); !s) return s;
  if (auto s = Read(j, p, "enabled", &w->Enabled); !s) return s;
  if (auto s = Read(j, p, "addr", &w->Addr); !s) return s;
  if (auto s = Read(j, p, "block_quic", &w->BlockQUIC); !s) return s;
  if (auto s = Read(j, p, "strip_tracking_params", &w->StripTrackingParams); !s) return s;
  if (auto s = Read(j, p, "fingerprint_noise", &w->Noise); !s) return s;
  return Read(j, p, "fingerprint_noise_except", &w->NoiseExcept);
}

// --- protection -------------------------------------------------------------

Json toJSON(const Partner& pt) {
  Json j = Json::object();
  j["name"] = pt.Name;
  j["key"] = pt.Key;
  if (!pt.Added.IsZero()) j["added"] = TimeToJSON(pt.Added);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Partner* pt) {
  if (auto s = Read(j, p, "name", &pt->Name); !s) return s;
  if (auto s = Read(j, p, "key", &pt->Key); !s) return s;
  return Read(j, p, "added", &pt->Added);
}

Json toJSON(const PauseLimits& l) {
  Json j = Json::object();
  if (l.PerDay != 0) j["per_day"] = l.PerDay;
  if (l.MaxMinutes != 0) j["max_minutes"] = l.MaxMinutes;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, PauseLimits* l) {
  if (auto s = Read(j, p, "per_day", &l->PerDay); !s) return s;
  return Read(j, p, "max_minutes", &l->MaxMinutes);
}

Json toJSON(const Protection& pr) {
  Json j = Json::object();
  if (!pr.PasswordHash.empty()) j["password_hash"] = pr.PasswordHash;
  if (pr.LockService) j["lock_service"] = true;
  j["unblock_delay"] = DurationToJSON(pr.UnblockDelay);
  if (!IsZero(pr.Partner)) j["partner"] = toJSON(pr.Partner);
  if (!pr.HardMomentUntil.IsZero()) j["hard_moment_until"] = TimeToJSON(pr.HardMomentUntil);
  if (!IsZero(pr.Pauses)) j["pauses"] = toJSON(pr.Pauses);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, Protection* pr) {
  if (auto s = Read(j, p, "password_hash", &pr->PasswordHash); !s) return s;
  if (auto s = Read(j, p, "lock_service", &pr->LockService); !s) return s;
  if (auto s = Read(j, p, "unblock_delay", &pr->UnblockDelay); !s) return s;
  auto partner = [](const Json& o, const std::string& kp, Partner* out) {
    return fromJSON(o, kp, out);
  };
  if (auto s = ReadSection(j, p, "partner", &pr->Partner, partner); !s) return s;
  if (auto s = Read(j, p, "hard_moment_until", &pr->HardMomentUntil); !s) return s;
  auto pauses = [](const Json& o, const std::string& kp, PauseLimits* out) {
    return fromJSON(o, kp, out);
  };
  return ReadSection(j, p, "pauses", &pr->Pauses, pauses);
}

Json toJSON(const RemoteAccess& r) {
  Json j = Json::object();
  if (r.Block) j["block"] = true;
  if (!r.Allow.empty()) j["allow"] = Strings(r.Allow);
  return j;
}

Status fromJSON(const Json& j, const std::string& p, RemoteAccess* r) {
  if (auto s = Read(j, p, "block", &r->Block); !s) return s;
  return Read(j, p, "allow", &r->Allow);
}

Json toJSON(const FakeSite& ph) {
  Json j = Json::object();
  if (ph.BlockLookalikes) j["block_lookalikes"] = true;
  if (ph.WarnLogins) j["warn_logins"] = true;
  if (ph.StopScamPages) j["stop_scam_pages"] = true;
  if (ph.WarnNewSites) j["warn_new_sites"] = true;
  if (ph.NewSiteDays != 0) j["new_site_days"] = ph.NewSiteDays;
  if (!ph.Sites.empty()) j["sites"] = Strings(ph.Sites);
  if (ph.AllowPastedCommands) j["allow_pasted_commands"] = true;
  if (ph.AllowRebinding) j["allow_rebinding"] = true;
  return j;
}

Status fromJSON(const Json& j, const std::string& p, FakeSite* ph) {
  if (auto s = Read(j, p, "block_lookalikes", &ph->BlockLookalikes); !s) return s;
  if (auto s = Read(j, p, "warn_logins", &ph->WarnLogins); !s) return s;
  if (auto s = Read(j, p, "stop_scam_pages", &ph->StopScamPages); !s) return s;
  if (auto s = Read(j, p, "warn_new_sites", &ph->WarnNewSites); !s) return s;
  if (auto s = Read(j, p, "new_site_days", &ph->NewSiteDays); !s) return s;
  if (auto s = Read(j, p, "sites", &ph->Sites); !s) return s;
  if (auto s = Read(j, p, "allow_pasted_commands", &ph->AllowPastedCommands); !s) return s;
  return Read(j, p, "allow_rebinding", &ph->AllowRebinding);
}

// Reads a section of this file by its fromJSON overload.
template <class T>
Status section(const Json& j, const char* key, T* out) {
  return ReadSection(j, "", key, out, [](const Json& o, const std::string& kp, T* t) {
    return fromJSON(o, kp, t);
  });
}

// Reads a section whose codec lives in another module of this package.
template <class T>
Status foreignSection(const Json& j, const char* key, T* out) {
  return ReadSection(j, "", key, out, [](const Json& o, const std::string& kp, T* t) {
    return FromJSON(o, kp, t);
  });
}

Json scheduleList(const NullableList<ScheduleEntry>& l) {
  if (l.Absent()) return nullptr;
  Json a = Json::array();
  for (const auto& e : l) a.push_back(ToJSON(e));
  return a;
}

}  // namespace

bool IsZero(const RemoteAccess& r) { return !r.Block && r.Allow.Absent(); }

bool IsZero(const FakeSite& p) {
  return !p.BlockLookalikes && !p.WarnLogins && !p.StopScamPages && !p.WarnNewSites &&
         p.NewSiteDays == 0 && p.Sites.Absent() && !p.AllowPastedCommands && !p.AllowRebinding;
}

bool IsZero(const Partner& p) { return p.Name.empty() && p.Key.empty() && p.Added.IsZero(); }

bool IsZero(const PauseLimits& p) { return p.PerDay == 0 && p.MaxMinutes == 0; }

Json ToJSON(const Config& c) {
  Json j = Json::object();
  j["version"] = c.Version;
  j["upstream"] = toJSON(c.Upstream);
  j["listener"] = toJSON(c.Listener);
  j["filtering"] = toJSON(c.Filtering);
  j["safe_search"] = toJSON(c.SafeSearch);
  j["schedules"] = scheduleList(c.Schedules);
  if (!c.Plans.empty()) {
    Json a = Json::array();
    for (const auto& p : c.Plans) a.push_back(ToJSON(p));
    j["plans"] = std::move(a);
  }
  j["statistics"] = toJSON(c.Statistics);
  j["usage"] = toJSON(c.Usage);
  j["system_dns"] = toJSON(c.SystemDNS);
  j["browsers"] = toJSON(c.Browsers);
  j["hosts"] = toJSON(c.Hosts);
  j["notifications"] = toJSON(c.Notify);
  j["egress"] = toJSON(c.Egress);
  j["apps"] = toJSON(c.Apps);
  j["paths"] = toJSON(c.Paths);
  j["limits"] = ToJSON(c.Limits);
  if (!IsZero(c.Focus)) j["focus"] = ToJSON(c.Focus);
  j["extensions"] = toJSON(c.Extensions);
  j["browser_lock"] = toJSON(c.Lock);
  j["page_filter"] = toJSON(c.PageFilter);
  j["web_filter"] = toJSON(c.WebFilter);
  j["protection"] = toJSON(c.Protection);
  if (!IsZero(c.RemoteAccess)) j["remote_access"] = toJSON(c.RemoteAccess);
  if (!IsZero(c.FakeSite)) j["phishing"] = toJSON(c.FakeSite);
  if (!c.SetupAt.IsZero()) j["setup_at"] = TimeToJSON(c.SetupAt);
  return j;
}

Status FromJSON(const Json& j, Config* c) {
  try {
    if (j.is_null()) return Ok();
    if (!j.is_object()) return Fail(jsonread::TypeError("settings", "an object", j));
    if (auto s = Read(j, "", "version", &c->Version); !s) return s;
    if (auto s = section(j, "upstream", &c->Upstream); !s) return s;
    if (auto s = section(j, "listener", &c->Listener); !s) return s;
    if (auto s = section(j, "filtering", &c->Filtering); !s) return s;
    if (auto s = section(j, "safe_search", &c->SafeSearch); !s) return s;
    if (auto s = ReadList(j, "", "schedules", &c->Schedules, inPackage<ScheduleEntry>()); !s)
      return s;
    if (auto s = ReadList(j, "", "plans", &c->Plans, inPackage<Plan>()); !s) return s;
    if (auto s = section(j, "statistics", &c->Statistics); !s) return s;
    if (auto s = section(j, "usage", &c->Usage); !s) return s;
    if (auto s = section(j, "system_dns", &c->SystemDNS); !s) return s;
    if (auto s = section(j, "browsers", &c->Browsers); !s) return s;
    if (auto s = section(j, "hosts", &c->Hosts); !s) return s;
    if (auto s = section(j, "notifications", &c->Notify); !s) return s;
    if (auto s = section(j, "egress", &c->Egress); !s) return s;
    if (auto s = section(j, "apps", &c->Apps); !s) return s;
    if (auto s = section(j, "paths", &c->Paths); !s) return s;
    if (auto s = foreignSection(j, "limits", &c->Limits); !s) return s;
    if (auto s = foreignSection(j, "focus", &c->Focus); !s) return s;
    if (auto s = section(j, "extensions", &c->Extensions); !s) return s;
    if (auto s = section(j, "browser_lock", &c->Lock); !s) return s;
    if (auto s = section(j, "page_filter", &c->PageFilter); !s) return s;
    if (auto s = section(j, "web_filter", &c->WebFilter); !s) return s;
    if (auto s = section(j, "protection", &c->Protection); !s) return s;
    if (auto s = section(j, "remote_access", &c->RemoteAccess); !s) return s;
    if (auto s = section(j, "phishing", &c->FakeSite); !s) return s;
    return Read(j, "", "setup_at", &c->SetupAt);
  } catch (const std::exception& e) {
    // The readers check types before reading; this is a last guard so that
    // no library exception leaves the package.
    return Fail(Errorf("decoding settings: {}", e.what()));
  }
}

}  // namespace brisel::config
