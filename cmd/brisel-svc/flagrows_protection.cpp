// The flags of the settings password, the partner, pauses, uninstall
// protection and the HTTPS content filter.
#include "cmd/brisel-svc/commands/installer.h"
#include "cmd/brisel-svc/commands/pause.h"
#include "cmd/brisel-svc/commands/protection.h"
#include "cmd/brisel-svc/commands/webfilter.h"
#include "cmd/brisel-svc/flagrows.h"

namespace brisel::svc::flagrows {
namespace {

std::vector<FlagDef> passwordRows() {
  return {
      editing(40, "set-password", &RunOpts::setPassword,
              "set the settings password (read from stdin, never a flag) and exit; asks the current password, "
              "or a code from the partner's phone while an accountability partner is set",
              [](const RunOpts& o) { return runSetPassword(o, false); }),
      editing(50, "clear-password", &RunOpts::clearPassword,
              "remove the settings password and exit; asks it, or a code from the partner's phone while an "
              "accountability partner is set",
              [](const RunOpts& o) { return runSetPassword(o, true); }),
      option("password", &RunOpts::password, "",
             "settings password, visible to every user in the process list; omit it to be prompted, or use "
             "-with-password-file, either of which keeps it out of the process list"),
      command(60, "show-protection", &RunOpts::showProtection,
              "report how well the settings themselves are protected, then exit", runShowProtection),
      command(70, "has-password", &RunOpts::hasPassword,
              "internal: exit 5 if a settings password is stored, for the installer", runHasPassword),
      command(80, "partner-name", &RunOpts::partnerName,
              "internal: print the accountability partner's name and exit 5 if one is in force, for the installer",
              runPartnerName),
      lasting(editing(20, "pause", &RunOpts::pause, "suspend filtering for this long and exit; under the unblock delay the pause waits, and asking "
                      "again for the pause that waits is not another of the day's pauses",
                      [](const RunOpts& o) { return runPause(o.pause, false, o); }),
              "15m"),
      editing(30, "resume", &RunOpts::resume, "resume filtering after a pause and exit",
              [](const RunOpts& o) { return runPause(Duration(0), true, o); }),
  };
}

std::vector<FlagDef> installerRows() {
  return {
      command(390, "uninstall-gate", &RunOpts::uninstallGate,
              "report whether uninstalling has to ask for the settings password, then exit; on a settings file "
              "that cannot be read it asks the last good copy, else nothing, and says so", runUninstallGate),
      command(400, "hard-moment", &RunOpts::hardMoment,
              "internal: print when the hard moment ends and exit 8 while one is in force, for the uninstaller",
              runHardMoment),
      located(command(410, "check-password-file", &RunOpts::passwordFile,
              "verify the settings password held in this file, delete the file, and exit", runCheckPasswordFile)),
      located(editing(420, "set-password-file", &RunOpts::setPasswordFile,
              "set the settings password from this file, delete the file, and exit (used by the installer)",
              runSetPasswordFile)),
      // Not a command: read before dispatch, its text replaces -password.
      located(option("with-password-file", &RunOpts::withPasswordFile, "",
             "the settings password for this command, from a file that is deleted once read (used by the "
             "installer, for -unlock-service and -service uninstall); only a hand-off file in the temporary "
             "folder is taken: brisel-*.json, or the installer's Brisel-update\\password")),
      editing(440, "lock-service", &RunOpts::lockService,
              "deny stopping and deleting the service to admins and interactive users (needs admin)",
              runLockService),
      command(430, "unlock-service", &RunOpts::unlockService,
              "allow stopping the service again; the escape hatch for uninstall protection, which works on a "
              "damaged settings file too", runUnlockService),
  };
}

std::vector<FlagDef> webFilterRows() {
  return {
      command(130, "web-filter", &RunOpts::webFilter,
              "run the HTTPS content filter in the foreground; it decrypts the HTTPS of every program that "
              "connects to it, not only browsers",
              [](const Context& ctx, const RunOpts& o) { return runWebFilter(ctx, o); }),
      option("web-filter-addr", &RunOpts::webFilterAddr, "",
             "address for -web-filter to listen on, host:port with a port from 1 to 65535 (default "
             "127.0.0.1:7854, loopback only)"),
      option("web-filter-exceptions", &RunOpts::webFilterExcept, "",
             "override the hosts -web-filter passes through unopened; \"none\" opens everything (diagnostic)"),
      option("web-filter-noise", &RunOpts::webFilterNoise, "",
             "with -web-filter, write the fingerprint noise script into every page it opens"),
      option("web-filter-route", &RunOpts::webFilterRoute, "",
             "while -web-filter runs, point this machine's proxy settings at it and block QUIC, putting both "
             "back on exit"),
      command(110, "restore-web-filter", &RunOpts::restoreWebFilter,
              "undo everything the web filter changed: proxy settings, QUIC rules and the certificate authority, "
              "then exit",
              reported(runRestoreWebFilter)),
      command(120, "web-ca", &RunOpts::webCA,
              "manage the web filter's certificate authority: show, create, install or remove", reported(runWebCA)),
  };
}

}  // namespace

std::vector<FlagDef> protectionRows() { return joined({passwordRows, installerRows, webFilterRows}); }

}  // namespace brisel::svc::flagrows
