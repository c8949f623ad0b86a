// The engine as the Windows service "Brisel": the Runner the wrapper drives
// (the engine record implements it), the control handler that reports the
// service's states, starts the runner, waits for stop or shutdown and stops
// it within a bounded time, and the lifecycle notes in the Application
// event log under the source "Brisel".
// Thread safety: Run and Execute run once per process on the dispatcher's
// threads; Note, NoteFailsafe and IsService are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/platform/eventlog.h"
#include "internal/platform/service_dispatcher.h"

namespace brisel::winsvc {

inline constexpr char kServiceName[] = "Brisel";
// How long Stop may take before the handler gives up on it.
inline constexpr Duration kStopLimit = Second * 45;

// What a runner's Stop got done, for the note of a stop that overran.
struct StopProgress {
  std::vector<std::string> done;     // e.g. "DNS handed back"
  std::vector<std::string> pending;  // not done (yet) when the limit passed
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Brings the engine up; ctx lives while the service runs.
  [[nodiscard]] virtual Status Start(const Context& ctx) = 0;
  // Brings the engine down; ctx carries the stop limit as its deadline.
  [[nodiscard]] virtual Status Stop(const Context& ctx) = 0;
  // What Stop has done so far; safe to call while Stop runs.
  virtual StopProgress Progress() const { return {}; }
};

// The control handler of the service.
class Handler final : public platform::ServiceHandler {
 public:
  // events: the open event source, or null when opening it failed.
  Handler(Runner& runner, const platform::EventSource* events, Duration stop_limit = kStopLimit)
      : runner_(runner), events_(events), stopLimit_(stop_limit) {}

  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, platform::ChangeRequests& requests,
                                    const platform::StatusReports& report) override;
  // Whether a Stop overran its limit and still runs on its own thread (the
  // process should then end without running destructors).
  bool Abandoned() const { return abandoned_; }

 private:
  std::pair<bool, uint32_t> stop(const std::string& reason);
  void note(const std::string& level, uint32_t id, const std::string& text) const;

  Runner& runner_;
  const platform::EventSource* events_;
  Duration stopLimit_;
  bool abandoned_ = false;
};

// The reports the handler sends (fields not set are zero).
platform::ServiceStatus StartingReport();
platform::ServiceStatus RunningReport();
platform::ServiceStatus StoppingReport();

// Runs the service body: opens the event source (a failure only warns),
// runs the dispatcher with the handler, returns once the service stopped.
// *abandoned (when given) tells whether a Stop overran and still runs.
// Errors: "running service: <cause>".
[[nodiscard]] Status Run(Runner& runner, bool* abandoned = nullptr);

// Writes one note to the event log from anywhere; failures are ignored.
// level: "error", "warning", anything else is information.
void Note(const std::string& level, uint32_t id, const std::string& text);
// Event 5 at level error: the failsafe handed DNS back.
void NoteFailsafe(const Error& cause);
// The text of event 6 (the settings file could not be read).
std::string LastGoodText(const std::string& settings_path, const Error& cause);

// Whether the service manager started this process as a service.
bool IsService();

}  // namespace brisel::winsvc
