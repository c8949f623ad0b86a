// The flags of the diagnostics, the listings and logging.
#include "cmd/brisel-svc/commands/dns.h"
#include "cmd/brisel-svc/commands/sites.h"
#include "cmd/brisel-svc/engine/siteages.h"
#include "cmd/brisel-svc/flagrows.h"

namespace brisel::svc::flagrows {
namespace {

// A listing that cannot fail: it writes its table into a text.
CommandRun table(void (*print)(std::string*)) {
  return reported([print](std::string* out) {
    print(out);
    return Ok();
  });
}

Status siteAge(const Context& ctx, const RunOpts& o, std::string* out) {
  // A checker of its own without a folder: every run asks the registries
  // afresh and nothing is written.
  auto checker = newAgeChecker("");
  return runSiteAge(ctx, o, *checker, out);
}

}  // namespace

std::vector<FlagDef> diagnosticRows() {
  return {
      command(640, "check", &RunOpts::check, "comma-separated domains to test against the blocklists, then exit",
              runCheck),
      command(650, "site-age", &RunOpts::siteAge,
              "comma-separated sites to ask the registries' age of, as the new-site warning does, then exit",
              reported(siteAge)),
      command(630, "query", &RunOpts::query,
              "send a real DNS query for this domain to the engine at -listen/-port, print the result, then exit",
              runQuery),
      command(670, "measure", &RunOpts::measure, "load the blocklists, report rule count and memory, then exit",
              runMeasure),
      listing(20, "list", &RunOpts::list, "list available upstream providers and exit", table(printProviders)),
      listing(30, "list-groups", &RunOpts::listGroups, "list available blocklist groups and exit", table(printGroups)),
      // Not a command: it chooses the logger's threshold.
      option("verbose", &RunOpts::verbose, "", "enable debug logging"),
  };
}

}  // namespace brisel::svc::flagrows
