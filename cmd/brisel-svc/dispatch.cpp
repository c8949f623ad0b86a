#include "cmd/brisel-svc/dispatch.h"

#include <algorithm>
#include <cstdio>

#include "cmd/brisel-svc/commands/installer.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/logger.h"
#include "cmd/brisel-svc/sessionwatch.h"
#include "cmd/brisel-svc/settings.h"
#include "cmd/brisel-svc/signals.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::svc {
namespace {

std::vector<const FlagDef*> commandsOf(CommandPhase phase) {
  std::vector<const FlagDef*> rows;
  for (const FlagDef& f : Flags()) {
    if (f.command && f.command->phase == phase) rows.push_back(&f);
  }
  std::sort(rows.begin(), rows.end(),
            [](const FlagDef* a, const FlagDef* b) { return a->command->rank < b->command->rank; });
  return rows;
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

// A command's refusal, and a password file it cannot use, are said to the
// person at the console as a sentence; the engine itself (in the
// foreground or as the service) logs its end as every other event, as
// "fatal".
void sayFailure(const Error& err, bool command) {
  if (command && !runningAsService()) return printTo(stderr, err.Message() + "\n");
  log::Error("fatal", {{"err", err}});
  printPlain(err.Message());
}

}  // namespace

const std::vector<const FlagDef*>& Commands(CommandPhase phase) {
  static const std::vector<const FlagDef*> listings = commandsOf(CommandPhase::kListing);
  static const std::vector<const FlagDef*> dispatched = commandsOf(CommandPhase::kDispatch);
  return phase == CommandPhase::kListing ? listings : dispatched;
}

const FlagDef* chooseCommand(const RunOpts& o, CommandPhase phase) {
  for (const FlagDef* f : Commands(phase)) {
    if (f->Given(o)) return f;
  }
  return nullptr;
}

// A row without a runner names a command this build does not have yet.
Status runCommand(const FlagDef& f, const Context& ctx, const RunOpts& o) {
  const CommandDef& c = *f.command;
  if (!c.run) return Fail(NotInThisBuild("-" + f.name));
  if (c.editsSettings) return withSettingsLock(o, [&] { return c.run(ctx, o); });
  return c.run(ctx, o);
}

Status dispatch(const RunOpts& o) {
  SignalContext signals(Context::Background());
  const Context& ctx = signals.ctx();
  // A service process never runs a command.
  if (o.serviceRun || runningAsService()) return runServiceBody(o);
  if (const FlagDef* f = chooseCommand(o)) return runCommand(*f, ctx, o);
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
  // A listing needs no logger, settings or privileges.
  if (const FlagDef* f = chooseCommand(o, CommandPhase::kListing)) {
    return runCommand(*f, Context::Background(), o) ? 0 : 1;
  }
  newLogger(o.verbose);
  if (!o.withPasswordFile.empty()) {
    auto pw = consumePasswordFile(o.withPasswordFile);
    if (!pw) {
      sayFailure(pw.error(), true);
      return 1;
    }
    o.password = *pw;
  }
  Status st = dispatch(o);
  if (st) return 0;
  bool logFatal = false;
  int code = ExitCode(st.error(), &logFatal);
  if (logFatal) sayFailure(st.error(), !o.serviceRun && chooseCommand(o) != nullptr);
  return code;
}

}  // namespace brisel::svc
