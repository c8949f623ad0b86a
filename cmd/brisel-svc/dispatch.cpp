#include "cmd/brisel-svc/dispatch.h"

#include <cstdio>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/commands/browsers.h"
#include "cmd/brisel-svc/commands/config.h"
#include "cmd/brisel-svc/commands/edit.h"
#include "cmd/brisel-svc/commands/egress.h"
#include "cmd/brisel-svc/commands/everyday.h"
#include "cmd/brisel-svc/commands/installer.h"
#include "cmd/brisel-svc/commands/pause.h"
#include "cmd/brisel-svc/commands/extensions.h"
#include "cmd/brisel-svc/commands/paths.h"
#include "cmd/brisel-svc/commands/plans.h"
#include "cmd/brisel-svc/commands/protection.h"
#include "cmd/brisel-svc/commands/status.h"
#include "cmd/brisel-svc/commands/showusage.h"
#include "cmd/brisel-svc/commands/sites.h"
#include "cmd/brisel-svc/commands/usage.h"
#include "cmd/brisel-svc/commands/webfilter.h"
#include "cmd/brisel-svc/commands/dns.h"
#include "cmd/brisel-svc/commands/doh.h"
#include "cmd/brisel-svc/commands/dnsstate.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/siteages.h"
#include "cmd/brisel-svc/findings.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/logger.h"
#include "cmd/brisel-svc/settings.h"
#include "cmd/brisel-svc/sessionwatch.h"
#include "cmd/brisel-svc/signals.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::svc {
namespace {

using Run = std::function<Status(const Context&, const RunOpts&)>;

// A text flag counts as given when not empty; a duration when not zero; an
// on/off flag when on.
Command text(std::string flag, std::string RunOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const RunOpts& o) { return !(o.*f).empty(); }, std::move(run)};
}
Command on(std::string flag, bool RunOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const RunOpts& o) { return o.*f; }, std::move(run)};
}
Command dur(std::string flag, Duration RunOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const RunOpts& o) { return !(o.*f).IsZero(); }, std::move(run)};
}

// A row whose command edits the settings file: it runs under the settings
// lock, so commands run at once never lose each other's changes.
Command locked(Command c) {
  c.run = [run = std::move(c.run)](const Context& ctx, const RunOpts& o) {
    return withSettingsLock(o, [&] { return run(ctx, o); });
  };
  return c;
}

// Runs a command that writes its report into a text, and prints the text
// whatever the outcome.
Status printed(const std::function<Status(std::string*)>& run) {
  std::string out;
  Status st = run(&out);
  writeOut(out);
  return st;
}

std::vector<Command> buildCommands() {
  return {
      locked(text("import-settings", &RunOpts::importSettings,
           [](const Context&, const RunOpts& o) { return runImportSettings(o.importSettings, o); })),
      locked(dur("pause", &RunOpts::pause, [](const Context&, const RunOpts& o) { return runPause(o.pause, false, o); })),
      locked(on("resume", &RunOpts::resume, [](const Context&, const RunOpts& o) { return runPause(Duration(0), true, o); })),
      locked(on("set-password", &RunOpts::setPassword, [](const Context&, const RunOpts& o) { return runSetPassword(o, false); })),
      locked(on("clear-password", &RunOpts::clearPassword, [](const Context&, const RunOpts& o) { return runSetPassword(o, true); })),
      on("show-protection", &RunOpts::showProtection, [](const Context&, const RunOpts& o) { return runShowProtection(o); }),
      on("has-password", &RunOpts::hasPassword, [](const Context&, const RunOpts& o) { return runHasPassword(o); }),
      on("partner-name", &RunOpts::partnerName, [](const Context&, const RunOpts& o) { return runPartnerName(o); }),
      on("protect-settings", &RunOpts::protectSettings, [](const Context&, const RunOpts& o) { return runProtectSettings(o); }),
      on("show-pending", &RunOpts::showPending, [](const Context&, const RunOpts& o) { return runShowPending(o); }),
      on("restore-web-filter", &RunOpts::restoreWebFilter,
         [](const Context& ctx, const RunOpts& o) {
           return printed([&](std::string* out) { return runRestoreWebFilter(ctx, o, out); });
         }),
      text("web-ca", &RunOpts::webCA,
           [](const Context&, const RunOpts& o) { return printed([&](std::string* out) { return runWebCA(o, out); }); }),
      on("web-filter", &RunOpts::webFilter, [](const Context& ctx, const RunOpts& o) { return runWebFilter(ctx, o); }),
      on("show-safe-search", &RunOpts::showSafeSearch,
         [](const Context&, const RunOpts& o) { return runShowSafeSearch(o); }),
      on("show-schedule", &RunOpts::showSchedule, [](const Context&, const RunOpts& o) { return runShowSchedule(o); }),
      on("plans", &RunOpts::showPlans, [](const Context&, const RunOpts& o) { return runShowPlans(o); }),
      locked(text("plan-on", &RunOpts::planOn, [](const Context&, const RunOpts& o) { return runPlanSwitch(o, o.planOn, true); })),
      locked(text("plan-off", &RunOpts::planOff,
           [](const Context&, const RunOpts& o) { return runPlanSwitch(o, o.planOff, false); })),
      text("plan-status", &RunOpts::planStatus, [](const Context&, const RunOpts& o) { return runPlanStatus(o); }),
      on("status", &RunOpts::status, [](const Context&, const RunOpts& o) { return runStatus(o); }),
      locked(text("focus-start", &RunOpts::focusStart, [](const Context&, const RunOpts& o) { return runFocusStart(o); })),
      locked(on("focus-stop", &RunOpts::focusStop, [](const Context&, const RunOpts& o) { return runFocusStop(o); })),
      on("focus-status", &RunOpts::focusStatus, [](const Context&, const RunOpts& o) { return runFocusStatus(o); }),
      locked(dur("start-hard-moment", &RunOpts::startHardMoment, [](const Context&, const RunOpts& o) { return runHardMomentStart(o); })),
      locked(text("block-site", &RunOpts::blockSite, [](const Context&, const RunOpts& o) { return runSiteRule(o, o.blockSite, false, true); })),
      locked(text("unblock-site", &RunOpts::unblockSite, [](const Context&, const RunOpts& o) { return runSiteRule(o, o.unblockSite, false, false); })),
      locked(text("allow-site", &RunOpts::allowSite, [](const Context&, const RunOpts& o) { return runSiteRule(o, o.allowSite, true, true); })),
      locked(text("unallow-site", &RunOpts::unallowSite, [](const Context&, const RunOpts& o) { return runSiteRule(o, o.unallowSite, true, false); })),
      locked(text("category-on", &RunOpts::categoryOn, [](const Context&, const RunOpts& o) { return runCategory(o, o.categoryOn, true); })),
      locked(text("category-off", &RunOpts::categoryOff, [](const Context&, const RunOpts& o) { return runCategory(o, o.categoryOff, false); })),
      on("show-usage", &RunOpts::showUsage, [](const Context& ctx, const RunOpts& o) { return runShowUsage(ctx, o); }),
      on("show-config", &RunOpts::showConfig,
         [](const Context&, const RunOpts& o) { return runShowConfig(o.explicit_, o); }),
      on("save-config", &RunOpts::saveConfig,
         [](const Context&, const RunOpts& o) { return runSaveConfig(o.explicit_, o); }),
      on("show-dns", &RunOpts::showDNS, [](const Context&, const RunOpts&) { return printed(runShowDNS); }),
      on("restore-dns", &RunOpts::restoreDNS,
         [](const Context& ctx, const RunOpts& o) {
           return printed([&](std::string* out) { return runRestoreDNS(ctx, o, out); });
         }),
      on("show-doh", &RunOpts::showDoH,
         [](const Context&, const RunOpts& o) { return printed([&](std::string* out) { return runShowDoH(o, out); }); }),
      on("doh-lockdown", &RunOpts::dohLockdown,
         [](const Context&, const RunOpts& o) {
           return printed([&](std::string* out) { return runDoHLockdown(o, out); });
         }),
      on("restore-doh", &RunOpts::restoreDoH,
         [](const Context&, const RunOpts& o) { return printed([&](std::string* out) { return runRestoreDoH(o, out); }); }),
      on("uninstall-gate", &RunOpts::uninstallGate, [](const Context&, const RunOpts& o) { return runUninstallGate(o); }),
      on("hard-moment", &RunOpts::hardMoment, [](const Context&, const RunOpts& o) { return runHardMoment(o); }),
      text("check-password-file", &RunOpts::passwordFile, [](const Context&, const RunOpts& o) { return runCheckPasswordFile(o); }),
      locked(text("set-password-file", &RunOpts::setPasswordFile, [](const Context&, const RunOpts& o) { return runSetPasswordFile(o); })),
      on("unlock-service", &RunOpts::unlockService, [](const Context&, const RunOpts& o) { return runUnlockService(o); }),
      locked(on("lock-service", &RunOpts::lockService, [](const Context&, const RunOpts& o) { return runLockService(o); })),
      on("show-extensions", &RunOpts::showExts, [](const Context&, const RunOpts& o) { return runShowExtensions(o); }),
      on("restore-extensions", &RunOpts::restoreExts,
         [](const Context&, const RunOpts& o) { return runRestoreExtensions(o); }),
      locked(text("enforce-extension", &RunOpts::enforceExt,
           [](const Context&, const RunOpts& o) { return runEnforceExtension(o); })),
      locked(text("release-extension", &RunOpts::releaseExt,
           [](const Context&, const RunOpts& o) { return runReleaseExtension(o); })),
      on("show-paths", &RunOpts::showPaths, [](const Context&, const RunOpts& o) { return runShowPaths(o); }),
      on("restore-paths", &RunOpts::restorePaths, [](const Context&, const RunOpts& o) { return runRestorePaths(o); }),
      locked(text("block-path", &RunOpts::blockPath, [](const Context&, const RunOpts& o) { return runBlockPath(o); })),
      locked(text("unblock-path", &RunOpts::unblockPath, [](const Context&, const RunOpts& o) { return runUnblockPath(o); })),
      on("show-apps", &RunOpts::showApps,
         [](const Context& ctx, const RunOpts& o) {
           return printed([&](std::string* out) { return runShowApps(ctx, o, out); });
         }),
      on("restore-apps", &RunOpts::restoreApps, runRestoreApps),
      on("show-browsers", &RunOpts::showBrowsers,
         [](const Context&, const RunOpts& o) {
           return printed([&](std::string* out) { return runShowBrowsers(o, out); });
         }),
      on("lock-browsers", &RunOpts::lockBrowsers, [](const Context&, const RunOpts& o) { return runLockBrowsers(o); }),
      on("unlock-browsers", &RunOpts::unlockBrowsers,
         [](const Context&, const RunOpts& o) { return runUnlockBrowsers(o); }),
      locked(text("block-app", &RunOpts::blockApp, runBlockApp)),
      locked(text("unblock-app", &RunOpts::unblockApp, runUnblockApp)),
      text("egress", &RunOpts::egressAction, [](const Context& ctx, const RunOpts& o) { return runEgress(ctx, o); }),
      text("predecessor", &RunOpts::predecessor,
           [](const Context& ctx, const RunOpts& o) { return runPredecessor(ctx, o.predecessor); }),
      text("service", &RunOpts::serviceAction, [](const Context& ctx, const RunOpts& o) { return runService(ctx, o); }),
      text("query", &RunOpts::query, [](const Context& ctx, const RunOpts& o) { return runQuery(ctx, o); }),
      text("check", &RunOpts::check, [](const Context& ctx, const RunOpts& o) { return runCheck(ctx, o); }),
      text("site-age", &RunOpts::siteAge,
           [](const Context& ctx, const RunOpts& o) {
             // A checker of its own without a folder: every run asks the
             // registries afresh and nothing is written.
             auto checker = newAgeChecker("");
             return printed([&](std::string* out) { return runSiteAge(ctx, o, *checker, out); });
           }),
      on("stats", &RunOpts::stats, [](const Context& ctx, const RunOpts& o) { return runStats(ctx, o); }),
      on("measure", &RunOpts::measure, [](const Context& ctx, const RunOpts& o) { return runMeasure(ctx, o); }),
  };
}

void printTo(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

// The log line escapes the new lines, quotes and backslashes of an error;
// a person at a console reads its text again as written, hints on their
// own lines and paths as they are.
void printPlain(const std::string& text) {
  if (runningAsService() || Quote(text) == "\"" + text + "\"") return;
  printTo(stderr, text + "\n");
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = buildCommands();
  return table;
}

const Command* chooseCommand(const RunOpts& o) {
  for (const Command& c : Commands()) {
    if (c.given(o)) return &c;
  }
  return nullptr;
}

Status dispatch(const RunOpts& o) {
  SignalContext signals(Context::Background());
  const Context& ctx = signals.ctx();
  // A service process never runs a command.
  if (o.serviceRun || runningAsService()) return runServiceBody(o);
  if (const Command* c = chooseCommand(o)) {
    if (!c->run) return Fail(NotInThisBuild(c->flag));
    return c->run(ctx, o);
  }
  return runForeground(ctx, o);
}

int Main(const std::vector<std::string>& argv) {
  std::string program = argv.empty() ? "brisel-svc" : argv[0];
  if (argv.size() > 1 && argv[1] == "-session-watch") {
    return runSessionWatch(std::vector<std::string>(argv.begin() + 2, argv.end()));
  }
  if (argv.size() > 1 && argv[1] == "-site-reader") return runSiteReader();
  ParseOutcome parsed = Parse(std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()));
  if (parsed.kind == ParseOutcome::kHelp) {
    printTo(stdout, Usage(program));
    return 0;
  }
  if (parsed.kind == ParseOutcome::kError) {
    printTo(stderr, parsed.complaint + "\n" + Usage(program));
    return 2;
  }
  RunOpts o = std::move(parsed.opts);
  if (!argv.empty()) o.args.assign(argv.begin() + 1, argv.end());
  if (o.commands) return runCommands() ? 0 : 1;
  if (o.list || o.listGroups) {
    std::string out;
    o.list ? printProviders(&out) : printGroups(&out);
    printTo(stdout, out);
    return 0;
  }
  newLogger(o.verbose);
  if (!o.withPasswordFile.empty()) {
    auto pw = consumePasswordFile(o.withPasswordFile);
    if (!pw) {
      log::Error("fatal", {{"err", pw.error()}});
      return 1;
    }
    o.password = *pw;
  }
  Status st = dispatch(o);
  if (st) return 0;
  bool logFatal = false;
  int code = ExitCode(st.error(), &logFatal);
  if (logFatal) {
    log::Error("fatal", {{"err", st.error()}});
    printPlain(st.error().Message());
  }
  return code;
}

}  // namespace brisel::svc
