// The flags of the upstream, the listener, filtering and statistics.
#include "cmd/brisel-svc/commands/usage.h"
#include "cmd/brisel-svc/flagrows.h"
#include "internal/base/text.h"
#include "internal/lists/lists.h"

namespace brisel::svc::flagrows {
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

}  // namespace

std::vector<FlagDef> engineRows() {
  return {
      // Upstream and listener.
      setting("provider", &RunOpts::providerID, "cloudflare", "upstream provider ID (see -list)"),
      setting("transport", &RunOpts::transport, "doh", "upstream transport: doh, dot or plain"),
      setting("listen", &RunOpts::listen, "127.0.0.1", "local address to serve DNS on"),
      setting("port", &RunOpts::port, "53", "local port to serve DNS on"),
      setting("timeout", &RunOpts::timeout, "5s", "upstream query timeout"),
      setting("cache-size", &RunOpts::cacheSize, "4194304", "response cache size in bytes, a bound filled as answers come (held to 32 GiB); 0 disables"),
      setting("no-fallback", &RunOpts::noFallback, "",
              "do not fall back to another resolver, or to plain DNS, if the upstream fails"),
      option("no-selftest", &RunOpts::noSelfTest, "", "skip the startup query that proves the path works"),
      option("selftest-warn", &RunOpts::selfTestWarn, "",
             "when the startup query fails, say so and keep serving (blocked names are still answered)"),
      setting("upstream", &RunOpts::upstream, "",
              "custom upstream address, overriding -provider (https://dns.example.net/dns-query, "
              "tls://dns.example.net or 192.0.2.53:53)"),
      setting("bootstrap", &RunOpts::bootstrap, kDefaultBootstrap,
              "comma-separated plain-DNS addresses used to resolve a custom upstream's hostname"),
      // Filtering.
      setting("groups", &RunOpts::groups, defaultGroups(),
              "comma-separated blocklist groups to enable (see -list-groups)"),
      setting("block", &RunOpts::block, "", "comma-separated domains to block"),
      setting("allow", &RunOpts::allow, "", "comma-separated domains to allow, overriding every blocklist"),
      setting("list-file", &RunOpts::listFiles, "", "comma-separated paths to extra blocklist files"),
      setting("list-url", &RunOpts::listURLs, "", "comma-separated URLs of extra blocklists"),
      option("list-format", &RunOpts::listFormat, "hosts",
             "format of -list-file and -list-url lists: hosts, domains or adguard"),
      setting("block-mode", &RunOpts::blockMode, "nxdomain",
              "how to answer blocked queries: nxdomain, zeroip, nodata or refused"),
      located(option("cache-dir", &RunOpts::cacheDir, "", "blocklist cache directory (default: per-user cache dir)")),
      option("refresh", &RunOpts::refresh, "", "refetch every blocklist, ignoring the cache"),
      setting("no-filter", &RunOpts::noFilter, "", "disable filtering and act as a plain forwarder"),
      setting("no-doh-guard", &RunOpts::noDoHGuard, "", "do not block public DoH resolver hostnames"),
      setting("safe-search", &RunOpts::safeSearch, "",
              "force filtered search results: on, off, strict, moderate or search-only"),
      // Statistics.
      located(option("db", &RunOpts::dbPath, "",
             "statistics database path (default: per-user config dir; the service keeps its own in the machine "
             "data folder, C:\\ProgramData\\Brisel\\brisel.db, which -stats and -show-usage read when named here)")),
      setting("retention", &RunOpts::retention, "168h0m0s", "how long to keep individual query log rows"),
      setting("max-rows", &RunOpts::maxRows, "1000000", "hard cap on query log rows"),
      setting("no-query-log", &RunOpts::noQueryLog, "",
              "keep aggregate counters only; never record individual domains"),
      setting("no-stats", &RunOpts::noStats, "", "disable statistics entirely"),
      command(660, "stats", &RunOpts::stats,
              "print statistics from the database and exit; without -db, when this account's own database is "
              "missing or empty, it says where the service keeps its statistics",
              reported(runStats)),
      option("stats-window", &RunOpts::statsWindow, "24h0m0s", "window for -stats tables; 0 means everything retained"),
      option("stats-limit", &RunOpts::statsLimit, "10", "rows per -stats table"),
  };
}

}  // namespace brisel::svc::flagrows
