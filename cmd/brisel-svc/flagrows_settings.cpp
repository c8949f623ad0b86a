// The flags of the settings file, and of the everyday commands that read
// or edit it: plans, schedules, focus sessions, sites, categories, the
// status and the usage record.
#include "cmd/brisel-svc/commands/config.h"
#include "cmd/brisel-svc/commands/dns.h"
#include "cmd/brisel-svc/commands/edit.h"
#include "cmd/brisel-svc/commands/everyday.h"
#include "cmd/brisel-svc/commands/import_settings.h"
#include "cmd/brisel-svc/commands/plans.h"
#include "cmd/brisel-svc/commands/protection.h"
#include "cmd/brisel-svc/commands/showusage.h"
#include "cmd/brisel-svc/commands/status.h"
#include "cmd/brisel-svc/flagrows.h"

namespace brisel::svc::flagrows {
namespace {

std::vector<FlagDef> settingsFileRows() {
  return {
      located(option("config", &RunOpts::configPath, "",
             "settings file, as C:\\... or a path of this build (default: machine-wide under ProgramData, else "
             "per-user)")),
      command(320, "show-config", &RunOpts::showConfig, "print the settings in force and exit",
              [](const RunOpts& o) { return runShowConfig(o.explicit_, o); }),
      editing(330, "save-config", &RunOpts::saveConfig, "write the settings in force to the settings file and exit",
              [](const RunOpts& o) { return runSaveConfig(o.explicit_, o); }),
      located(editing(10, "import-settings", &RunOpts::importSettings,
              "replace the settings from a JSON file and exit (used by the interface to write settings elevated)",
              [](const RunOpts& o) { return runImportSettings(o.importSettings, o); })),
      option("import-sha256", &RunOpts::importSha256, "",
             "the SHA-256 the -import-settings file must have: a file changed after it was written is refused"),
      setting("unblock-delay", &RunOpts::unblockDelay, "0s",
              "how long a change that weakens protection waits before taking effect; a command making one says "
              "it waits and until when, and asked again, that it is already waiting"),
      command(100, "show-pending", &RunOpts::showPending,
              "print any settings change held back by the unblock delay, then exit", runShowPending),
      command(90, "protect-settings", &RunOpts::protectSettings,
              "restrict the settings file to administrators, and take the whole data folder back: every link and "
              "mount point in it deleted, never followed, every file owned by administrators and kept from other "
              "accounts' writes (one another account left there gets the permissions it has from the folder as "
              "its own, and the mode they mean); \"Restricted\" is said only of what ended restricted; what cannot "
              "be put right is a warning and the rest still is (needs admin); then exit",
              runProtectSettings),
  };
}

std::vector<FlagDef> planRows() {
  return {
      command(140, "show-safe-search", &RunOpts::showSafeSearch, "print the safe-search rewrites in force and exit",
              runShowSafeSearch),
      command(150, "show-schedule", &RunOpts::showSchedule,
              "print the blocklist schedules and whether they are blocking now, then exit", runShowSchedule),
      command(160, "plans", &RunOpts::showPlans,
              "list the blocking plans and whether each is blocking now, then exit (-json for scripts)",
              runShowPlans),
      editing(170, "plan-on", &RunOpts::planOn,
              "switch a blocking plan on, by name or id, then exit; asks for nothing, since it adds protection",
              [](const RunOpts& o) { return runPlanSwitch(o, o.planOn, true); }),
      editing(180, "plan-off", &RunOpts::planOff,
              "switch a blocking plan off, by name or id, then exit; asks for the password or partner's code "
              "and waits out the unblock delay",
              [](const RunOpts& o) { return runPlanSwitch(o, o.planOff, false); }),
      command(190, "plan-status", &RunOpts::planStatus,
              "print whether a blocking plan is blocking now and exit 0 if it is, 9 if not", runPlanStatus),
      option("json", &RunOpts::json, "", "print -plans or -status as JSON"),
  };
}

std::vector<FlagDef> everydayRows() {
  return {
      listing(10, "commands", &RunOpts::commands,
              "list the everyday commands, for scripts and Task Scheduler, then exit",
              [](const RunOpts&) { return runCommands(); }),
      command(200, "status", &RunOpts::status,
              "print one summary of everything in force, then exit (-json for scripts)", runStatus),
      editing(210, "focus-start", &RunOpts::focusStart,
              "start a focus session with the preset classic, long or deep, then exit", runFocusStart),
      option("focus-blocks", &RunOpts::focusBlocks, "4", "how many work blocks -focus-start runs"),
      editing(220, "focus-stop", &RunOpts::focusStop, "stop the focus session, then exit", runFocusStop),
      command(230, "focus-status", &RunOpts::focusStatus,
              "print what the focus session is doing and exit 0 if one is running, 9 if not", runFocusStatus),
      lasting(editing(240, "start-hard-moment", &RunOpts::startHardMoment,
                      "start a hard moment of 1h, 4h or 24h, then exit; nothing ends it early", runHardMomentStart),
              "1h"),
  };
}

std::vector<FlagDef> siteRows() {
  return {
      editing(250, "block-site", &RunOpts::blockSite,
              "always block a website (a rule as on the Websites screen; a line break or another control character is "
              "refused), then exit",
              [](const RunOpts& o) { return runSiteRule(o, o.blockSite, false, true); }),
      editing(260, "unblock-site", &RunOpts::unblockSite,
              "take a website off the always-block list, then exit; asks for the password or partner's code",
              [](const RunOpts& o) { return runSiteRule(o, o.unblockSite, false, false); }),
      editing(270, "allow-site", &RunOpts::allowSite,
              "always allow a website, then exit; asks for the password or partner's code",
              [](const RunOpts& o) { return runSiteRule(o, o.allowSite, true, true); }),
      editing(280, "unallow-site", &RunOpts::unallowSite, "take a website off the always-allow list, then exit",
              [](const RunOpts& o) { return runSiteRule(o, o.unallowSite, true, false); }),
      editing(290, "category-on", &RunOpts::categoryOn,
              "switch a blocklist category on around the clock, by id or name, then exit",
              [](const RunOpts& o) { return runCategory(o, o.categoryOn, true); }),
      editing(300, "category-off", &RunOpts::categoryOff,
              "switch a blocklist category off, by id or name, then exit; asks for the password or partner's code",
              [](const RunOpts& o) { return runCategory(o, o.categoryOff, false); }),
      command(310, "show-usage", &RunOpts::showUsage,
              "print how long applications were used and which sites were busy, then exit (this account's own "
              "record; when that holds no lookups, it says where the service keeps its statistics)",
              runShowUsage),
      option("usage-window", &RunOpts::usageWindow, "24h0m0s", "how far back -show-usage looks"),
      located(option("usage-db", &RunOpts::usageDB, "",
             "usage database for -show-usage (default: this account's own, under LOCALAPPDATA)")),
  };
}

}  // namespace

std::vector<FlagDef> settingsRows() { return joined({settingsFileRows, planRows, everydayRows, siteRows}); }

}  // namespace brisel::svc::flagrows
