// The simulated service manager seen from outside a service: create, open
// with rights checked against the service's descriptor, start (through the
// supervisor), control, query, reconfigure, delete, and the descriptor.
#include "internal/platform/services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_services.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

struct ServiceAccess {
  static ServiceHandle Make(std::string name, uint32_t granted) {
    ServiceHandle h;
    h.name_ = std::move(name);
    h.granted_ = granted;
    return h;
  }
};

namespace {

using simsvc::Key;
using simsvc::Store;

Status Need(const ServiceHandle& h, uint32_t rights) {
  if ((h.Granted() & rights) != rights) return Fail(WinErr(kErrorAccessDenied));
  return Ok();
}

// The record of a service, or 1060.
Result<Json> Record(const std::string& name) {
  auto all = Store().Load();
  if (!all) return Fail(all.error());
  auto it = all->find(Key(name));
  if (it == all->end()) return Fail(WinErr(kErrorServiceDoesNotExist));
  return *it;
}

// Changes the record of a service under the store's lock; 1060 when gone.
Status UpdateRecord(const std::string& name, const std::function<Status(Json&)>& change) {
  return Store().Update([&](Json& all) -> Status {
    auto it = all.find(Key(name));
    if (it == all.end()) return Fail(WinErr(kErrorServiceDoesNotExist));
    return change(*it);
  });
}

Status CheckAccess(const Json& rec, uint32_t desired) {
  auto sd = ParseSddl(rec.value("sddl", ""));
  if (!sd) return Fail(sd.error());
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  if (!AccessCheck(*sd, *token, desired)) return Fail(WinErr(kErrorAccessDenied));
  return Ok();
}

// A status whose process is gone without the supervisor noticing (it was
// killed too) reads as stopped. One that says stopped while its process is
// still on its way out reads as stopping: a stopped service has no process
// (as the real manager reports it), so a start right after the stop waits
// for the old process rather than being refused as already running.
ServiceStatus Live(ServiceStatus s) {
  if (s.pid != 0 && kill(static_cast<pid_t>(s.pid), 0) != 0 && errno == ESRCH) {
    s = ServiceStatus{};
    s.win32_exit_code = kErrorProcessAborted;
  } else if (s.pid != 0 && s.state == ServiceState::kStopped) {
    s.state = ServiceState::kStopPending;
  }
  return s;
}

Json ConfigToJson(const ServiceConfig& c) {
  return Json{{"service_type", c.service_type}, {"start_type", c.start_type},
              {"error_control", c.error_control}, {"binary_path", c.binary_path},
              {"dependencies", c.dependencies}, {"account", c.account},
              {"display_name", c.display_name}, {"description", c.description}};
}

}  // namespace

Result<ServiceHandle> ConnectServiceManager(uint32_t access) {
  if (uint32_t code = script::TakeFailure("OpenSCManager", "")) return Fail(WinErr(code));
  const uint32_t anyone = scm_access::kConnect | scm_access::kEnumerateService;
  if ((access & ~anyone) != 0 && !IsElevated()) return Fail(WinErr(kErrorAccessDenied));
  if (SimRoot().empty()) return Fail(WinErr(kErrorInvalidHandle));
  return ServiceAccess::Make("", access);
}

Result<ServiceHandle> OpenService(const ServiceHandle& scm, const std::string& name, uint32_t access) {
  if (Status st = Need(scm, scm_access::kConnect); !st) return Fail(st.error());
  if (uint32_t code = script::TakeFailure("OpenService", name)) return Fail(WinErr(code));
  auto rec = Record(name);
  if (!rec) return Fail(rec.error());
  if (Status st = CheckAccess(*rec, access); !st) return Fail(st.error());
  return ServiceAccess::Make(rec->value("name", name), access);
}

Result<ServiceHandle> CreateService(const ServiceHandle& scm, const std::string& name, const ServiceConfig& config,
                                    uint32_t access) {
  if (Status st = Need(scm, scm_access::kCreateService); !st) return Fail(st.error());
  if (uint32_t code = script::TakeFailure("CreateService", name)) return Fail(WinErr(code));
  Status st = Store().Update([&](Json& all) -> Status {
    if (auto it = all.find(Key(name)); it != all.end()) {
      return Fail(WinErr(it->value("delete_pending", false) ? kErrorServiceMarkedForDelete : kErrorServiceExists));
    }
    all[Key(name)] = Json{{"name", name},
                          {"config", ConfigToJson(config)},
                          {"sddl", std::string("O:SYG:SY") + kDefaultServiceSddl},
                          {"recovery", Json{{"actions", Json::array()}, {"reset_seconds", 0}, {"non_crash", false}}},
                          {"status", simsvc::StatusToJson(ServiceStatus{})},
                          {"run", 0},
                          {"failures", 0},
                          {"delete_pending", false}};
    return Ok();
  });
  if (!st) return Fail(st.error());
  return ServiceAccess::Make(name, access);
}

Status StartService(const ServiceHandle& service) {
  if (Status st = Need(service, service_access::kStart); !st) return st;
  if (uint32_t code = script::TakeFailure("StartService", service.Name())) return Fail(WinErr(code));
  int64_t run = 0;
  Status st = UpdateRecord(service.Name(), [&](Json& rec) -> Status {
    if (rec.value("delete_pending", false)) return Fail(WinErr(kErrorServiceMarkedForDelete));
    if (rec["config"].value("start_type", 0u) == kServiceDisabled) return Fail(WinErr(kErrorServiceDisabled));
    ServiceStatus now = Live(simsvc::StatusFromJson(rec["status"]));
    if (now.state != ServiceState::kStopped || now.pid != 0) return Fail(WinErr(kErrorServiceAlreadyRunning));
    run = rec.value("run", int64_t{0}) + 1;
    rec["run"] = run;
    ServiceStatus pending;
    pending.state = ServiceState::kStartPending;
    rec["status"] = simsvc::StatusToJson(pending);
    return Ok();
  });
  if (!st) return st;
  if (Status launched = simsvc::LaunchSupervisor(service.Name(), run); !launched) return launched;
  // StartService returns once the process runs (or could not be launched).
  for (int i = 0; i < 3000; i++) {
    auto rec = Record(service.Name());
    if (!rec) return Fail(rec.error());
    if (rec->value("run", int64_t{0}) != run) return Ok();
    ServiceStatus s = simsvc::StatusFromJson((*rec)["status"]);
    if (s.pid != 0) return Ok();
    if (s.state == ServiceState::kStopped) {
      return Fail(WinErr(s.win32_exit_code != 0 ? s.win32_exit_code : kErrorServiceRequestTimeout));
    }
    usleep(10 * 1000);
  }
  return Fail(WinErr(kErrorServiceRequestTimeout));
}

Result<ServiceStatus> ControlService(const ServiceHandle& service, uint32_t control) {
  uint32_t need = control == service_control::kStop          ? service_access::kStop
                  : control == service_control::kInterrogate ? service_access::kInterrogate
                  : (control == service_control::kPause || control == service_control::kContinue)
                      ? service_access::kPauseContinue
                      : service_access::kUserDefinedControl;
  if (Status st = Need(service, need); !st) return Fail(st.error());
  if (uint32_t code = script::TakeFailure("ControlService", service.Name())) return Fail(WinErr(code));
  auto rec = Record(service.Name());
  if (!rec) return Fail(rec.error());
  ServiceStatus s = Live(simsvc::StatusFromJson((*rec)["status"]));
  if (s.state == ServiceState::kStopped) return Fail(WinErr(kErrorServiceNotActive));
  const uint32_t accepts = s.controls_accepted;
  bool accepted = control == service_control::kInterrogate ||
                  (control == service_control::kStop && (accepts & service_control::kAcceptStop)) ||
                  (control == service_control::kShutdown && (accepts & service_control::kAcceptShutdown)) ||
                  ((control == service_control::kPause || control == service_control::kContinue) &&
                   (accepts & service_control::kAcceptPauseContinue));
  if (!accepted) {
    return Fail(WinErr(s.state == ServiceState::kRunning ? kErrorInvalidServiceControl
                                                         : kErrorServiceCannotAcceptCtrl));
  }
  std::string fifo = simsvc::ControlChannel(service.Name(), rec->value("run", int64_t{0}));
  UniqueFd fd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Fail(WinErr(kErrorServiceNotActive));
  const unsigned char code = static_cast<unsigned char>(control);
  if (write(fd.get(), &code, 1) != 1) return Fail(WinErr(kErrorServiceCannotAcceptCtrl));
  return s;
}

Result<ServiceStatus> QueryServiceStatus(const ServiceHandle& service) {
  if (Status st = Need(service, service_access::kQueryStatus); !st) return Fail(st.error());
  auto rec = Record(service.Name());
  if (!rec) return Fail(rec.error());
  return Live(simsvc::StatusFromJson((*rec)["status"]));
}

Result<ServiceConfig> QueryServiceConfig(const ServiceHandle& service) {
  if (Status st = Need(service, service_access::kQueryConfig); !st) return Fail(st.error());
  auto rec = Record(service.Name());
  if (!rec) return Fail(rec.error());
  const Json& j = (*rec)["config"];
  ServiceConfig c;
  c.service_type = j.value("service_type", kServiceWin32OwnProcess);
  c.start_type = j.value("start_type", kServiceDemandStart);
  c.error_control = j.value("error_control", 0u);
  c.binary_path = j.value("binary_path", "");
  c.dependencies = j.value("dependencies", std::vector<std::string>{});
  c.account = j.value("account", "");
  c.display_name = j.value("display_name", "");
  c.description = j.value("description", "");
  return c;
}

Status ChangeServiceStartType(const ServiceHandle& service, uint32_t start_type) {
  if (Status st = Need(service, service_access::kChangeConfig); !st) return st;
  return UpdateRecord(service.Name(), [&](Json& rec) -> Status {
    rec["config"]["start_type"] = start_type;
    return Ok();
  });
}

Status SetServiceRecovery(const ServiceHandle& service, const std::vector<RecoveryAction>& actions,
                          Duration reset_period) {
  if (Status st = Need(service, service_access::kChangeConfig | service_access::kStart); !st) return st;
  if (uint32_t code = script::TakeFailure("ChangeServiceConfig2", service.Name())) return Fail(WinErr(code));
  return UpdateRecord(service.Name(), [&](Json& rec) -> Status {
    Json list = Json::array();
    for (const RecoveryAction& a : actions) {
      list.push_back(Json{{"type", static_cast<uint32_t>(a.type)}, {"delay_ms", a.delay.Nanoseconds() / 1000000}});
    }
    rec["recovery"]["actions"] = list;
    rec["recovery"]["reset_seconds"] = reset_period.Nanoseconds() / 1000000000;
    return Ok();
  });
}

Status SetServiceFailureActionsFlag(const ServiceHandle& service, bool non_crash_failures) {
  if (Status st = Need(service, service_access::kChangeConfig); !st) return st;
  return UpdateRecord(service.Name(), [&](Json& rec) -> Status {
    rec["recovery"]["non_crash"] = non_crash_failures;
    return Ok();
  });
}

Status DeleteService(const ServiceHandle& service) {
  if (Status st = Need(service, service_access::kDelete); !st) return st;
  if (uint32_t code = script::TakeFailure("DeleteService", service.Name())) return Fail(WinErr(code));
  return Store().Update([&](Json& all) -> Status {
    auto it = all.find(Key(service.Name()));
    if (it == all.end()) return Fail(WinErr(kErrorServiceDoesNotExist));
    if (it->value("delete_pending", false)) return Fail(WinErr(kErrorServiceMarkedForDelete));
    ServiceStatus s = Live(simsvc::StatusFromJson((*it)["status"]));
    if (s.state == ServiceState::kStopped && s.pid == 0) {
      all.erase(it);
    } else {
      (*it)["delete_pending"] = true;
    }
    return Ok();
  });
}

Result<SecurityDescriptor> GetServiceSecurity(const std::string& name) {
  auto scm = ConnectServiceManager(scm_access::kConnect);
  if (!scm) return Fail(scm.error());
  auto h = OpenService(*scm, name, service_access::kReadControl);
  if (!h) return Fail(h.error());
  auto rec = Record(name);
  if (!rec) return Fail(rec.error());
  auto sd = ParseSddl(rec->value("sddl", ""));
  if (!sd) return Fail(sd.error());
  return SecurityDescriptor::WithDacl(sd->dacl.value_or(Acl{}), sd->Protected());
}

Status SetServiceDacl(const std::string& name, const SecurityDescriptor& sd) {
  auto scm = ConnectServiceManager(scm_access::kConnect);
  if (!scm) return Fail(scm.error());
  auto h = OpenService(*scm, name, service_access::kWriteDac);
  if (!h) return Fail(h.error());
  if (uint32_t code = script::TakeFailure("SetServiceDacl", name)) return Fail(WinErr(code));
  return UpdateRecord(name, [&](Json& rec) -> Status {
    auto old = ParseSddl(rec.value("sddl", ""));
    if (!old) return Fail(old.error());
    SecurityDescriptor next = SecurityDescriptor::WithDacl(sd.dacl.value_or(Acl{}), sd.Protected());
    next.owner = old->owner;
    next.group = old->group;
    rec["sddl"] = ToSddl(next);
    return Ok();
  });
}

}  // namespace brisel::platform
