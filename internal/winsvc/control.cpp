#include "internal/winsvc/control.h"

#include <unistd.h>

#include <climits>

#include "internal/base/text.h"
#include "internal/platform/eventlog.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/services.h"
#include "internal/platform/winerror.h"
#include "internal/winsvc/protect.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::winsvc {
namespace {

namespace sa = platform::service_access;
using platform::ServiceHandle;

Result<ServiceHandle> ConnectAdmin() {
  auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
  if (!scm) return Fail(Wrapf(scm.error(), "connecting to the service manager (are you elevated?)"));
  return scm;
}

Result<std::string> Executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Fail(Wrapf(platform::FromErrno(errno), "locating executable"));
  return platform::ToWindowsPath(std::string(buf, static_cast<size_t>(n)));
}

Status InstallEventSource() {
  bool created = false;
  auto key = platform::CreateKey(platform::RegRoot::kLocalMachine, platform::EventSourceKey("Application", kServiceName),
                                 platform::key_access::kAllAccess, &created);
  if (!key) return Fail(key.error());
  if (!created) return Fail(Errorf("{} registry key already exists", kServiceName));
  if (Status st = key->SetValue("EventMessageFile",
                                platform::RegValue::ExpandSz("%SystemRoot%\\System32\\EventCreate.exe"));
      !st) {
    return st;
  }
  return key->SetValue("TypesSupported", platform::RegValue::Dword(7));
}

Status RemoveEventSource() {
  Status st = platform::DeleteKey(platform::RegRoot::kLocalMachine, platform::EventSourceKey("Application", kServiceName));
  if (!st && platform::IsWinError(st.error(), platform::kErrorFileNotFound)) return Ok();
  return st;
}

// Polls an open service's status until done holds, or fails saying it did
// not <what> by the deadline; the status done held for.
Result<platform::ServiceStatus> awaitStatus(const Context& ctx, const ServiceHandle& svc, Time deadline,
                                            std::string_view what,
                                            bool (*done)(const platform::ServiceStatus&)) {
  for (;;) {
    auto status = platform::QueryServiceStatus(svc);
    if (!status) return Fail(Wrapf(status.error(), "querying service"));
    if (done(*status)) return status;
    if (Time::Now() > deadline) return Fail(Errorf("service did not {} within the timeout", what));
    if (!ctx.Wait(kStopPoll)) return Fail(ctx.Err().error());
  }
}

bool hasStarted(const platform::ServiceStatus& s) { return s.state != platform::ServiceState::kStartPending; }
bool hasStopped(const platform::ServiceStatus& s) { return s.state == platform::ServiceState::kStopped; }

// Asks an open service to stop and waits for it to report stopped. A
// service still starting cannot take a stop yet (the manager refuses it),
// so a restart asked for twice in a row, or a stop right after a start,
// first waits for the start to end, within the same limit.
Status stopService(const Context& ctx, const ServiceHandle& svc) {
  const Time deadline = Time::Now() + kStopWait;
  auto status = awaitStatus(ctx, svc, deadline, "finish starting", hasStarted);
  if (!status) return Fail(status.error());
  if (hasStopped(*status)) return Ok();
  if (auto sent = platform::ControlService(svc, platform::service_control::kStop); !sent) {
    return Fail(Wrapf(sent.error(), "sending stop"));
  }
  status = awaitStatus(ctx, svc, deadline, "stop", hasStopped);
  if (!status) return Fail(status.error());
  return Ok();
}

Result<ServiceHandle> openBrisel(uint32_t access) {
  auto scm = ConnectAdmin();
  if (!scm) return Fail(scm.error());
  auto svc = platform::OpenService(*scm, kServiceName, access);
  if (!svc) return Fail(openError(svc.error()));
  return svc;
}

}  // namespace

std::string StateName(uint32_t state) {
  static const char* const kNames[] = {"stopped", "starting", "stopping", "running", "continuing", "pausing", "paused"};
  if (state >= 1 && state <= 7) return kNames[state - 1];
  return std::to_string(state);
}

std::string StartTypeName(uint32_t start_type) {
  switch (start_type) {
    case platform::kServiceAutoStart: return "automatic";
    case platform::kServiceDemandStart: return "manual";
    case platform::kServiceDisabled: return "disabled";
    default: return std::to_string(start_type);
  }
}

std::string EscapeArg(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  bool quote = arg.find_first_of(" \t") != std::string::npos;
  std::string out;
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (!quote) return out;
  // Backslashes before the closing quote are doubled so they stay literal.
  return "\"" + out + std::string(slashes, '\\') + "\"";
}

std::string ServiceCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = EscapeArg(program) + " -service-run";
  for (const std::string& a : args) line += " " + EscapeArg(a);
  return line;
}

std::vector<std::string> ServiceArgs(const std::vector<std::string>& args, const std::set<std::string>& names) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    std::string_view name = a.substr(std::min(a.find_first_not_of('-'), a.size()));
    const bool has_value = name.find('=') != std::string_view::npos;
    name = name.substr(0, name.find('='));
    if (!names.count(std::string(name))) {
      kept.push_back(args[i]);
      continue;
    }
    if (!has_value && i + 1 < args.size() && !HasPrefix(args[i + 1], "-")) i++;
  }
  return kept;
}

Error openError(const Error& err) {
  if (platform::IsWinError(err, platform::kErrorAccessDenied)) {
    // The hint follows the cause, so the message is built whole; the
    // Windows code stays reachable as the error's detail.
    return Error(fmt::format("cannot open service {}: {}\nUninstall protection may be on. From an administrator "
                             "prompt:\n  brisel-svc -unlock-service\n  sc sdset {} {}",
                             Quote(kServiceName), err.Message(), kServiceName, Quote(platform::kDefaultServiceSddl)))
        .WithDetail(platform::WinError{platform::kErrorAccessDenied});
  }
  return Wrapf(err, "service {} is not installed", Quote(kServiceName));
}

Status Install(const std::vector<std::string>& args) {
  auto exe = Executable();
  if (!exe) return Fail(exe.error());
  auto scm = ConnectAdmin();
  if (!scm) return Fail(scm.error());
  if (platform::OpenService(*scm, kServiceName, sa::kQueryStatus)) {
    return Fail(Errorf("service {} is already installed", Quote(kServiceName)));
  }
  platform::ServiceConfig cfg;
  cfg.start_type = platform::kServiceAutoStart;
  cfg.binary_path = ServiceCommandLine(*exe, args);
  cfg.dependencies = {"Tcpip"};
  cfg.display_name = kDisplayName;
  cfg.description = kDescription;
  auto svc = platform::CreateService(*scm, kServiceName, cfg, sa::kAllAccess);
  if (!svc) return Fail(Wrapf(svc.error(), "creating service"));
  using platform::RecoveryAction;
  std::vector<RecoveryAction> actions = {{RecoveryAction::kRestart, Second * 5},
                                         {RecoveryAction::kRestart, Second * 15},
                                         {RecoveryAction::kRestart, Second * 60}};
  if (Status st = platform::SetServiceRecovery(*svc, actions, Hour * 24); !st) {
    return Fail(Wrapf(st.error(), "service installed, but setting recovery actions failed"));
  }
  if (Status st = platform::SetServiceFailureActionsFlag(*svc, true); !st) {
    return Fail(Wrapf(st.error(), "service installed, but it will not restart itself after a failed start"));
  }
  if (Status st = InstallEventSource(); !st && st.error().Message().find("already exists") == std::string::npos) {
    return Fail(Wrapf(st.error(), "service installed, but event log registration failed"));
  }
  return Ok();
}

Status Uninstall(const Context& ctx) {
  // A protection that cannot be lifted would make the stop and the delete
  // fail half way; a service that does not exist is reported by the open.
  if (Status st = UnlockStop(); !st && !platform::IsWinError(st.error(), platform::kErrorServiceDoesNotExist)) {
    return Fail(Wrapf(st.error(), "cannot remove the service: uninstall protection could not be lifted"));
  }
  auto svc = openBrisel(sa::kAllAccess);
  if (!svc) return Fail(svc.error());
  Status stopped = stopService(ctx, *svc);
  if (Status del = platform::DeleteService(*svc); !del) {
    std::vector<Error> errs;
    if (!stopped) errs.push_back(Wrapf(stopped.error(), "stopping service before removal"));
    errs.push_back(Wrapf(del.error(), "deleting service"));
    return JoinStatus(std::move(errs));
  }
  if (!stopped) {
    return Fail(Wrapf(stopped.error(),
                      "the service is marked for removal, but did not stop first, so it may still be running until "
                      "it exits"));
  }
  if (Status st = RemoveEventSource(); !st && st.error().Message().find("not found") == std::string::npos) {
    return Fail(Wrapf(st.error(), "service removed, but event log cleanup failed"));
  }
  return Ok();
}

Status Start() {
  // Only the rights to start and to read the status, which uninstall
  // protection leaves to administrators.
  auto svc = openBrisel(sa::kStart | sa::kQueryStatus);
  if (!svc) return Fail(svc.error());
  if (Status st = platform::StartService(*svc); !st) return Fail(Wrapf(st.error(), "starting service"));
  return Ok();
}

Status Stop(const Context& ctx) {
  auto svc = openBrisel(sa::kStop | sa::kQueryStatus);
  if (!svc) return Fail(svc.error());
  return stopService(ctx, *svc);
}

Status Restart(const Context& ctx) {
  auto locked = IsStopLocked();
  if (!locked || !*locked) {
    if (Status st = Stop(ctx); !st) return st;
    return Start();
  }
  if (Status st = UnlockStop(); !st) {
    return Fail(Wrapf(st.error(), "cannot restart: uninstall protection could not be lifted for the stop"));
  }
  std::vector<Error> errs;
  Status stopped = Stop(ctx);
  if (!stopped) errs.push_back(stopped.error());
  if (Status relock = LockStop(); !relock) {
    errs.push_back(Wrapf(relock.error(),
                         "the service was restarted but uninstall protection could not be put back; turn it on "
                         "again from the Protection screen"));
  }
  if (stopped) {
    if (Status st = Start(); !st) errs.insert(errs.begin(), st.error());
  }
  return JoinStatus(std::move(errs));
}

Status QueryNamed(const std::string& name, ServiceStatus* out) {
  *out = ServiceStatus{};
  out->Name = name;
  auto scm = platform::ConnectServiceManager(platform::scm_access::kConnect | platform::scm_access::kEnumerateService);
  if (!scm) return Fail(Wrapf(scm.error(), "connecting to the service manager"));
  auto svc = platform::OpenService(*scm, name, sa::kQueryConfig | sa::kQueryStatus);
  if (!svc) {
    out->State = "not installed";
    return Ok();
  }
  out->Installed = true;
  auto status = platform::QueryServiceStatus(*svc);
  if (!status) return Fail(Wrapf(status.error(), "querying service"));
  out->State = StateName(static_cast<uint32_t>(status->state));
  out->PID = status->pid;
  auto cfg = platform::QueryServiceConfig(*svc);
  if (!cfg) return Fail(Wrapf(cfg.error(), "reading service config"));
  out->StartType = StartTypeName(cfg->start_type);
  out->BinaryPath = cfg->binary_path;
  return Ok();
}

Status StopAndDisable(const Context& ctx, const std::string& name) {
  auto scm = ConnectAdmin();
  if (!scm) return Fail(scm.error());
  // Only a service that does not exist is passed over: one that refuses
  // this process would go on holding the port while being reported handled.
  auto svc = platform::OpenService(*scm, name, sa::kAllAccess);
  if (!svc && platform::IsWinError(svc.error(), platform::kErrorServiceDoesNotExist)) return Ok();
  if (!svc) return Fail(Wrapf(svc.error(), "opening {}", Quote(name)));
  if (Status st = stopService(ctx, *svc); !st) return Fail(Wrapf(st.error(), "stopping {}", Quote(name)));
  if (auto cfg = platform::QueryServiceConfig(*svc); !cfg) {
    return Fail(Wrapf(cfg.error(), "reading config of {}", Quote(name)));
  }
  if (Status st = platform::ChangeServiceStartType(*svc, platform::kServiceDisabled); !st) {
    return Fail(Wrapf(st.error(), "disabling {}", Quote(name)));
  }
  return Ok();
}

}  // namespace brisel::winsvc
