// Processes of the simulated machine: the real ones of /proc but those of
// another simulated machine (whose environment names another root), opened
// through
// a pidfd (so a reused id never reaches another process), ended with
// SIGKILL. Exit codes given to Terminate are kept in
// "processes/exits.json": {"exits": {"<pid>:<start>": <code>}}.
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/processes.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

const SimStore& Exits() {
  static const SimStore store("processes/exits.json");
  return store;
}

std::string Proc(uint32_t pid, const char* what) { return fmt::format("/proc/{}/{}", pid, what); }

// The native image path, or empty (a kernel thread, another account's
// process, one that has just ended).
std::string NativeImage(uint32_t pid) {
  char buf[PATH_MAX];
  ssize_t n = readlink(Proc(pid, "exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string_view path(buf, static_cast<size_t>(n));
  if (HasSuffix(path, " (deleted)")) path.remove_suffix(10);  // replaced since it started
  return std::string(path);
}

// The parent id and start time (fields 4 and 22 of /proc/<pid>/stat).
bool ReadStat(uint32_t pid, uint32_t* parent, std::string* start) {
  std::ifstream f(Proc(pid, "stat"));
  std::string line;
  if (!std::getline(f, line)) return false;
  size_t close = line.rfind(')');  // the name may hold blanks and brackets
  if (close == std::string::npos) return false;
  std::vector<std::string> fields = Fields(std::string_view(line).substr(close + 1));
  if (fields.size() < 20) return false;
  auto ppid = ParseInt<uint32_t>(fields[1]);
  if (!ppid) return false;
  *parent = *ppid;
  *start = fields[19];
  return true;
}

std::string Comm(uint32_t pid) {
  std::ifstream f(Proc(pid, "comm"));
  std::string name;
  std::getline(f, name);
  return name;
}

std::optional<ProcessEntry> Entry(uint32_t pid) {
  ProcessEntry e;
  e.pid = pid;
  std::string start;
  if (!ReadStat(pid, &e.parent_pid, &start)) return std::nullopt;
  std::string native = NativeImage(pid);
  if (!native.empty()) {
    e.image = ToWindowsPath(native);
    e.exe_file = BaseName(native);
  } else {
    e.exe_file = Comm(pid);
  }
  return e;
}

// The machine root a process's environment names: its BRISEL_SIM_ROOT, ""
// when it names none or the environment cannot be read (a program of the
// computer itself, another account's, or one that has just ended).
std::string RootNamedBy(uint32_t pid) {
  std::ifstream f(Proc(pid, "environ"), std::ios::binary);
  constexpr std::string_view kKey = "BRISEL_SIM_ROOT=";
  std::string var;
  while (f && std::getline(f, var, '\0')) {
    if (!HasPrefix(var, kKey) || var.size() == kKey.size()) continue;
    std::string root = std::filesystem::path(var.substr(kKey.size())).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return "";
}

// Whether the process belongs to this simulated machine: every process but
// those of another simulated machine (whose environment names another
// root). Tests run side by side on one computer, each with a machine of its
// own, and see only their own machine's programs beside the computer's.
bool OnThisMachine(uint32_t pid) {
  if (pid == static_cast<uint32_t>(getpid())) return true;
  const std::string named = RootNamedBy(pid);
  return named.empty() || named == SimRoot();
}

bool Running(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

}  // namespace

Result<std::vector<ProcessEntry>> ProcessSnapshot() {
  if (uint32_t code = script::TakeFailure("CreateToolhelp32Snapshot", "")) return Fail(WinErr(code));
  std::vector<ProcessEntry> out = {{0, 0, "[System Process]", ""}, {4, 0, "System", ""}};
  DIR* dir = opendir("/proc");
  if (!dir) return Fail(FromErrno(errno));
  std::vector<uint32_t> pids;
  while (dirent* e = readdir(dir)) {
    const auto pid = ParseInt<uint32_t>(e->d_name, 1);
    if (pid && *pid != 4) pids.push_back(*pid);
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (uint32_t pid : pids) {
    if (!OnThisMachine(pid)) continue;
    if (auto e = Entry(pid)) out.push_back(std::move(*e));
  }
  return out;
}

Result<ProcessHandle> OpenProcess(uint32_t pid, uint32_t access) {
  if (uint32_t code = script::TakeFailure("OpenProcess", std::to_string(pid))) return Fail(WinErr(code));
  if (pid == 0) return Fail(WinErr(kErrorInvalidParameter));
  if (pid == 4) return Fail(WinErr(kErrorAccessDenied));
  UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (fd.get() < 0) return Fail(WinErr(errno == ESRCH ? kErrorInvalidParameter : CodeFromErrno(errno)));
  uint32_t parent = 0;
  std::string start;
  if (!ReadStat(pid, &parent, &start)) return Fail(WinErr(kErrorInvalidParameter));
  struct stat st;
  if ((access & process_access::kTerminate) && !IsElevated() &&
      (stat(Proc(pid, "").c_str(), &st) != 0 || st.st_uid != geteuid())) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  return ProcessHandle(std::move(fd), pid, access, start);
}

Result<std::string> ProcessHandle::ImagePath() const {
  if (pidfd_.get() < 0) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & (process_access::kQueryLimitedInformation | process_access::kQueryInformation))) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  std::string native = NativeImage(pid_);
  if (native.empty() || !Running(pidfd_.get())) return Fail(WinErr(kErrorAccessDenied));
  return ToWindowsPath(native);
}

Result<uint32_t> ProcessHandle::ExitCode() const {
  if (pidfd_.get() < 0) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & (process_access::kQueryLimitedInformation | process_access::kQueryInformation))) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  if (Running(pidfd_.get())) return kStillActive;
  auto exits = Exits().Load();
  if (!exits) return Fail(exits.error());
  std::string key = fmt::format("{}:{}", pid_, start_);
  if (auto e = exits->find("exits"); e != exits->end() && e->contains(key)) return (*e)[key].get<uint32_t>();
  // Our own child tells its status; anyone else's is not ours to know.
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid != 0) {
    return info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status) : 1u;
  }
  return 0u;
}

Status ProcessHandle::Terminate(uint32_t exit_code) {
  if (pidfd_.get() < 0) return Fail(WinErr(kErrorInvalidHandle));
  if (uint32_t code = script::TakeFailure("TerminateProcess", std::to_string(pid_))) return Fail(WinErr(code));
  if (!(granted_ & process_access::kTerminate)) return Fail(WinErr(kErrorAccessDenied));
  if (!Running(pidfd_.get())) return Fail(WinErr(kErrorAccessDenied));
  auto st = Exits().Update([&](Json& state) -> Status {
    state["exits"][fmt::format("{}:{}", pid_, start_)] = exit_code;
    return Ok();
  });
  if (!st) return st;
  if (syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0) return Fail(FromErrno(errno));
  return Ok();
}

}  // namespace brisel::platform
