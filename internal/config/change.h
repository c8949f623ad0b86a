// Change classification: what one settings edit touched. The engine re-applies
// only the features whose inputs changed and warns about keys that take effect
// only after a restart; the interface tells the user which keys of an edit
// need the engine restarted. Every comparison reads the first record as the
// settings before the edit and the second as the settings after it, is
// symmetric and cannot fail.
// Thread safety: pure functions of their arguments; safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config {

// One settings edit as the engine sees it. Only in memory; passed by value.
struct Change {
  Config Old;  // the settings before the edit, as last read (no hard-moment or focus view)
  Config New;  // the settings after the edit
  // RestartRequired of Old against New: key paths in their fixed order.
  std::vector<std::string> RestartRequired;
  bool FilteringChanged = false;  // FilteringChanged of Old against New
  bool UserRulesChanged = false;  // UserRulesChanged of Old against New
  bool SchedulesChanged = false;  // SchedulesChanged of Old against New
  // Weakens of Old against New: every way the edit weakens protection.
  std::vector<std::string> Weakens;
};

// The Change of an edit from old_cfg to new_cfg, its weakening reasons judged
// at now.
Change NewChange(const Config& old_cfg, const Config& new_cfg, Time now);

// The effective groups in order, filtering.groups in order, the custom
// lists, doh_guard, the plans' site lists or the remote-access domains
// differ: the engine rebuilds its tables and reloads the blocklists.
bool FilteringChanged(const Config& old_cfg, const Config& new_cfg);
// filtering.block, filtering.allow or filtering.allow_for (same instant for
// until) differ: the engine reloads the user's own rules.
bool UserRulesChanged(const Config& old_cfg, const Config& new_cfg);
// A switch of the phishing section, the new-site age, or its sites differ.
bool FakeSiteChanged(const Config& old_cfg, const Config& new_cfg);
// remote_access.block or remote_access.allow differ.
bool RemoteAccessChanged(const Config& old_cfg, const Config& new_cfg);
// The web_filter sections are not Same, or page_filter.enabled differs.
bool ContentFilterChanged(const Config& old_cfg, const Config& new_cfg);
// Any field of protection differs, its times as stored: the same instant
// held with another offset counts as a difference.
bool ProtectionChanged(const Config& old_cfg, const Config& new_cfg);
// apps.enabled, confirm_recovery_tools, the number of rules, or at one
// position the normalised executable, the path or the methods differ. A
// label is not compared.
bool AppsChanged(const Config& old_cfg, const Config& new_cfg);
// paths.enabled, the number of rules, or at one position the normalised path
// (without regard to case) or the audience (empty reads "users") differ.
bool PathsChanged(const Config& old_cfg, const Config& new_cfg);
// A switch of the egress section or its allow list differs.
bool EgressChanged(const Config& old_cfg, const Config& new_cfg);
// browser_lock.enabled, sweep_interval as stored, or allow differ.
bool LockChanged(const Config& old_cfg, const Config& new_cfg);
// extensions.enabled, watch_interval as stored, or the rules differ.
bool ExtensionsChanged(const Config& old_cfg, const Config& new_cfg);

// provider, transport, custom, timeout (as stored), no_fallback or bootstrap
// (in order) differ.
bool upstreamChanged(const Upstream& old_up, const Upstream& new_up);

// The key paths whose change takes effect only after the engine restarts, in
// this order: "listener.address", "listener.port",
// "listener.cache_size_bytes", "upstream", "statistics.enabled",
// "statistics.query_log", "statistics.retention", "statistics.max_rows",
// "system_dns.apply", "system_dns.adapters", "filtering.enabled". Empty when
// none changed.
std::vector<std::string> RestartRequired(const Config& old_cfg, const Config& new_cfg);
// RestartRequired gives nothing: the edit applies to the running engine.
bool HotApplicable(const Config& old_cfg, const Config& new_cfg);

}  // namespace brisel::config
