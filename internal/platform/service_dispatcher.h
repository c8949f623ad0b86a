// The service side of the service manager (StartServiceCtrlDispatcher and
// the control handler): whether this process was started by the manager as
// a service, and the dispatcher that runs a service's handler, hands it the
// control requests the manager delivers and reports the statuses it sends.
// Thread safety: ChangeRequests is safe for concurrent use; the dispatcher
// runs once per process, on the caller's thread plus one thread of its own
// for the handler and one reading the control channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/services.h"

namespace brisel::platform {

// Whether the service manager started this process as a service; the
// service's name in *name when given. Children of a service are not.
bool IsServiceProcess(std::string* name = nullptr);

// One control request as the handler receives it.
struct ChangeRequest {
  uint32_t cmd = 0;
  uint32_t event_type = 0;
  uint32_t event_data = 0;
  ServiceStatus current;  // the last status the service reported
};

// The queue of control requests: the dispatcher pushes, the handler pops.
// Closing wakes every waiter; a closed, drained queue gives nullopt.
class ChangeRequests {
 public:
  void Push(ChangeRequest r);
  void Close();
  // Waits for the next request; nullopt once closed and drained.
  std::optional<ChangeRequest> Pop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ChangeRequest> q_;
  bool closed_ = false;
};

// Where the handler sends its status reports.
using StatusReports = std::function<void(const ServiceStatus&)>;

// A service's handler (the Execute of a service).
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Called once on the dispatcher's own thread; returns (service-specific
  // exit code flag, exit code). The dispatcher then reports stopped with it.
  virtual std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, ChangeRequests& requests,
                                            const StatusReports& report) = 0;
};

// Runs the handler of the named service and returns once it has returned
// and the stopped status was reported. 1063 when this process was not
// started as that service by the manager.
[[nodiscard]] Status RunServiceDispatcher(const std::string& name, ServiceHandler& handler);

}  // namespace brisel::platform
