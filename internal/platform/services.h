// The service control manager: creating, opening (rights checked against the
// service's own security descriptor), starting, controlling, querying,
// reconfiguring and deleting services, and their descriptors as SDDL. In the
// simulation a service's record lives in the machine state; starting one
// launches its binary path as a real background process watched by the
// simulated manager (brisel-scm), which restarts it per its recovery actions
// when it fails; control requests reach the service's dispatcher
// (service_dispatcher.h) through a channel under the machine root.
// Thread safety: safe for concurrent use, also across processes; a
// ServiceHandle is a value owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// Rights on the manager (winsvc.h values).
namespace scm_access {
inline constexpr uint32_t kConnect = 0x0001;
inline constexpr uint32_t kCreateService = 0x0002;
inline constexpr uint32_t kEnumerateService = 0x0004;
inline constexpr uint32_t kAllAccess = 0x000F003F;
}  // namespace scm_access

// Rights on one service; the SDDL codes CC DC LC SW RP WP DT LO CR name the
// first nine.
namespace service_access {
inline constexpr uint32_t kQueryConfig = 0x0001;          // CC
inline constexpr uint32_t kChangeConfig = 0x0002;         // DC
inline constexpr uint32_t kQueryStatus = 0x0004;          // LC
inline constexpr uint32_t kEnumerateDependents = 0x0008;  // SW
inline constexpr uint32_t kStart = 0x0010;                // RP
inline constexpr uint32_t kStop = 0x0020;                 // WP
inline constexpr uint32_t kPauseContinue = 0x0040;        // DT
inline constexpr uint32_t kInterrogate = 0x0080;          // LO
inline constexpr uint32_t kUserDefinedControl = 0x0100;   // CR
inline constexpr uint32_t kDelete = 0x00010000;           // SD
inline constexpr uint32_t kReadControl = 0x00020000;      // RC
inline constexpr uint32_t kWriteDac = 0x00040000;         // WD
inline constexpr uint32_t kAllAccess = 0x000F01FF;
}  // namespace service_access

// Service states (SERVICE_STOPPED ... SERVICE_PAUSED).
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// Control codes and the accepted-controls bits.
namespace service_control {
inline constexpr uint32_t kStop = 1;
inline constexpr uint32_t kPause = 2;
inline constexpr uint32_t kContinue = 3;
inline constexpr uint32_t kInterrogate = 4;
inline constexpr uint32_t kShutdown = 5;
inline constexpr uint32_t kParamChange = 6;
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;
inline constexpr uint32_t kAcceptShutdown = 0x4;
}  // namespace service_control

// Start types and the other constants of a service's configuration.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;
inline constexpr uint32_t kServiceErrorIgnore = 0;

// SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;
  uint32_t pid = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// QUERY_SERVICE_CONFIG plus the description.
struct ServiceConfig {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorIgnore;
  std::string binary_path;  // the command line, Windows text
  std::vector<std::string> dependencies;
  std::string account;  // empty: LocalSystem
  std::string display_name;
  std::string description;
};

// One recovery action (SC_ACTION): restart after a delay.
struct RecoveryAction {
  enum Type : uint32_t { kNone = 0, kRestart = 1 } type = kRestart;
  Duration delay;
};

// The descriptor a created service gets (SY, BA, IU, SU entries).
inline constexpr char kDefaultServiceSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// An open manager (OpenSCManager) or service (OpenService) with the rights
// it was granted. Closing is dropping the value.
class ServiceHandle {
 public:
  ServiceHandle() = default;
  const std::string& Name() const { return name_; }  // empty for the manager
  uint32_t Granted() const { return granted_; }

 private:
  friend struct ServiceAccess;
  std::string name_;
  uint32_t granted_ = 0;
};

// Connects to the manager. Anyone gets kConnect and kEnumerateService; any
// other right needs an elevated token (5 otherwise).
[[nodiscard]] Result<ServiceHandle> ConnectServiceManager(uint32_t access);
// Opens a service: 1060 when none has the name (compared without regard to
// case), 5 when its descriptor refuses a right to this process's token.
[[nodiscard]] Result<ServiceHandle> OpenService(const ServiceHandle& scm, const std::string& name, uint32_t access);
// Creates a stopped service with the default descriptor: needs
// kCreateService on the manager; 1073 when the name is taken, 1072 while a
// service of that name is marked for deletion.
[[nodiscard]] Result<ServiceHandle> CreateService(const ServiceHandle& scm, const std::string& name,
                                                  const ServiceConfig& config, uint32_t access);

// Starts a stopped service (needs kStart): its process runs when this
// returns. 1056 when it runs already, 1058 when disabled, 1072 when marked
// for deletion; a binary that cannot be launched gives 2.
[[nodiscard]] Status StartService(const ServiceHandle& service);
// Sends a control (needs kStop for stop, kInterrogate for interrogate,
// kPauseContinue for pause and continue) and returns the status: 1062 when
// the service is not running, 1052 when it does not accept the control now.
[[nodiscard]] Result<ServiceStatus> ControlService(const ServiceHandle& service, uint32_t control);
// The status (needs kQueryStatus).
[[nodiscard]] Result<ServiceStatus> QueryServiceStatus(const ServiceHandle& service);
// The configuration (needs kQueryConfig).
[[nodiscard]] Result<ServiceConfig> QueryServiceConfig(const ServiceHandle& service);
// Replaces the start type (needs kChangeConfig).
[[nodiscard]] Status ChangeServiceStartType(const ServiceHandle& service, uint32_t start_type);
// The recovery actions and the failure-count reset period, and whether a
// stop with a non-zero exit code counts as a failure (needs kChangeConfig;
// the restart actions need kStart as well, as on Windows).
[[nodiscard]] Status SetServiceRecovery(const ServiceHandle& service, const std::vector<RecoveryAction>& actions,
                                        Duration reset_period);
[[nodiscard]] Status SetServiceFailureActionsFlag(const ServiceHandle& service, bool non_crash_failures);
// Deletes the service (needs kDelete): removed at once when stopped, else
// marked for deletion and removed when its process ends; 1072 when marked
// already.
[[nodiscard]] Status DeleteService(const ServiceHandle& service);

// The service's descriptor (GetNamedSecurityInfo with the access list only:
// needs READ_CONTROL) and replacing its access list (SetNamedSecurityInfo:
// needs WRITE_DAC; owner and group stay). Errors as OpenService.
[[nodiscard]] Result<SecurityDescriptor> GetServiceSecurity(const std::string& name);
// Only sd's access list and its protected flag are used.
[[nodiscard]] Status SetServiceDacl(const std::string& name, const SecurityDescriptor& sd);

// Splits a command line into its arguments by the Windows rules
// (CommandLineToArgvW): blanks and tabs separate, double quotes group,
// 2n backslashes before a quote give n and a quote, 2n+1 give n and a
// literal quote, other backslashes are literal; the first argument (the
// program) is read up to its closing quote or the first blank.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace brisel::platform
