#include "cmd/brisel-svc/dispatch.h"

#include <cstdio>

#include "cmd/brisel-svc/build.h"
#include "cmd/brisel-svc/diag.h"
#include "cmd/brisel-svc/engine.h"
#include "cmd/brisel-svc/findings.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/logger.h"
#include "cmd/brisel-svc/settings.h"
#include "cmd/brisel-svc/signals.h"
#include "internal/base/log.h"

namespace brisel::svc {
namespace {

using Run = std::function<Status(const Context&, const runOpts&)>;

// A text flag counts as given when not empty; a duration when not zero; an
// on/off flag when on.
Command text(std::string flag, std::string runOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const runOpts& o) { return !(o.*f).empty(); }, std::move(run)};
}
Command on(std::string flag, bool runOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const runOpts& o) { return o.*f; }, std::move(run)};
}
Command dur(std::string flag, Duration runOpts::*f, Run run = nullptr) {
  return {"-" + flag, [f](const runOpts& o) { return !(o.*f).IsZero(); }, std::move(run)};
}

std::vector<Command> buildCommands() {
  return {
      text("import-settings", &runOpts::importSettings),
      dur("pause", &runOpts::pause),
      on("resume", &runOpts::resume),
      on("set-password", &runOpts::setPassword),
      on("clear-password", &runOpts::clearPassword),
      on("show-protection", &runOpts::showProtection),
      on("has-password", &runOpts::hasPassword),
      on("partner-name", &runOpts::partnerName),
      on("protect-settings", &runOpts::protectSettings),
      on("show-pending", &runOpts::showPending),
      on("restore-web-filter", &runOpts::restoreWebFilter),
      text("web-ca", &runOpts::webCA),
      on("web-filter", &runOpts::webFilter),
      on("show-safe-search", &runOpts::showSafeSearch,
         [](const Context&, const runOpts& o) { return runShowSafeSearch(o); }),
      on("show-schedule", &runOpts::showSchedule),
      on("plans", &runOpts::showPlans),
      text("plan-on", &runOpts::planOn),
      text("plan-off", &runOpts::planOff),
      text("plan-status", &runOpts::planStatus),
      on("status", &runOpts::status),
      text("focus-start", &runOpts::focusStart),
      on("focus-stop", &runOpts::focusStop),
      on("focus-status", &runOpts::focusStatus),
      dur("start-hard-moment", &runOpts::startHardMoment),
      text("block-site", &runOpts::blockSite),
      text("unblock-site", &runOpts::unblockSite),
      text("allow-site", &runOpts::allowSite),
      text("unallow-site", &runOpts::unallowSite),
      text("category-on", &runOpts::categoryOn),
      text("category-off", &runOpts::categoryOff),
      on("show-usage", &runOpts::showUsage),
      on("show-config", &runOpts::showConfig,
         [](const Context&, const runOpts& o) { return runShowConfig(o.explicit_, o); }),
      on("save-config", &runOpts::saveConfig,
         [](const Context&, const runOpts& o) { return runSaveConfig(o.explicit_, o); }),
      on("show-dns", &runOpts::showDNS),
      on("restore-dns", &runOpts::restoreDNS),
      on("show-doh", &runOpts::showDoH),
      on("doh-lockdown", &runOpts::dohLockdown),
      on("restore-doh", &runOpts::restoreDoH),
      on("uninstall-gate", &runOpts::uninstallGate),
      on("hard-moment", &runOpts::hardMoment),
      text("check-password-file", &runOpts::passwordFile),
      text("set-password-file", &runOpts::setPasswordFile),
      on("unlock-service", &runOpts::unlockService),
      on("lock-service", &runOpts::lockService),
      on("show-extensions", &runOpts::showExts),
      on("restore-extensions", &runOpts::restoreExts),
      text("enforce-extension", &runOpts::enforceExt),
      text("release-extension", &runOpts::releaseExt),
      on("show-paths", &runOpts::showPaths),
      on("restore-paths", &runOpts::restorePaths),
      text("block-path", &runOpts::blockPath),
      text("unblock-path", &runOpts::unblockPath),
      on("show-apps", &runOpts::showApps),
      on("restore-apps", &runOpts::restoreApps),
      on("show-browsers", &runOpts::showBrowsers),
      on("lock-browsers", &runOpts::lockBrowsers),
      on("unlock-browsers", &runOpts::unlockBrowsers),
      text("block-app", &runOpts::blockApp),
      text("unblock-app", &runOpts::unblockApp),
      text("egress", &runOpts::egressAction),
      text("predecessor", &runOpts::predecessor),
      text("service", &runOpts::serviceAction),
      text("query", &runOpts::query, [](const Context& ctx, const runOpts& o) { return runQuery(ctx, o); }),
      text("check", &runOpts::check, [](const Context& ctx, const runOpts& o) { return runCheck(ctx, o); }),
      text("site-age", &runOpts::siteAge),
      on("stats", &runOpts::stats, [](const Context& ctx, const runOpts& o) { return runStats(ctx, o); }),
      on("measure", &runOpts::measure, [](const Context& ctx, const runOpts& o) { return runMeasure(ctx, o); }),
  };
}

void printTo(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = buildCommands();
  return table;
}

const Command* chooseCommand(const runOpts& o) {
  for (const Command& c : Commands()) {
    if (c.given(o)) return &c;
  }
  return nullptr;
}

Status dispatch(const runOpts& o) {
  SignalContext signals(Context::Background());
  const Context& ctx = signals.ctx();
  if (o.serviceRun || runningAsService()) return Fail(NotInThisBuild("the Windows service body (-service-run)"));
  if (const Command* c = chooseCommand(o)) {
    if (!c->run) return Fail(NotInThisBuild(c->flag));
    return c->run(ctx, o);
  }
  return runForeground(ctx, o);
}

int Main(const std::vector<std::string>& argv) {
  std::string program = argv.empty() ? "brisel-svc" : argv[0];
  if (argv.size() > 1 && (argv[1] == "-session-watch" || argv[1] == "-site-reader")) {
    printTo(stderr, "brisel-svc: " + NotInThisBuild(argv[1]).Message() + "\n");
    return 1;
  }
  ParseOutcome parsed = Parse(std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()));
  if (parsed.kind == ParseOutcome::kHelp) {
    printTo(stdout, Usage(program));
    return 0;
  }
  if (parsed.kind == ParseOutcome::kError) {
    printTo(stderr, parsed.complaint + "\n" + Usage(program));
    return 2;
  }
  runOpts o = std::move(parsed.opts);
  if (o.commands) {
    printTo(stderr, "brisel-svc: " + NotInThisBuild("-commands").Message() + "\n");
    return 1;
  }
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
  if (logFatal) log::Error("fatal", {{"err", st.error()}});
  return code;
}

}  // namespace brisel::svc
