// The simulated service manager's shared parts: the services' records in
// the machine state ("services/services.json", keyed by the lower-cased
// name), a record's status as JSON, the control channel of one run of a
// service, and the supervisor that runs a started service (brisel-scm).
// Thread safety: safe for concurrent use, also across processes (every
// change goes through the store's lock).
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/services.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::simsvc {

const SimStore& Store();
// The record's key: the name in lower case.
std::string Key(const std::string& name);

Json StatusToJson(const ServiceStatus& s);
ServiceStatus StatusFromJson(const Json& j);

// The FIFO that carries control codes (one byte each) to one run.
std::string ControlChannel(const std::string& name, int64_t run);

// The environment variable that marks a service process:
// "<name>\t<run>\t<supervisor pid>".
inline constexpr char kServiceEnv[] = "BRISEL_SIM_SERVICE";

// Launches the supervisor of this run of the service, detached; it starts
// the binary path and watches it. Errors carry a WinError.
[[nodiscard]] Status LaunchSupervisor(const std::string& name, int64_t run);

// The supervisor's body (brisel-scm <name> <run>): runs the service's
// process, records its exit, restarts it per its recovery actions; returns
// the supervisor's exit code.
int Supervise(const std::string& name, int64_t run);

}  // namespace brisel::platform::simsvc
