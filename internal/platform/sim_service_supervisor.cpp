// The simulated service manager's supervisor of one started service
// (brisel-scm): it launches the service's binary path as a real process
// marked as a service, records its process id, notices its end, and applies
// the recovery actions when the end counts as a failure (a crash, or a
// non-zero exit code when non-crash failures count).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_services.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

extern char** environ;

#ifndef BRISEL_SIM_SCM_PATH
#define BRISEL_SIM_SCM_PATH "brisel-scm"
#endif

namespace brisel::platform::simsvc {
namespace {

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with the environment, standard streams on /dev/null.
Result<pid_t> Spawn(std::vector<std::string> argv, std::vector<std::string> env, bool setsid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; fd++) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing else of the supervisor's
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | (setsid ? POSIX_SPAWN_SETSID : 0));
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(FromErrno(rc));
  return pid;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    if (std::string_view(*e).rfind(std::string(kServiceEnv) + "=", 0) != 0) env.emplace_back(*e);
  }
  return env;
}

// Changes this run's record; false when the record is gone or belongs to
// another run (then this supervisor has nothing more to do).
bool UpdateRun(const std::string& name, int64_t run, const std::function<void(Json&, Json&)>& change) {
  bool mine = false;
  (void)Store().Update([&](Json& all) -> Status {
    auto it = all.find(Key(name));
    if (it == all.end() || it->value("run", int64_t{0}) != run) return Ok();
    mine = true;
    change(all, *it);
    return Ok();
  });
  return mine;
}

// Launches the service's process; its pid, or 0 when it could not start.
pid_t LaunchService(const std::string& name, int64_t run) {
  auto all = Store().Load();
  if (!all || !all->contains(Key(name))) return 0;
  std::vector<std::string> argv = SplitCommandLine((*all)[Key(name)]["config"].value("binary_path", ""));
  uint32_t failure = kErrorFileNotFound;
  pid_t pid = 0;
  if (!argv.empty()) {
    if (auto native = ToNativePath(argv[0])) argv[0] = *native;
    std::vector<std::string> env = Environment();
    env.push_back(fmt::format("{}={}\t{}\t{}", kServiceEnv, name, run, getpid()));
    (void)unlink(ControlChannel(name, run).c_str());
    if (mkfifo(ControlChannel(name, run).c_str(), 0600) != 0) failure = CodeFromErrno(errno);
    auto spawned = Spawn(argv, env, false);
    if (spawned) pid = *spawned;
  }
  UpdateRun(name, run, [&](Json&, Json& rec) {
    ServiceStatus s = StatusFromJson(rec["status"]);
    if (pid == 0) {
      s = ServiceStatus{};
      s.win32_exit_code = failure;
    } else {
      s.pid = static_cast<uint32_t>(pid);
    }
    rec["status"] = StatusToJson(s);
  });
  return pid;
}

// Records the end of the process; the delay before the restart that the
// recovery actions ask for, or nullopt.
std::optional<int64_t> RecordExit(const std::string& name, int64_t run, int wait_status) {
  std::optional<int64_t> restart_ms;
  bool mine = UpdateRun(name, run, [&](Json& all, Json& rec) {
    ServiceStatus s = StatusFromJson(rec["status"]);
    const bool crashed = s.state != ServiceState::kStopped || WIFSIGNALED(wait_status);
    const Json recovery = rec["recovery"];  // a copy: adding keys to rec moves its members
    const bool failed = crashed || (recovery.value("non_crash", false) && s.win32_exit_code != 0);
    if (crashed) s.win32_exit_code = kErrorProcessAborted;
    s.state = ServiceState::kStopped;
    s.pid = 0;
    s.controls_accepted = 0;
    rec["status"] = StatusToJson(s);
    if (rec.value("delete_pending", false)) {
      all.erase(Key(name));
      return;
    }
    const Json& actions = recovery["actions"];
    if (!failed || actions.empty()) return;
    const int64_t now = Time::Now().UnixNano() / 1000000;
    int64_t count = rec.value("failures", int64_t{0});
    int64_t reset_ms = recovery.value("reset_seconds", int64_t{0}) * 1000;
    if (reset_ms > 0 && now - rec.value("last_failure_ms", int64_t{0}) > reset_ms) count = 0;
    count++;
    rec["failures"] = count;
    rec["last_failure_ms"] = now;
    const Json& action = actions[std::min<size_t>(static_cast<size_t>(count), actions.size()) - 1];
    if (action.value("type", 0u) == RecoveryAction::kRestart) restart_ms = action.value("delay_ms", int64_t{0});
  });
  (void)unlink(ControlChannel(name, run).c_str());
  if (!mine) return std::nullopt;
  return restart_ms;
}

// Waits out the restart delay; false when the service was deleted, marked
// for deletion or started by someone else meanwhile.
bool AwaitRestart(const std::string& name, int64_t run, int64_t delay_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto all = Store().Load();
    if (!all || !all->contains(Key(name))) return false;
    const Json& rec = (*all)[Key(name)];
    if (rec.value("run", int64_t{0}) != run || rec.value("delete_pending", false)) return false;
  }
  return UpdateRun(name, run, [](Json&, Json& rec) {
    if (rec.value("delete_pending", false)) return;
    ServiceStatus s;
    s.state = ServiceState::kStartPending;
    rec["status"] = StatusToJson(s);
  });
}

}  // namespace

const SimStore& Store() {
  static const SimStore store("services/services.json");
  return store;
}

std::string Key(const std::string& name) { return ToLower(name); }

Json StatusToJson(const ServiceStatus& s) {
  return Json{{"state", static_cast<uint32_t>(s.state)}, {"controls_accepted", s.controls_accepted},
              {"win32_exit_code", s.win32_exit_code}, {"service_exit_code", s.service_exit_code},
              {"check_point", s.check_point}, {"wait_hint_ms", s.wait_hint_ms}, {"pid", s.pid}};
}

ServiceStatus StatusFromJson(const Json& j) {
  ServiceStatus s;
  if (!j.is_object()) return s;
  s.state = static_cast<ServiceState>(j.value("state", 1u));
  s.controls_accepted = j.value("controls_accepted", 0u);
  s.win32_exit_code = j.value("win32_exit_code", 0u);
  s.service_exit_code = j.value("service_exit_code", 0u);
  s.check_point = j.value("check_point", 0u);
  s.wait_hint_ms = j.value("wait_hint_ms", 0u);
  s.pid = j.value("pid", 0u);
  return s;
}

std::string ControlChannel(const std::string& name, int64_t run) {
  return JoinPath(DirName(Store().Path()), fmt::format("{}.{}.control", Key(name), run));
}

Status LaunchSupervisor(const std::string& name, int64_t run) {
  const char* override_path = std::getenv("BRISEL_SIM_SCM");
  std::string scm = override_path && *override_path ? override_path : BRISEL_SIM_SCM_PATH;
  auto pid = Spawn({scm, "-detach", name, std::to_string(run)}, Environment(), true);
  if (!pid) return Fail(WinErr(kErrorFileNotFound));
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(WinErr(kErrorServiceRequestTimeout));
  return Ok();
}

int Supervise(const std::string& name, int64_t run) {
  for (;;) {
    pid_t pid = LaunchService(name, run);
    if (pid == 0) return 1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::optional<int64_t> restart = RecordExit(name, run, status);
    if (!restart) return 0;
    if (!AwaitRestart(name, run, *restart)) return 0;
  }
}

}  // namespace brisel::platform::simsvc
