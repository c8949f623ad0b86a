// The one settings record that the engine and the interface share. Its JSON
// form is the settings file: keys in the order of the fields below, with the
// omission rules noted beside each field. The record is a plain value that is
// copied whole; every accessor is a pure function of the record and of the
// time it is given. Reading and writing the file lives in store.h, checking a
// record in Config::Validate.
// Thread safety: a plain value; distinct copies may be used concurrently.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/focus.h"
#include "internal/config/limits.h"
#include "internal/config/partner.h"
#include "internal/config/plans.h"
#include "internal/config/windows.h"
#include "internal/dohtable/dohtable.h"
#include "internal/extrules/extrules.h"
#include "internal/pathrules/pathrules.h"

namespace brisel::lists {
struct Source;
}
namespace brisel::lookalike {
class Matcher;
}

namespace brisel::config {

using Duration = brisel::Duration;
using Time = brisel::Time;

// A list whose JSON key is always written keeps apart "absent" (written as
// null) and "present but empty" (written as []). A default-constructed list
// is absent; a list built from elements, read from [] or marked present is
// present. Adding elements makes it present for good. Equality compares the
// elements only.
template <class T>
class NullableList : public std::vector<T> {
 public:
  NullableList() = default;
  NullableList(std::vector<T> v) : std::vector<T>(std::move(v)), present_(true) {}  // NOLINT
  NullableList(std::initializer_list<T> il) : std::vector<T>(il), present_(true) {}
  // A present, empty list (written as []).
  static NullableList Empty() { return NullableList(std::vector<T>{}); }

  // Absent: written as null. Only an empty list can be absent.
  bool Absent() const { return !present_ && this->empty(); }
  void MarkPresent() { present_ = true; }
  void MarkAbsent() {
    this->clear();
    present_ = false;
  }

 private:
  bool present_ = false;
};

// An IP address range such as 10.0.0.0/8 or fe80::1/128. Addr holds the
// network address: 4 bytes for IPv4, 16 for IPv6.
struct IPPrefix {
  bool v6 = false;
  uint8_t addr[16] = {};
  int bits = 0;

  // "10.0.0.0/8", "fe80::1/128" (IPv6 in its RFC 5952 form).
  std::string String() const;
  bool operator==(const IPPrefix&) const = default;
};

// "upstream": where lookups that pass the filter are sent.
struct Upstream {
  std::string Provider;                // "provider", always; "cloudflare"
  std::string Transport;               // "transport", always; "doh", "dot" or "plain"
  std::string Custom;                  // "custom", not when empty; replaces provider+transport
  std::vector<std::string> Bootstrap;  // "bootstrap", not when empty
  Duration Timeout;                    // "timeout", always; 5s
  bool NoFallback = false;             // "no_fallback", not when false

  bool operator==(const Upstream&) const = default;
};

// "listener": the engine's own DNS server.
struct Listener {
  std::string Address;         // "address", always; "127.0.0.1"
  uint16_t Port = 0;           // "port", always; 53
  int64_t CacheSizeBytes = 0;  // "cache_size_bytes", always; 4194304; 0 = no cache

  bool operator==(const Listener&) const = default;
};

// One entry of "filtering.allow_for": a site allowed until a moment.
struct TimedAllow {
  std::string Site;  // "site", always: a bare domain (NormalizeSite)
  Time Until;        // "until", always

  bool operator==(const TimedAllow&) const = default;
};

// One entry of "filtering.custom_lists": an extra blocklist of the user's.
struct CustomList {
  std::string Source;  // "source", always: http(s) address or local path
  std::string Format;  // "format", always: "hosts", "domains" or "adguard"
  std::string Name;    // "name", not when empty

  bool operator==(const CustomList&) const = default;
};

// "filtering": what the DNS filter blocks.
struct Filtering {
  bool Enabled = false;                    // "enabled", always; true
  NullableList<std::string> Groups;        // "groups", always; default-on catalogue groups
  NullableList<std::string> Block;         // "block", always; []
  NullableList<std::string> Allow;         // "allow", always; []
  std::vector<TimedAllow> AllowFor;        // "allow_for", not when empty
  std::vector<CustomList> CustomLists;     // "custom_lists", not when empty
  std::string BlockMode;                   // "block_mode", always; "nxdomain"
  bool DoHGuard = false;                   // "doh_guard", always; true
  Duration RefreshInterval;                // "refresh_interval", not when 0; 0 = 8h, <0 = never
  Time PauseUntil;                         // "pause_until", always (zero time when no pause)

  // (interval, on): a negative interval gives (0, false), zero (8h, true).
  std::pair<Duration, bool> RefreshEvery() const;
  // The sites of AllowFor still running at now, each once, in first order.
  std::vector<std::string> AllowedAt(Time now) const;
  // The allowlist in force: Allow in order (duplicates kept), then each site
  // of AllowedAt(now) not yet listed.
  std::vector<std::string> AllowNow(Time now) const;
  // PauseUntil is set and now is before it.
  bool Paused(Time now) const;
  // Time left of the pause, rounded to whole seconds (halves away from
  // zero); 0 when not paused.
  Duration PauseRemaining(Time now) const;

  bool operator==(const Filtering&) const = default;
};

// "safe_search": forced filtered search results.
struct SafeSearch {
  bool Enabled = false;  // "enabled", always; false
  std::string YouTube;   // "youtube", always; "off", "moderate" or "strict"

  bool operator==(const SafeSearch&) const = default;
};

// "statistics": what the statistics database records.
struct Statistics {
  bool Enabled = false;   // "enabled", always; true
  bool QueryLog = false;  // "query_log", always; true
  bool Private = false;   // "private", not when false
  Duration Retention;     // "retention", always; 168h
  int64_t MaxRows = 0;    // "max_rows", always; 1000000

  bool operator==(const Statistics&) const = default;
};

// "usage": the interface's record of time spent in programs and sites.
struct Usage {
  bool Apps = false;   // "apps", always; false
  bool Sites = false;  // "sites", always; true
  Duration IdleAfter;  // "idle_after", always; 3m
  Duration Keep;       // "keep", not when 0; 0 = 366 days

  // Keep when above 0, else 366 days (8784h).
  Duration KeepFor() const;

  bool operator==(const Usage&) const = default;
};

// "system_dns": whether the engine makes itself the machine's resolver.
struct SystemDNS {
  bool Apply = false;                 // "apply", always; false
  std::vector<std::string> Adapters;  // "adapters", not when empty
  Duration WatchInterval;             // "watch_interval", always; 5s
  Duration HealthInterval;            // "health_interval", always; 15s

  bool operator==(const SystemDNS&) const = default;
};

// "browsers": machine browser policies.
struct Browsers {
  bool LockDoH = false;                        // "lock_doh", always
  bool BlockIncognito = false;                 // "block_incognito", not when false
  bool LockProxy = false;                      // "lock_proxy", not when false
  bool BlockProxyExtensions = false;           // "block_proxy_extensions", not when false
  bool ProtectWebRTC = false;                  // "protect_webrtc", not when false
  bool BlockNotifications = false;             // "block_notifications", not when false
  std::vector<std::string> NotificationSites;  // "notification_sites", not when empty
  bool SafeBrowsing = false;                   // "safe_browsing", not when false

  // The browser policy switches (QUIC always false here).
  dohtable::Options Policy() const;

  bool operator==(const Browsers&) const = default;
};

// "hosts": the watch on the machine's hosts file.
struct Hosts {
  bool Watch = false;   // "watch", always; true
  bool Revert = false;  // "revert", not when false

  bool operator==(const Hosts&) const = default;
};

// "notifications" (field Notify): the notice when a site is blocked.
struct Notifications {
  std::vector<std::string> Groups;  // "groups", not when empty
  bool Enabled = false;             // "enabled", always; true

  bool operator==(const Notifications&) const = default;
};

// "egress": the firewall lockdown of outgoing DNS.
struct Egress {
  bool Enabled = false;            // "enabled", always; false
  bool AllowLAN = false;           // "allow_lan", not when false
  std::vector<std::string> Allow;  // "allow", not when empty
  bool BlockDoT = false;           // "block_dot", always; true
  bool BlockKnownDoH = false;      // "block_known_doh", always; true

  // The Allow entries as ranges, in order, duplicates kept. Fails on the
  // first entry that is neither an address nor a range.
  [[nodiscard]] Result<std::vector<IPPrefix>> Prefixes() const;

  bool operator==(const Egress&) const = default;
};

// "apps" (field Apps): programs blocked from starting or from the network.
struct AppBlocking {
  bool Enabled = false;                 // "enabled", always; true
  std::vector<apprules::Rule> Rules;    // "rules", not when empty
  bool ConfirmRecoveryTools = false;    // "confirm_recovery_tools", not when false

  bool operator==(const AppBlocking&) const = default;
};

// "paths" (field Paths): folders and files denied by access list.
struct PathBlocking {
  bool Enabled = false;                // "enabled", always; true
  std::vector<pathrules::Rule> Rules;  // "rules", not when empty

  bool operator==(const PathBlocking&) const = default;
};

// "extensions" (field Extensions): force-installed browser extensions.
struct BrowserExtensions {
  bool Enabled = false;               // "enabled", always; true
  std::vector<extrules::Rule> Rules;  // "rules", not when empty
  Duration WatchInterval;             // "watch_interval", not when 0; <=0 = 30s

  Duration Every() const;
  // Some rule's ID equals id exactly.
  bool Wants(std::string_view id) const;

  bool operator==(const BrowserExtensions&) const = default;
};

// "browser_lock" (field Lock): stopping browsers the filter cannot police.
struct BrowserLock {
  bool Enabled = false;            // "enabled", always; false
  std::vector<std::string> Allow;  // "allow", not when empty
  Duration SweepInterval;          // "sweep_interval", not when 0; <=0 = 5s

  Duration Every() const;

  bool operator==(const BrowserLock&) const = default;
};

// "page_filter": force-install the page-filter browser extension.
struct PageFilter {
  bool Enabled = false;  // "enabled", always; true

  bool operator==(const PageFilter&) const = default;
};

// "web_filter": the HTTPS content filter.
struct WebFilter {
  bool FilterYouTube = false;            // "filter_youtube", not when false
  bool Enabled = false;                  // "enabled", always; false
  std::string Addr;                      // "addr", not when empty
  bool BlockQUIC = false;                // "block_quic", always; true
  bool StripTrackingParams = false;      // "strip_tracking_params", always; true
  bool Noise = false;                    // "fingerprint_noise", not when false
  std::vector<std::string> NoiseExcept;  // "fingerprint_noise_except", not when empty

  // Every field equal (NoiseExcept in order; absent equals empty).
  bool Same(const WebFilter& other) const;

  bool operator==(const WebFilter&) const = default;
};

// "protection.pauses": how often and how long filtering may be paused. The
// pause log and the checks against it (CheckPause, Left) live in
// hardmoment.h.
struct PauseLimits {
  int64_t PerDay = 0;      // "per_day", not when 0; 0 = no limit; valid 0..24
  int64_t MaxMinutes = 0;  // "max_minutes", not when 0; 0 = no limit; valid 0..1440

  // PerDay > 0 or MaxMinutes > 0.
  bool Set() const { return PerDay > 0 || MaxMinutes > 0; }
  // MaxMinutes as a duration.
  Duration Max() const { return Minute * MaxMinutes; }
  // "pauses a day must be between 0 (no limit) and 24, not {}", then
  // "the longest pause must be between 0 (no limit) and 1440 minutes, not {}".
  [[nodiscard]] Status Validate() const;

  bool operator==(const PauseLimits&) const = default;
};

// "protection": what guards the settings themselves.
struct Protection {
  std::string PasswordHash;     // "password_hash", not when empty; a secret, never logged
  bool LockService = false;     // "lock_service", not when false
  Duration UnblockDelay;        // "unblock_delay", always; 0s
  config::Partner Partner;      // "partner", not when zero
  Time HardMomentUntil;         // "hard_moment_until", not when zero
  config::PauseLimits Pauses;   // "pauses", not when zero

  // A password or a partner is set.
  bool Locked() const;

  bool operator==(const Protection&) const = default;
};

// "remote_access": remote-access programs.
struct RemoteAccess {
  bool Block = false;              // "block", not when false
  NullableList<std::string> Allow;  // "allow", not when empty: tool identifiers

  // Empty unless Block; else the domains of every tool of the remote-access
  // table whose identifier is not in Allow, in table order.
  std::vector<std::string> Domains() const;

  bool operator==(const RemoteAccess&) const = default;
};

// "phishing": scam protection.
struct FakeSite {
  bool BlockLookalikes = false;      // "block_lookalikes", not when false
  bool WarnLogins = false;           // "warn_logins", not when false
  bool StopScamPages = false;        // "stop_scam_pages", not when false
  bool WarnNewSites = false;         // "warn_new_sites", not when false
  int64_t NewSiteDays = 0;           // "new_site_days", not when 0; 0 = 30
  NullableList<std::string> Sites;   // "sites", not when empty; at most 50
  bool AllowPastedCommands = false;  // "allow_pasted_commands", not when false
  bool AllowRebinding = false;       // "allow_rebinding", not when false

  // 0 unless WarnNewSites; else NewSiteDays (30 when 0) days of 24 hours.
  Duration NewSiteAge() const;
  // A look-alike matcher over Sites, or null when BlockLookalikes is off.
  std::shared_ptr<const lookalike::Matcher> Lookalikes() const;
  // The same, governed by WarnLogins.
  std::shared_ptr<const lookalike::Matcher> Logins() const;

  bool operator==(const FakeSite&) const = default;
};

// A section is "zero" (left out of the file) when every field holds its zero
// value and its lists are absent; a list read as [] is present.
bool IsZero(const RemoteAccess& r);
bool IsZero(const FakeSite& p);
bool IsZero(const Partner& p);
bool IsZero(const PauseLimits& p);

// The whole settings record. Fields whose name is also a type name are
// declared with the qualified type.
struct Config {
  int64_t Version = 0;                               // "version", always; 1
  config::Upstream Upstream;                         // "upstream", always
  config::Listener Listener;                         // "listener", always
  config::Filtering Filtering;                       // "filtering", always
  config::SafeSearch SafeSearch;                     // "safe_search", always
  NullableList<ScheduleEntry> Schedules;             // "schedules", always; [] (legacy)
  std::vector<Plan> Plans;                           // "plans", not when empty
  config::Statistics Statistics;                     // "statistics", always
  config::Usage Usage;                               // "usage", always
  config::SystemDNS SystemDNS;                       // "system_dns", always
  config::Browsers Browsers;                         // "browsers", always
  config::Hosts Hosts;                               // "hosts", always
  Notifications Notify;                              // "notifications", always
  config::Egress Egress;                             // "egress", always
  AppBlocking Apps;                                  // "apps", always
  PathBlocking Paths;                                // "paths", always
  TimeLimits Limits;                                 // "limits", always
  config::Focus Focus;                               // "focus", not when zero
  BrowserExtensions Extensions;                      // "extensions", always
  BrowserLock Lock;                                  // "browser_lock", always
  config::PageFilter PageFilter;                     // "page_filter", always
  config::WebFilter WebFilter;                       // "web_filter", always
  config::Protection Protection;                     // "protection", always
  config::RemoteAccess RemoteAccess;                 // "remote_access", not when zero
  config::FakeSite FakeSite;                         // "phishing", not when zero
  Time SetupAt;                                      // "setup_at", not when zero

  // Policy of Browsers, with QUIC blocked only while the web filter runs
  // with block_quic on.
  dohtable::Options BrowserPolicy() const;
  // The custom lists as list sources: custom-2000, custom-2001, ...
  std::vector<lists::Source> Sources() const;
  // Whether this record may be used: none, or the first failure, whose
  // message begins with the key path ("listener.port must be set").
  [[nodiscard]] Status Validate() const;
  // This record (before an edit) has a partner and next's key differs.
  bool PartnerGone(const Config& next) const;

  bool operator==(const Config&) const = default;
};

// The default record: every default of the tables above, the catalogue's
// default-on groups (read afresh on every call), and present, empty
// filtering.block, filtering.allow and schedules.
Config Default();

// The block-mode alias table: "redirect" -> "nxdomain". Returns the target
// of a lower-cased alias, or empty when mode is no alias.
std::string_view BlockModeAlias(std::string_view mode);

// The JSON codec of the record, which is the settings file's format.
// ToJSON writes the keys in order with the omission rules above. FromJSON
// reads over the record it is given: keys present replace their field (a
// section replaces only the keys it names, a list the whole list), unknown
// keys are ignored, null keeps a field (a list becomes absent). It fails on a
// wrong type, a port outside 0..65535 or a duration or time that cannot be
// read; on failure *c is left in an unspecified state. No exception escapes.
Json ToJSON(const Config& c);
[[nodiscard]] Status FromJSON(const Json& j, Config* c);

}  // namespace brisel::config
