#include "internal/winsvc/wrapper.h"

#include <future>
#include <memory>
#include <thread>

#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::winsvc {
namespace {

using platform::ServiceState;
namespace ctl = platform::service_control;

platform::EventType TypeOf(const std::string& level) {
  if (level == "error") return platform::EventType::kError;
  if (level == "warning") return platform::EventType::kWarning;
  return platform::EventType::kInformation;
}

std::string Listed(const std::vector<std::string>& items) { return items.empty() ? "nothing" : JoinStrings(items, ", "); }

// Event 4 for a stop that overran: what was and was not done, never a
// claim that DNS was handed back unless the runner says so.
std::string OverrunText(Duration limit, const StopProgress& p) {
  return fmt::format(
      "Brisel did not finish shutting down within {} and was closed. Done before the limit: {}. Not done: {}. If "
      "this machine does not resolve names, run \"brisel-svc -restore-dns\" elevated.",
      limit.String(), Listed(p.done), Listed(p.pending));
}

}  // namespace

platform::ServiceStatus StartingReport() {
  platform::ServiceStatus s;
  s.state = ServiceState::kStartPending;
  s.wait_hint_ms = 30000;
  return s;
}

platform::ServiceStatus RunningReport() {
  platform::ServiceStatus s;
  s.state = ServiceState::kRunning;
  s.controls_accepted = ctl::kAcceptStop | ctl::kAcceptShutdown;
  return s;
}

platform::ServiceStatus StoppingReport() {
  platform::ServiceStatus s;
  s.state = ServiceState::kStopPending;
  s.wait_hint_ms = 45000;
  return s;
}

void Handler::note(const std::string& level, uint32_t id, const std::string& text) const {
  if (!events_) return;
  if (Status st = platform::ReportEvent(*events_, TypeOf(level), id, text); !st) {
    log::Warn("could not write to the Windows event log", {{"err", st.error()}});
  }
}

std::pair<bool, uint32_t> Handler::Execute(const std::vector<std::string>&, platform::ChangeRequests& requests,
                                           const platform::StatusReports& report) {
  report(StartingReport());
  Context ctx = Context::WithCancel(Context::Background());
  if (Status st = runner_.Start(ctx); !st) {
    log::Error("service failed to start", {{"err", st.error()}});
    note("error", 3, fmt::format("Brisel failed to start: {}", st.error().Message()));
    ctx.Cancel();
    return {false, 1};
  }
  note("info", 1, "Brisel started and is filtering DNS.");
  report(RunningReport());
  std::string reason;
  while (reason.empty()) {
    std::optional<platform::ChangeRequest> r = requests.Pop();
    if (!r) {
      // The manager can no longer reach this service: stop as for a stop
      // request rather than leave the engine running unmanaged.
      reason = "the control channel closed";
    } else if (r->cmd == ctl::kInterrogate) {
      report(r->current);
    } else if (r->cmd == ctl::kStop) {
      reason = "stop";
    } else if (r->cmd == ctl::kShutdown) {
      reason = "system shutdown";
    } else {
      log::Debug("ignoring unexpected service control", {{"cmd", r->cmd}});
    }
  }
  log::Info("service stopping", {{"reason", reason}});
  report(StoppingReport());
  ctx.Cancel();
  return stop(reason);
}

// Stop on a thread of its own, waited for at most the limit; a Stop still
// running then is abandoned (the process ends once the handler returned).
std::pair<bool, uint32_t> Handler::stop(const std::string& reason) {
  auto result = std::make_shared<std::promise<Status>>();
  std::future<Status> done = result->get_future();
  Runner* runner = &runner_;
  Duration limit = stopLimit_;
  std::thread([runner, result, limit] {
    Context ctx = Context::WithTimeout(Context::Background(), limit);
    result->set_value(runner->Stop(ctx));
  }).detach();
  if (done.wait_for(limit.Std()) != std::future_status::ready) {
    abandoned_ = true;
    log::Error("the engine did not shut down within the timeout; exiting anyway rather than sitting in StopPending",
               {{"timeout", limit}});
    note("warning", 4, OverrunText(limit, runner_.Progress()));
    return {false, 0};
  }
  Status st = done.get();
  if (!st) {
    log::Error("stopping service", {{"err", st.error()}});
    note("error", 4,
         fmt::format("Brisel did not shut down cleanly: {}. If it owned this machine's DNS, run "
                     "\"brisel-svc -restore-dns\" elevated.",
                     st.error().Message()));
    return {false, 1};
  }
  note("info", 2, fmt::format("Brisel stopped ({}); DNS was handed back.", reason));
  return {false, 0};
}

Status Run(Runner& runner, bool* abandoned) {
  std::optional<platform::EventSource> events;
  if (auto src = platform::RegisterEventSource(kServiceName)) {
    events = *src;
  } else {
    log::Warn("could not open the Windows event log; lifecycle events will only reach the log file",
              {{"err", src.error()}});
  }
  Handler h(runner, events ? &*events : nullptr);
  Status st = platform::RunServiceDispatcher(kServiceName, h);
  if (abandoned) *abandoned = h.Abandoned();
  if (!st) return Fail(Wrapf(st.error(), "running service"));
  return Ok();
}

void Note(const std::string& level, uint32_t id, const std::string& text) {
  auto src = platform::RegisterEventSource(kServiceName);
  if (!src) return;
  (void)platform::ReportEvent(*src, TypeOf(level), id, text);
}

void NoteFailsafe(const Error& cause) {
  Note("error", 5,
       fmt::format("Brisel's resolver stopped answering, so DNS was handed back to this machine's previous settings "
                   "and nothing is being filtered. Brisel takes it back once its resolver answers again. Cause: {}",
                   cause.Message()));
}

std::string LastGoodText(const std::string& settings_path, const Error& cause) {
  return fmt::format(
      "Brisel's settings file could not be read, so it is running with the last settings that worked. Correct {} "
      "and Brisel switches to it as soon as it reads correctly. Cause: {}",
      settings_path, cause.Message());
}

bool IsService() { return platform::IsServiceProcess(); }

}  // namespace brisel::winsvc
