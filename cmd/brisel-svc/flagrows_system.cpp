// The flags of the machine's DNS, the DNS egress lockdown, the service and
// the browsers' DNS-over-HTTPS policy.
#include "cmd/brisel-svc/commands/dnsstate.h"
#include "cmd/brisel-svc/commands/doh.h"
#include "cmd/brisel-svc/commands/egress.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/flagrows.h"

namespace brisel::svc::flagrows {

std::vector<FlagDef> systemRows() {
  return {
      // System DNS, egress and service.
      setting("apply-dns", &RunOpts::applyDNS, "",
              "make Brisel this machine's resolver by changing adapter DNS (needs admin)"),
      setting("dns-adapters", &RunOpts::dnsAdapters, "",
              "restrict -apply-dns to these adapter names (default: all eligible)"),
      located(option("dns-snapshot", &RunOpts::snapshotPath, "",
             "where to record pre-change DNS settings (default: beside the database)")),
      setting("dns-watch-interval", &RunOpts::dnsWatchInterval, "5s", "how often to re-check adapters for drift"),
      setting("dns-health-interval", &RunOpts::dnsHealthInterval, "15s",
              "how often to probe the resolver while it owns DNS"),
      option("dns-retake-delay", &RunOpts::dnsRetakeDelay, "30s",
             "how long to wait before taking DNS back after the failsafe handed it back (later waits: 4 and 20 "
             "times as long)"),
      option("dns-probe-server", &RunOpts::dnsProbeServer, "",
             "host:port that the failsafe asks in place of port 53 of each earlier DNS server (for tests)"),
      command(340, "show-dns", &RunOpts::showDNS, "print the machine's DNS configuration and exit (read-only)",
              reported(runShowDNS)),
      command(350, "restore-dns", &RunOpts::restoreDNS, "restore DNS from the snapshot and exit (emergency recovery); an adapter that is unplugged gets its own "
              "servers back for when it returns; refused, changing nothing, while an engine that runs holds this "
              "machine's DNS",
              reported(runRestoreDNS)),
      command(620, "service", &RunOpts::serviceAction,
              "manage the Windows Service: install, uninstall, start, stop, restart or status", runService),
      // Not a command: a service process runs the service body whatever
      // else its command line says.
      option("service-run", &RunOpts::serviceRun, "", "internal: run as the Windows Service body"),
      command(610, "predecessor", &RunOpts::predecessor,
              "handle another program holding port 53: check or replace",
              [](const Context& ctx, const RunOpts& o) { return runPredecessor(ctx, o.predecessor); }),
      command(600, "egress", &RunOpts::egressAction,
              "the DNS egress lockdown: show, apply or remove; beside an engine that holds this machine's DNS, apply "
              "puts back only missing rules",
              runEgress),
      // Browser DNS-over-HTTPS policy.
      command(360, "show-doh", &RunOpts::showDoH, "print browser DoH policy state and exit (read-only)",
              reported(runShowDoH)),
      command(370, "doh-lockdown", &RunOpts::dohLockdown,
              "disable DoH in Chrome, Edge, Firefox and friends by policy (needs admin)", reported(runDoHLockdown)),
      command(380, "restore-doh", &RunOpts::restoreDoH, "restore browser DoH policy from the snapshot and exit",
              reported(runRestoreDoH)),
      located(option("doh-snapshot", &RunOpts::dohSnapshot, "",
             "where to record pre-change browser policy (default: beside the database)")),
  };
}

}  // namespace brisel::svc::flagrows
