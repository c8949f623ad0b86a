// The simulated service dispatcher: the service process reads control codes
// from its run's channel (a FIFO the supervisor made), queues them for the
// handler, and writes the handler's status reports into the service's record.
#include "internal/platform/service_dispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/sim_services.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

struct Marker {
  std::string name;
  int64_t run = 0;
};

// This process's marker when the supervisor started it (its parent).
std::optional<Marker> ServiceMarker() {
  const char* v = std::getenv(simsvc::kServiceEnv);
  if (!v) return std::nullopt;
  std::vector<std::string> parts = Split(v, "\t");
  if (parts.size() != 3 || parts[0].empty()) return std::nullopt;
  const auto run = ParseInt<int64_t>(parts[1]);
  const auto parent = ParseInt<int64_t>(parts[2]);
  if (!run || !parent || *parent != static_cast<int64_t>(getppid())) return std::nullopt;
  return Marker{parts[0], *run};
}

// Writes a report into this run's record (other runs' records are left).
void Report(const Marker& m, ServiceStatus s) {
  s.pid = s.state == ServiceState::kStopped ? s.pid : static_cast<uint32_t>(getpid());
  (void)simsvc::Store().Update([&](Json& all) -> Status {
    auto it = all.find(simsvc::Key(m.name));
    if (it == all.end() || it->value("run", int64_t{0}) != m.run) return Ok();
    if (s.state == ServiceState::kStopped) s.pid = simsvc::StatusFromJson((*it)["status"]).pid;
    (*it)["status"] = simsvc::StatusToJson(s);
    return Ok();
  });
}

}  // namespace

bool IsServiceProcess(std::string* name) {
  auto m = ServiceMarker();
  if (!m) return false;
  if (name) *name = m->name;
  return true;
}

void ChangeRequests::Push(ChangeRequest r) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  q_.push_back(r);
  cv_.notify_all();
}

void ChangeRequests::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<ChangeRequest> ChangeRequests::Pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
  if (q_.empty()) return std::nullopt;
  ChangeRequest r = q_.front();
  q_.pop_front();
  return r;
}

Status RunServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  auto m = ServiceMarker();
  if (!m || ToLower(m->name) != ToLower(name)) return Fail(WinErr(kErrorFailedServiceControllerConnect));
  // Read and write, so the channel never reports an end while no
  // controller has it open.
  UniqueFd fifo(open(simsvc::ControlChannel(m->name, m->run).c_str(), O_RDWR | O_CLOEXEC));
  if (fifo.get() < 0) return Fail(WinErr(kErrorFailedServiceControllerConnect));
  std::mutex mu;
  ServiceStatus last;
  last.state = ServiceState::kStartPending;
  StatusReports report = [&](const ServiceStatus& s) {
    {
      std::lock_guard lock(mu);
      last = s;
    }
    Report(*m, s);
  };
  ChangeRequests requests;
  std::thread reader([&] {
    for (;;) {
      unsigned char code = 0;
      ssize_t n = read(fifo.get(), &code, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || code == 0) break;  // 0: the dispatcher's own end
      ChangeRequest r;
      r.cmd = code;
      {
        std::lock_guard lock(mu);
        r.current = last;
      }
      requests.Push(r);
    }
    requests.Close();
  });
  std::pair<bool, uint32_t> result{false, 0};
  std::thread exec([&] { result = handler.Execute({name}, requests, report); });
  exec.join();
  const unsigned char end = 0;
  (void)!write(fifo.get(), &end, 1);
  reader.join();
  ServiceStatus stopped;
  stopped.state = ServiceState::kStopped;
  stopped.win32_exit_code = result.first ? kErrorServiceSpecificError : result.second;
  stopped.service_exit_code = result.first ? result.second : 0;
  Report(*m, stopped);
  return Ok();
}

}  // namespace brisel::platform
