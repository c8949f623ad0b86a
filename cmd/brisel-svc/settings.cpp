#include "cmd/brisel-svc/settings.h"

#include <cstdio>
#include <iostream>

#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/platform/token.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

// Whether the item already reads host:port or [v6]:port.
bool hasPort(std::string_view item) {
  if (!item.empty() && item.front() == '[') {
    size_t close = item.find(']');
    return close != std::string_view::npos && close + 1 < item.size() && item[close + 1] == ':' &&
           item.find(':', close + 2) == std::string_view::npos;
  }
  size_t colon = item.find(':');
  return colon != std::string_view::npos && item.find(':', colon + 1) == std::string_view::npos;
}

}  // namespace

bool runningAsService() { return winsvc::IsService(); }

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& item : Split(text, ",")) {
    std::string_view t = TrimSpace(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> normalizeBootstrap(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& item : splitList(text)) {
    if (hasPort(item)) {
      out.push_back(std::move(item));
    } else if (item.find(':') == std::string::npos) {
      out.push_back(item + ":53");
    } else {
      out.push_back("[" + item + "]:53");
    }
  }
  return out;
}

std::vector<config::CustomList> flagCustomLists(const RunOpts& o) {
  std::string format = o.listFormat.empty() ? "hosts" : o.listFormat;
  std::vector<config::CustomList> out;
  for (const std::string& s : splitList(o.listFiles)) out.push_back({s, format, ""});
  for (const std::string& s : splitList(o.listURLs)) out.push_back({s, format, ""});
  return out;
}

Result<std::pair<bool, std::string>> safeSearchModeFor(std::string_view text) {
  if (text == "on") return std::pair<bool, std::string>{true, "moderate"};
  if (text == "off") return std::pair<bool, std::string>{false, "off"};
  if (text == "strict") return std::pair<bool, std::string>{true, "strict"};
  if (text == "moderate") return std::pair<bool, std::string>{true, "moderate"};
  if (text == "search-only") return std::pair<bool, std::string>{true, "off"};
  return Fail(Errorf("-safe-search {}: want on, off, strict, moderate or search-only", Quote(text)));
}

config::Config applyFlagOverrides(const std::set<std::string>& ex, config::Config c, const RunOpts& o) {
  auto given = [&](const char* name) { return ex.count(name) > 0; };
  if (given("provider")) c.Upstream.Provider = o.providerID;
  if (given("transport")) c.Upstream.Transport = o.transport;
  if (given("upstream")) c.Upstream.Custom = o.upstream;
  if (given("bootstrap")) c.Upstream.Bootstrap = normalizeBootstrap(o.bootstrap);
  if (given("timeout")) c.Upstream.Timeout = o.timeout;
  if (given("no-fallback")) c.Upstream.NoFallback = o.noFallback;
  if (given("listen")) c.Listener.Address = o.listen;
  if (given("port")) c.Listener.Port = o.port;
  if (given("cache-size")) c.Listener.CacheSizeBytes = o.cacheSize;
  if (given("no-filter")) c.Filtering.Enabled = !o.noFilter;
  if (given("groups")) c.Filtering.Groups = splitList(o.groups);
  if (given("block")) c.Filtering.Block = splitList(o.block);
  if (given("allow")) c.Filtering.Allow = splitList(o.allow);
  if (given("block-mode")) c.Filtering.BlockMode = o.blockMode;
  if (given("no-doh-guard")) c.Filtering.DoHGuard = !o.noDoHGuard;
  if (given("list-file") || given("list-url")) c.Filtering.CustomLists = flagCustomLists(o);
  if (given("no-stats")) c.Statistics.Enabled = !o.noStats;
  if (given("no-query-log")) c.Statistics.QueryLog = !o.noQueryLog;
  if (given("retention")) c.Statistics.Retention = o.retention;
  if (given("max-rows")) c.Statistics.MaxRows = o.maxRows;
  if (given("safe-search")) {
    if (auto mode = safeSearchModeFor(o.safeSearch)) {
      c.SafeSearch.Enabled = mode->first;
      c.SafeSearch.YouTube = mode->second;
    }
  }
  if (given("unblock-delay")) c.Protection.UnblockDelay = o.unblockDelay;
  if (given("apply-dns")) c.SystemDNS.Apply = o.applyDNS;
  if (given("dns-adapters")) c.SystemDNS.Adapters = splitList(o.dnsAdapters);
  if (given("dns-watch-interval")) c.SystemDNS.WatchInterval = o.dnsWatchInterval;
  if (given("dns-health-interval")) c.SystemDNS.HealthInterval = o.dnsHealthInterval;
  return c;
}

std::vector<std::string> givenSettingsFlags(const std::set<std::string>& ex) {
  std::vector<std::string> out;
  for (const std::string& name : settingsFlags()) {
    if (ex.count(name)) out.push_back("-" + name);
  }
  return out;
}

std::vector<std::string> serviceInstallArgs(const std::vector<std::string>& args) {
  std::set<std::string> drop(settingsFlags().begin(), settingsFlags().end());
  drop.insert({"service", "password", "with-password-file"});
  return winsvc::ServiceArgs(args, drop);
}

std::function<Result<std::string>()> machineSettingsPath = [] { return config::DefaultPath(); };

Result<std::string> settingsPath(const RunOpts& o) {
  if (!o.configPath.empty()) return o.configPath;
  return layoutdirs::SettingsPath(runningAsService(), platform::IsElevated());
}

Result<Loaded> loadSettings(const std::set<std::string>& ex, const RunOpts& o, std::string* path_out) {
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  if (path_out) *path_out = *path;
  config::Config c;
  if (Status st = config::Load(*path, &c); !st && !Is(st.error(), config::ErrNoSettingsFile)) {
    return Fail(st.error());
  }
  c = applyFlagOverrides(ex, std::move(c), o);
  if (Status st = c.Validate(); !st) return Fail(Wrapf(st.error(), "settings after flag overrides"));
  return Loaded{*path, std::move(c)};
}

Result<config::Config> loadLastGood(const std::string& settings_path, const std::set<std::string>& ex,
                                    const RunOpts& o) {
  auto report = guard::Inspect(DirName(settings_path));
  if (!report) return Fail(report.error());
  if (report->UsersCanWrite) {
    return Fail(Errorf("any user can write to the data directory, so the copy there cannot be trusted"));
  }
  config::Config c;
  if (Status st = config::Load(LastGoodPath(settings_path), &c); !st) return Fail(st.error());
  c = applyFlagOverrides(ex, std::move(c), o);
  if (Status st = c.Validate(); !st) return Fail(st.error());
  return c;
}

Gate serviceGate(const RunOpts& o) {
  // A file that is missing or cannot be read falls back to the last good
  // copy, else to the defaults, which ask nothing: the service's commands
  // (uninstalling above all) must keep working on a damaged file, and
  // refusing them buys nothing, since deleting the file gets past them too.
  auto path = machineSettingsPath();
  if (!path) {
    return Gate{config::Default(), fmt::format("The settings location could not be resolved ({}), so no password "
                                               "is asked for.",
                                               path.error().Message())};
  }
  config::Config c;
  Status st = config::Load(*path, &c);
  if (st) return Gate{c, ""};
  auto copy = loadLastGood(*path, {}, o);
  if (Is(st.error(), config::ErrNoSettingsFile)) {
    if (copy) {
      return Gate{*copy, "The settings file is missing, so the password is checked against the copy of the "
                         "last settings that worked."};
    }
    return Gate{config::Default(), ""};
  }
  if (copy) {
    return Gate{*copy, "The settings file could not be read, so the password is checked against the copy of "
                       "the last settings that worked."};
  }
  return Gate{config::Default(), fmt::format("The settings could not be read ({}), and there is no usable copy to "
                                             "check a password against, so none is asked for.",
                                             st.error().Message())};
}

Result<std::string> marshalIndent(const config::Config& c) {
  auto text = config::Encode(c);
  if (!text) return Fail(Wrapf(text.error(), "encoding settings"));
  std::string s = std::move(*text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace brisel::svc
