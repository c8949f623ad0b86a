// The flags of the application, browser, extension and folder blocks.
#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/commands/browsers.h"
#include "cmd/brisel-svc/commands/extensions.h"
#include "cmd/brisel-svc/commands/paths.h"
#include "cmd/brisel-svc/flagrows.h"

namespace brisel::svc::flagrows {
namespace {

std::vector<FlagDef> appRows() {
  return {
      command(530, "show-apps", &RunOpts::showApps, "print which applications are blocked and exit (read-only)",
              reported(runShowApps)),
      editing(580, "block-app", &RunOpts::blockApp, "block an application: a full path, or a bare name like game.exe",
              runBlockApp),
      editing(590, "unblock-app", &RunOpts::unblockApp, "remove an application block by executable name",
              runUnblockApp),
      option("app-methods", &RunOpts::appMethods, "launch",
             "how to block -block-app: launch (the program will not start), network (it runs but is offline), "
             "or both comma-separated"),
      option("confirm-recovery-tools", &RunOpts::confirmRecovery, "",
             "allow blocking cmd.exe, PowerShell, Registry Editor and Task Manager"),
      command(540, "restore-apps", &RunOpts::restoreApps, "remove every application block Brisel applied and exit",
              runRestoreApps),
      command(550, "show-browsers", &RunOpts::showBrowsers,
              "print which browsers the browser lock stops, and what is running now, then exit (read-only)",
              reported(runShowBrowsers)),
      command(560, "lock-browsers", &RunOpts::lockBrowsers,
              "stop every browser Brisel cannot filter from launching (needs admin)", runLockBrowsers),
      command(570, "unlock-browsers", &RunOpts::unlockBrowsers,
              "remove the browser launch blocks, leaving your own application blocks alone", runUnlockBrowsers),
  };
}

std::vector<FlagDef> extensionRows() {
  return {
      command(450, "show-extensions", &RunOpts::showExts,
              "print which browser extensions are enforced and exit (read-only)", runShowExtensions),
      editing(470, "enforce-extension", &RunOpts::enforceExt,
              "install a browser extension by policy and stop it being disabled or removed (see -show-extensions "
              "for the IDs)",
              runEnforceExtension),
      editing(480, "release-extension", &RunOpts::releaseExt,
              "stop enforcing a browser extension, making it removable again", runReleaseExtension),
      option("extension-xpi", &RunOpts::extensionXPI, "",
             "URL of the .xpi for -enforce-extension; Firefox cannot install from an ID alone"),
      command(460, "restore-extensions", &RunOpts::restoreExts,
              "remove every browser extension policy Brisel wrote, then exit", runRestoreExtensions),
  };
}

std::vector<FlagDef> pathRows() {
  return {
      command(490, "show-paths", &RunOpts::showPaths,
              "print which folders and files are blocked and exit (read-only)", runShowPaths),
      editing(510, "block-path", &RunOpts::blockPath, "deny access to a folder or file", runBlockPath),
      editing(520, "unblock-path", &RunOpts::unblockPath, "remove a folder or file block", runUnblockPath),
      option("path-audience", &RunOpts::pathAudience, "users",
             "who a -block-path denies: users, or everyone (which includes administrators)"),
      command(500, "restore-paths", &RunOpts::restorePaths, "restore every blocked folder and file, then exit",
              runRestorePaths),
  };
}

}  // namespace

std::vector<FlagDef> blockRows() { return joined({appRows, extensionRows, pathRows}); }

}  // namespace brisel::svc::flagrows
