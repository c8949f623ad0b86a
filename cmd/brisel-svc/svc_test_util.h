// Test support: runs the built brisel-svc as a real child process on a
// given simulated machine, collecting its output and exit code, or keeps
// it running in the background with its log in a file.
// Thread safety: confined to the test's thread.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/configfile/store.h"

extern char** environ;

namespace brisel::svc::testing {

inline std::string SvcBinary() { return std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc"; }

struct RunResult {
  std::string Out, Err;
  int Code = -1;
};

// The environment with BRISEL_SIM_ROOT set to root (removed when empty).
inline std::vector<std::string> EnvWith(const std::string& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    if (std::string(*e).rfind("BRISEL_SIM_ROOT=", 0) != 0) env.emplace_back(*e);
  }
  if (!root.empty()) env.push_back("BRISEL_SIM_ROOT=" + root);
  return env;
}

inline std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program (the first argument) to its end with the input on its
// standard input (empty input: /dev/null).
inline RunResult RunProgram(std::vector<std::string> args, const std::string& root, const std::string& input = {}) {
  std::vector<std::string> env = EnvWith(root);
  int out[2], err[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  if (!input.empty() && pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  auto argv = CStrings(args);
  auto envp = CStrings(env);
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) {
    // Small inputs fit the pipe's buffer, so writing first cannot block;
    // our read end stays open until then, so a child gone early is no
    // broken pipe.
    if (rc == 0) (void)!write(in[1], input.data(), input.size());
    close(in[0]);
    close(in[1]);
  }
  RunResult r;
  if (rc != 0) return r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? r.Out : r.Err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs brisel-svc with the arguments to its end.
inline RunResult RunSvc(std::vector<std::string> args, const std::string& root, const std::string& input = {}) {
  args.insert(args.begin(), SvcBinary());
  return RunProgram(std::move(args), root, input);
}

// The multi-threaded libfaketime that Debian's faketime package installs,
// for an engine run under a clock of a test's own; empty when it is
// missing.
inline std::string FakeTimeLibrary() {
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::string lib = d.path().string() + "/faketime/libfaketimeMT.so.1";
    if (std::filesystem::exists(lib, ec)) return lib;
  }
  return "";
}

// The sanitizers' options with their check that their runtime is the first
// library loaded turned off: a build with them refuses to start behind a
// preloaded library otherwise. Harmless without them.
inline std::string AsanBehindAPreload() {
  const char* had = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (had && *had ? std::string(had) + ":" : "") + "verify_asan_link_order=0";
}

// brisel-svc running in the background; its standard error goes to a file.
class Background {
 public:
  // program: another copy of brisel-svc, such as one in an install folder.
  Background(std::vector<std::string> args, const std::string& root, std::string log,
             const std::string& program = SvcBinary())
      : log_(std::move(log)) {
    args.insert(args.begin(), program);
    std::vector<std::string> env = EnvWith(root);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argv = CStrings(args);
    auto envp = CStrings(env);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Polls the log for the text, every 100 ms, at most `tries` times.
  bool WaitForLog(const std::string& text, int tries = 300) const {
    for (int i = 0; i < tries; i++) {
      if (Log().find(text) != std::string::npos) return true;
      if (Exited()) return Log().find(text) != std::string::npos;
      usleep(100 * 1000);
    }
    return false;
  }
  bool Exited() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  // Gives every thread of the engine that runs below ordinary priority (the
  // idle class, or a raised niceness) ordinary priority, as an
  // administrator may. The engine's query log writer steps aside for any
  // other work; on a machine as busy as a full test run it can wait minutes
  // for the processor, and a test that waits on what it writes checks the
  // figures, not how politely they were made. Call it while waiting: the
  // writer lowers itself again after each flush. Best effort: without the
  // right to lower a niceness, only the class changes.
  void OrdinaryPriority() const {
    if (pid_ <= 0) return;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(t.path().filename().c_str()));
      if (tid <= 0) continue;
      if (sched_getscheduler(tid) == SCHED_IDLE) {
        const sched_param none{};
        (void)sched_setscheduler(tid, SCHED_OTHER, &none);
      }
      errno = 0;
      if (getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) > 0 && errno == 0) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
      }
    }
  }
  // Sends the signal and waits for the exit code.
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// Settings written by the engine itself (-save-config) for this port and
// upstream, without blocklist groups, then read back into *c. False when
// either step fails.
inline bool SaveEngineSettings(const std::string& root, const std::string& settings, uint16_t port,
                               const std::string& upstream, config::Config* c) {
  auto saved = RunSvc({"-config", settings, "-save-config", "-port", std::to_string(port), "-upstream", upstream,
                       "-bootstrap", upstream, "-groups", ""},
                      root);
  return saved.Code == 0 && config::Load(settings, c);
}

// The notice that a command's change waits as the pending change, as a
// pattern for the whole notice: the wait is a pattern too, since a busy
// machine lets a second or so go by between recording and printing.
// already: the same change was waiting before the command ran.
inline std::string HeldNotice(const std::string& wait, bool already = false) {
  const std::string when = R"((yesterday|today|tomorrow|on [A-Z][a-z]+ [0-9]+ [A-Z][a-z]+) at [0-9]{2}:[0-9]{2})";
  return std::string(already ? R"(That change is already waiting\.)" : R"(That takes protection away, so it waits\.)") +
         " Held since " + when + ", it lands " + when + R"( \(in )" + wait +
         R"(\)\.\n-show-pending shows what is waiting\.\n)";
}
// A day's wait, as HeldNotice takes it.
inline constexpr char kADay[] = "(24h0m0s|23h59m[0-9]+s)";

// Settings for an engine on this port and upstream (no blocklist groups),
// with held.test blocked and a two-minute unblock delay, then the engine
// started in the background on them. Null when the settings cannot be
// written; the caller waits for "msg=ready" in its log.
inline std::unique_ptr<Background> StartHeldEngine(const std::string& dir, const std::string& settings,
                                                   uint16_t port, const std::string& upstream) {
  config::Config c;
  if (!SaveEngineSettings(dir, settings, port, upstream, &c)) return nullptr;
  c.Filtering.Block = {"held.test"};
  c.Protection.UnblockDelay = Minute * 2;
  if (!config::Save(settings, c)) return nullptr;
  return std::make_unique<Background>(
      std::vector<std::string>{"-config", settings, "-db", dir + "/brisel.db", "-cache-dir", dir + "/cache"}, dir,
      dir + "/engine.log");
}

}  // namespace brisel::svc::testing
