#include "cmd/brisel-svc/flags.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "internal/base/text.h"
#include "internal/lists/lists.h"

namespace brisel::svc {
namespace {

// The plain-DNS addresses of two public resolvers.
constexpr char kDefaultBootstrap[] = "1.1.1.1:53,9.9.9.9:53";

std::string defaultGroups() {
  std::vector<std::string> on;
  for (const lists::Group& g : lists::Groups()) {
    if (g.DefaultOn) on.push_back(g.ID);
  }
  return JoinStrings(on, ",");
}

// One row. A macro-free helper keeps the table readable.
template <class T>
FlagDef row(std::string name, T RunOpts::*field, std::string dflt, std::string usage,
            bool settings = false) {
  return FlagDef{std::move(name), field, std::move(dflt), std::move(usage), settings};
}
constexpr bool kSettings = true;

std::vector<FlagDef> buildTable() {
  std::vector<FlagDef> t;
  auto add = [&](FlagDef f) { t.push_back(std::move(f)); };
  // Upstream and listener.
  add(row("provider", &RunOpts::providerID, "cloudflare", "upstream provider ID (see -list)", kSettings));
  add(row("transport", &RunOpts::transport, "doh", "upstream transport: doh, dot or plain", kSettings));
  add(row("listen", &RunOpts::listen, "127.0.0.1", "local address to serve DNS on", kSettings));
  add(row("port", &RunOpts::port, "53", "local port to serve DNS on", kSettings));
  add(row("timeout", &RunOpts::timeout, "5s", "upstream query timeout", kSettings));
  add(row("cache-size", &RunOpts::cacheSize, "4194304", "response cache size in bytes; 0 disables", kSettings));
  add(row("no-fallback", &RunOpts::noFallback, "",
          "do not fall back to another resolver, or to plain DNS, if the upstream fails", kSettings));
  add(row("no-selftest", &RunOpts::noSelfTest, "", "skip the startup query that proves the path works"));
  add(row("selftest-warn", &RunOpts::selfTestWarn, "",
          "when the startup query fails, say so and keep serving (blocked names are still answered)"));
  add(row("upstream", &RunOpts::upstream, "",
          "custom upstream address, overriding -provider (https://dns.example.net/dns-query, "
          "tls://dns.example.net or 192.0.2.53:53)", kSettings));
  add(row("bootstrap", &RunOpts::bootstrap, kDefaultBootstrap,
          "comma-separated plain-DNS addresses used to resolve a custom upstream's hostname", kSettings));
  // Filtering.
  add(row("groups", &RunOpts::groups, defaultGroups(),
          "comma-separated blocklist groups to enable (see -list-groups)", kSettings));
  add(row("block", &RunOpts::block, "", "comma-separated domains to block", kSettings));
  add(row("allow", &RunOpts::allow, "", "comma-separated domains to allow, overriding every blocklist", kSettings));
  add(row("list-file", &RunOpts::listFiles, "", "comma-separated paths to extra blocklist files", kSettings));
  add(row("list-url", &RunOpts::listURLs, "", "comma-separated URLs of extra blocklists", kSettings));
  add(row("list-format", &RunOpts::listFormat, "hosts",
          "format of -list-file and -list-url lists: hosts, domains or adguard"));
  add(row("block-mode", &RunOpts::blockMode, "nxdomain",
          "how to answer blocked queries: nxdomain, zeroip, nodata or refused", kSettings));
  add(row("cache-dir", &RunOpts::cacheDir, "", "blocklist cache directory (default: per-user cache dir)"));
  add(row("refresh", &RunOpts::refresh, "", "refetch every blocklist, ignoring the cache"));
  add(row("no-filter", &RunOpts::noFilter, "", "disable filtering and act as a plain forwarder", kSettings));
  add(row("no-doh-guard", &RunOpts::noDoHGuard, "", "do not block public DoH resolver hostnames", kSettings));
  add(row("safe-search", &RunOpts::safeSearch, "",
          "force filtered search results: on, off, strict, moderate or search-only", kSettings));
  // Statistics.
  add(row("db", &RunOpts::dbPath, "", "statistics database path (default: per-user config dir)"));
  add(row("retention", &RunOpts::retention, "168h0m0s", "how long to keep individual query log rows", kSettings));
  add(row("max-rows", &RunOpts::maxRows, "1000000", "hard cap on query log rows", kSettings));
  add(row("no-query-log", &RunOpts::noQueryLog, "",
          "keep aggregate counters only; never record individual domains", kSettings));
  add(row("no-stats", &RunOpts::noStats, "", "disable statistics entirely", kSettings));
  add(row("stats", &RunOpts::stats, "", "print statistics from the database and exit"));
  add(row("stats-window", &RunOpts::statsWindow, "24h0m0s", "window for -stats tables; 0 means everything retained"));
  add(row("stats-limit", &RunOpts::statsLimit, "10", "rows per -stats table"));
  // System DNS, egress and service.
  add(row("apply-dns", &RunOpts::applyDNS, "",
          "make Brisel this machine's resolver by changing adapter DNS (needs admin)", kSettings));
  add(row("dns-adapters", &RunOpts::dnsAdapters, "",
          "restrict -apply-dns to these adapter names (default: all eligible)", kSettings));
  add(row("dns-snapshot", &RunOpts::snapshotPath, "",
          "where to record pre-change DNS settings (default: beside the database)"));
  add(row("dns-watch-interval", &RunOpts::dnsWatchInterval, "5s", "how often to re-check adapters for drift", kSettings));
  add(row("dns-health-interval", &RunOpts::dnsHealthInterval, "15s",
          "how often to probe the resolver while it owns DNS", kSettings));
  add(row("dns-retake-delay", &RunOpts::dnsRetakeDelay, "30s",
          "how long to wait before taking DNS back after the failsafe handed it back (later waits: 4 and 20 times "
          "as long)"));
  add(row("dns-probe-server", &RunOpts::dnsProbeServer, "",
          "host:port that the failsafe asks in place of port 53 of each earlier DNS server (for tests)"));
  add(row("show-dns", &RunOpts::showDNS, "", "print the machine's DNS configuration and exit (read-only)"));
  add(row("restore-dns", &RunOpts::restoreDNS, "", "restore DNS from the snapshot and exit (emergency recovery)"));
  add(row("service", &RunOpts::serviceAction, "",
          "manage the Windows Service: install, uninstall, start, stop, restart or status"));
  add(row("service-run", &RunOpts::serviceRun, "", "internal: run as the Windows Service body"));
  add(row("predecessor", &RunOpts::predecessor, "", "handle another program holding port 53: check or replace"));
  add(row("egress", &RunOpts::egressAction, "", "the DNS egress lockdown: show, apply or remove"));
  // Browser DNS-over-HTTPS policy.
  add(row("show-doh", &RunOpts::showDoH, "", "print browser DoH policy state and exit (read-only)"));
  add(row("doh-lockdown", &RunOpts::dohLockdown, "",
          "disable DoH in Chrome, Edge, Firefox and friends by policy (needs admin)"));
  add(row("restore-doh", &RunOpts::restoreDoH, "", "restore browser DoH policy from the snapshot and exit"));
  add(row("doh-snapshot", &RunOpts::dohSnapshot, "",
          "where to record pre-change browser policy (default: beside the database)"));
  // Settings file.
  add(row("config", &RunOpts::configPath, "",
          "settings file (default: machine-wide under ProgramData, else per-user)"));
  add(row("show-config", &RunOpts::showConfig, "", "print the settings in force and exit"));
  add(row("save-config", &RunOpts::saveConfig, "", "write the settings in force to the settings file and exit"));
  add(row("import-settings", &RunOpts::importSettings, "",
          "replace the settings from a JSON file and exit (used by the interface to write settings elevated)"));
  add(row("unblock-delay", &RunOpts::unblockDelay, "0s",
          "how long a change that weakens protection waits before taking effect", kSettings));
  add(row("show-pending", &RunOpts::showPending, "",
          "print any settings change held back by the unblock delay, then exit"));
  add(row("protect-settings", &RunOpts::protectSettings, "",
          "restrict the settings file to administrators (needs admin) and exit"));
  // Plans, schedules, focus, sites, categories and status.
  add(row("show-safe-search", &RunOpts::showSafeSearch, "", "print the safe-search rewrites in force and exit"));
  add(row("show-schedule", &RunOpts::showSchedule, "",
          "print the blocklist schedules and whether they are blocking now, then exit"));
  add(row("plans", &RunOpts::showPlans, "",
          "list the blocking plans and whether each is blocking now, then exit (-json for scripts)"));
  add(row("plan-on", &RunOpts::planOn, "",
          "switch a blocking plan on, by name or id, then exit; asks for nothing, since it adds protection"));
  add(row("plan-off", &RunOpts::planOff, "",
          "switch a blocking plan off, by name or id, then exit; asks for the password or partner's code "
          "and waits out the unblock delay"));
  add(row("plan-status", &RunOpts::planStatus, "",
          "print whether a blocking plan is blocking now and exit 0 if it is, 9 if not"));
  add(row("json", &RunOpts::json, "", "print -plans or -status as JSON"));
  add(row("commands", &RunOpts::commands, "",
          "list the everyday commands, for scripts and Task Scheduler, then exit"));
  add(row("status", &RunOpts::status, "", "print one summary of everything in force, then exit (-json for scripts)"));
  add(row("focus-start", &RunOpts::focusStart, "",
          "start a focus session with the preset classic, long or deep, then exit"));
  add(row("focus-blocks", &RunOpts::focusBlocks, "4", "how many work blocks -focus-start runs"));
  add(row("focus-stop", &RunOpts::focusStop, "", "stop the focus session, then exit"));
  add(row("focus-status", &RunOpts::focusStatus, "",
          "print what the focus session is doing and exit 0 if one is running, 9 if not"));
  add(row("start-hard-moment", &RunOpts::startHardMoment, "0s",
          "start a hard moment of 1h, 4h or 24h, then exit; nothing ends it early"));
  add(row("block-site", &RunOpts::blockSite, "",
          "always block a website (a rule as on the Websites screen), then exit"));
  add(row("unblock-site", &RunOpts::unblockSite, "",
          "take a website off the always-block list, then exit; asks for the password or partner's code"));
  add(row("allow-site", &RunOpts::allowSite, "",
          "always allow a website, then exit; asks for the password or partner's code"));
  add(row("unallow-site", &RunOpts::unallowSite, "", "take a website off the always-allow list, then exit"));
  add(row("category-on", &RunOpts::categoryOn, "",
          "switch a blocklist category on around the clock, by id or name, then exit"));
  add(row("category-off", &RunOpts::categoryOff, "",
          "switch a blocklist category off, by id or name, then exit; asks for the password or partner's code"));
  add(row("show-usage", &RunOpts::showUsage, "",
          "print how long applications were used and which sites were busy, then exit (this account's own record)"));
  add(row("usage-window", &RunOpts::usageWindow, "24h0m0s", "how far back -show-usage looks"));
  add(row("usage-db", &RunOpts::usageDB, "",
          "usage database for -show-usage (default: this account's own, under LOCALAPPDATA)"));
  // Password, partner and protection.
  add(row("set-password", &RunOpts::setPassword, "",
          "set the settings password (read from stdin, never a flag) and exit"));
  add(row("clear-password", &RunOpts::clearPassword, "", "remove the settings password and exit"));
  add(row("password", &RunOpts::password, "",
          "settings password, visible to every user in the process list; omit it to be prompted, or use "
          "-with-password-file, either of which keeps it out of the process list"));
  add(row("show-protection", &RunOpts::showProtection, "",
          "report how well the settings themselves are protected, then exit"));
  add(row("has-password", &RunOpts::hasPassword, "",
          "internal: exit 5 if a settings password is stored, for the installer"));
  add(row("partner-name", &RunOpts::partnerName, "",
          "internal: print the accountability partner's name and exit 5 if one is in force, for the installer"));
  add(row("pause", &RunOpts::pause, "0s", "suspend filtering for this long and exit"));
  add(row("resume", &RunOpts::resume, "", "resume filtering after a pause and exit"));
  add(row("uninstall-gate", &RunOpts::uninstallGate, "",
          "report whether uninstalling has to ask for the settings password, then exit"));
  add(row("hard-moment", &RunOpts::hardMoment, "",
          "internal: print when the hard moment ends and exit 8 while one is in force, for the uninstaller"));
  add(row("check-password-file", &RunOpts::passwordFile, "",
          "verify the settings password held in this file, delete the file, and exit"));
  add(row("set-password-file", &RunOpts::setPasswordFile, "",
          "set the settings password from this file, delete the file, and exit (used by the installer)"));
  add(row("with-password-file", &RunOpts::withPasswordFile, "",
          "the settings password for this command, from a file that is deleted once read (used by the "
          "installer, for -unlock-service and -service uninstall)"));
  add(row("lock-service", &RunOpts::lockService, "",
          "deny stopping and deleting the service to admins and interactive users (needs admin)"));
  add(row("unlock-service", &RunOpts::unlockService, "",
          "allow stopping the service again; the escape hatch for uninstall protection"));
  // HTTPS content filter.
  add(row("web-filter", &RunOpts::webFilter, "",
          "run the HTTPS content filter in the foreground; it decrypts the HTTPS of every program that "
          "connects to it, not only browsers"));
  add(row("web-filter-addr", &RunOpts::webFilterAddr, "",
          "address for -web-filter to listen on (default 127.0.0.1:7854, loopback only)"));
  add(row("web-filter-exceptions", &RunOpts::webFilterExcept, "",
          "override the hosts -web-filter passes through unopened; \"none\" opens everything (diagnostic)"));
  add(row("web-filter-noise", &RunOpts::webFilterNoise, "",
          "with -web-filter, write the fingerprint noise script into every page it opens"));
  add(row("web-filter-route", &RunOpts::webFilterRoute, "",
          "while -web-filter runs, point this machine's proxy settings at it and block QUIC, putting both "
          "back on exit"));
  add(row("restore-web-filter", &RunOpts::restoreWebFilter, "",
          "undo everything the web filter changed: proxy settings, QUIC rules and the certificate authority, "
          "then exit"));
  add(row("web-ca", &RunOpts::webCA, "",
          "manage the web filter's certificate authority: show, create, install or remove"));
  // Applications and browsers.
  add(row("show-apps", &RunOpts::showApps, "", "print which applications are blocked and exit (read-only)"));
  add(row("block-app", &RunOpts::blockApp, "",
          "block an application: a full path, or a bare name like game.exe"));
  add(row("unblock-app", &RunOpts::unblockApp, "", "remove an application block by executable name"));
  add(row("app-methods", &RunOpts::appMethods, "launch",
          "how to block -block-app: launch (the program will not start), network (it runs but is offline), "
          "or both comma-separated"));
  add(row("confirm-recovery-tools", &RunOpts::confirmRecovery, "",
          "allow blocking cmd.exe, PowerShell, Registry Editor and Task Manager"));
  add(row("restore-apps", &RunOpts::restoreApps, "", "remove every application block Brisel applied and exit"));
  add(row("show-browsers", &RunOpts::showBrowsers, "",
          "print which browsers the browser lock stops, and what is running now, then exit (read-only)"));
  add(row("lock-browsers", &RunOpts::lockBrowsers, "",
          "stop every browser Brisel cannot filter from launching (needs admin)"));
  add(row("unlock-browsers", &RunOpts::unlockBrowsers, "",
          "remove the browser launch blocks, leaving your own application blocks alone"));
  // Browser extensions.
  add(row("show-extensions", &RunOpts::showExts, "",
          "print which browser extensions are enforced and exit (read-only)"));
  add(row("enforce-extension", &RunOpts::enforceExt, "",
          "install a browser extension by policy and stop it being disabled or removed (see -show-extensions "
          "for the IDs)"));
  add(row("release-extension", &RunOpts::releaseExt, "",
          "stop enforcing a browser extension, making it removable again"));
  add(row("extension-xpi", &RunOpts::extensionXPI, "",
          "URL of the .xpi for -enforce-extension; Firefox cannot install from an ID alone"));
  add(row("restore-extensions", &RunOpts::restoreExts, "",
          "remove every browser extension policy Brisel wrote, then exit"));
  // Folders and files.
  add(row("show-paths", &RunOpts::showPaths, "", "print which folders and files are blocked and exit (read-only)"));
  add(row("block-path", &RunOpts::blockPath, "", "deny access to a folder or file"));
  add(row("unblock-path", &RunOpts::unblockPath, "", "remove a folder or file block"));
  add(row("path-audience", &RunOpts::pathAudience, "users",
          "who a -block-path denies: users, or everyone (which includes administrators)"));
  add(row("restore-paths", &RunOpts::restorePaths, "", "restore every blocked folder and file, then exit"));
  // Diagnostics, listings and logging.
  add(row("check", &RunOpts::check, "", "comma-separated domains to test against the blocklists, then exit"));
  add(row("site-age", &RunOpts::siteAge, "",
          "comma-separated sites to ask the registries' age of, as the new-site warning does, then exit"));
  add(row("query", &RunOpts::query, "",
          "send a real DNS query for this domain to the engine at -listen/-port, print the result, then exit"));
  add(row("measure", &RunOpts::measure, "", "load the blocklists, report rule count and memory, then exit"));
  add(row("list", &RunOpts::list, "", "list available upstream providers and exit"));
  add(row("list-groups", &RunOpts::listGroups, "", "list available blocklist groups and exit"));
  add(row("verbose", &RunOpts::verbose, "", "enable debug logging"));
  return t;
}

// The words a boolean flag value may be: 1, t, T, true, TRUE or True for
// true; 0, f, F, false, FALSE or False for false.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

template <class T>
Result<T> parseDecimal(std::string_view s) {
  T v{};
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return Fail(Errorf("parse error"));
  }
  if (ec == std::errc::result_out_of_range) return Fail(Errorf("value out of range"));
  return v;
}

bool isZeroDefault(const FlagDef& f) {
  const std::string& d = f.defaultText;
  return d.empty() || d == "0" || d == "0s" || d == "false";
}

const char* kindName(FlagKind k) {
  switch (k) {
    case FlagKind::Text: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::Uint: return "uint";
    case FlagKind::Duration: return "duration";
    case FlagKind::Bool: return "";
  }
  return "";
}

}  // namespace

FlagKind FlagDef::Kind() const {
  switch (field.index()) {
    case 0: return FlagKind::Text;
    case 1: return FlagKind::Bool;
    case 2: return FlagKind::Int;
    case 3: return FlagKind::Uint;
    default: return FlagKind::Duration;
  }
}

const std::vector<FlagDef>& Flags() {
  static const std::vector<FlagDef> table = buildTable();
  return table;
}

const FlagDef* FindFlag(std::string_view name) {
  static const std::map<std::string, const FlagDef*, std::less<>> index = [] {
    std::map<std::string, const FlagDef*, std::less<>> m;
    for (const FlagDef& f : Flags()) m.emplace(f.name, &f);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

const std::vector<std::string>& settingsFlags() {
  static const std::vector<std::string> names = {
      "provider",  "transport",    "upstream",      "bootstrap",      "timeout",
      "no-fallback", "listen",     "port",          "cache-size",     "no-filter",
      "groups",    "block",        "allow",         "block-mode",     "no-doh-guard",
      "list-file", "list-url",     "no-stats",      "no-query-log",   "retention",
      "max-rows",  "safe-search",  "unblock-delay", "apply-dns",      "dns-adapters",
      "dns-watch-interval", "dns-health-interval"};
  return names;
}

Status SetFlag(const FlagDef& f, std::string_view value, RunOpts* o) {
  return std::visit(
      [&](auto field) -> Status {
        using T = std::remove_reference_t<decltype(o->*field)>;
        if constexpr (std::is_same_v<T, std::string>) {
          o->*field = std::string(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          auto b = parseBool(value);
          if (!b) return Fail(Errorf("parse error"));
          o->*field = *b;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          auto v = parseDecimal<int64_t>(value);
          if (!v) return Fail(v.error());
          o->*field = *v;
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          // A port beyond 65535 is refused rather than narrowed to another.
          auto v = parseDecimal<uint64_t>(value);
          if (!v) return Fail(v.error());
          if (*v > 65535) return Fail(Errorf("a port is at most 65535"));
          o->*field = static_cast<uint16_t>(*v);
        } else {
          auto d = Duration::Parse(value);
          if (!d) return Fail(d.error());
          o->*field = *d;
        }
        return Ok();
      },
      f.field);
}

RunOpts DefaultOptions() {
  RunOpts o;
  for (const FlagDef& f : Flags()) {
    if (f.Kind() == FlagKind::Bool || f.defaultText.empty()) continue;
    (void)SetFlag(f, f.defaultText, &o);
  }
  return o;
}

namespace {

// The commands that take a duration. Zero would read as "not given" and
// start the whole engine in the foreground, so a duration given to one of
// them must be positive.
struct DurationCommand {
  std::string_view name;
  Duration RunOpts::*field;
  std::string_view example;
};
constexpr DurationCommand kDurationCommands[] = {
    {"pause", &RunOpts::pause, "15m"},
    {"start-hard-moment", &RunOpts::startHardMoment, "1h"},
};

}  // namespace

ParseOutcome Parse(const std::vector<std::string>& args) {
  ParseOutcome out;
  out.opts = DefaultOptions();
  auto fail = [&](std::string complaint) {
    out.kind = ParseOutcome::kError;
    out.complaint = std::move(complaint);
    return out;
  };
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // not a flag: the rest is ignored
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) break;  // "--" ends the flags
    }
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + std::string(a));
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const FlagDef* f = FindFlag(name);
    if (!f) {
      if (name == "h" || name == "help") {
        out.kind = ParseOutcome::kHelp;
        return out;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (f->Kind() == FlagKind::Bool) {
      if (!value) value = "true";
      if (!SetFlag(*f, *value, &out.opts)) {
        return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": parse error");
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      if (Status st = SetFlag(*f, *value, &out.opts); !st) {
        return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) + ": " +
                    st.error().Message());
      }
    }
    out.opts.explicit_.insert(f->name);
  }
  for (const DurationCommand& c : kDurationCommands) {
    if (out.opts.explicit_.count(std::string(c.name)) && out.opts.*c.field <= Duration(0)) {
      return fail(fmt::format("-{} needs a positive duration, for example -{} {}", c.name, c.name, c.example));
    }
  }
  return out;
}

std::string Usage(std::string_view program) {
  std::vector<const FlagDef*> sorted;
  for (const FlagDef& f : Flags()) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const FlagDef* a, const FlagDef* b) { return a->name < b->name; });
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef* f : sorted) {
    out += "  -" + f->name;
    if (const char* kind = kindName(f->Kind()); *kind) out += std::string(" ") + kind;
    out += "\n    \t" + f->usage;
    if (!isZeroDefault(*f)) {
      out += f->Kind() == FlagKind::Text ? " (default " + Quote(f->defaultText) + ")"
                                         : " (default " + f->defaultText + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace brisel::svc
