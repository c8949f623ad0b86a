// The shell's "runas" on the simulated machine: the prompt takes the focus
// and answers from the scripted queue; an allowed child is a real process
// started elevated (without the parent's scripted identity), its parameters
// split by the Windows rules, in the folder asked. Every start is recorded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/time.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/services.h"
#include "internal/platform/sessions.h"
#include "internal/platform/shell.h"
#include "internal/platform/sim_desktop.h"
#include "internal/platform/sim_identity.h"
#include "internal/platform/winerror.h"

extern char** environ;

namespace brisel::platform {
namespace {

const SimStore& ShellStore() {
  static const SimStore store("desktop/shell.json");
  return store;
}

const char* answerName(script::Consent c) {
  switch (c) {
    case script::Consent::kDecline: return "decline";
    case script::Consent::kOutlive: return "outlive";
    default: return "allow";
  }
}

// Takes the next answer of the queue (allow when it is empty).
Result<std::string> takeConsent() {
  std::string answer = "allow";
  Status st = ShellStore().Update([&](Json& s) -> Status {
    Json& q = s["consent"];
    if (q.is_array() && !q.empty()) {
      answer = q[0].get<std::string>();
      q.erase(q.begin());
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  return answer;
}

// The prompt comes to the front of this session, as the secure desktop does.
void promptTakesFocus() {
  (void)sim::DesktopStore().Update([](Json& all) -> Status {
    auto it = all["sessions"].find(std::to_string(CurrentSession()));
    if (it == all["sessions"].end()) return Ok();
    (*it)["windows"][std::to_string(script::kConsentWindow)] = Json{{"pid", 0}, {"title", "User Account Control"}};
    (*it)["front"] = script::kConsentWindow;
    return Ok();
  });
}

void recordRun(const ShellRun& run, const std::string& answer, pid_t pid) {
  (void)ShellStore().Update([&](Json& s) -> Status {
    s["runs"].push_back(Json{{"verb", run.verb}, {"file", run.file}, {"parameters", run.parameters},
                             {"directory", run.directory}, {"owner", run.owner}, {"show", run.show},
                             {"answer", answer}, {"pid", pid > 0 ? pid : 0}});
    return Ok();
  });
}

// The child's environment: this one's without the scripted identity, so
// it runs as the elevated administrator.
std::vector<std::string> elevatedEnv() {
  std::vector<std::string> env;
  const std::string drop = std::string(sim::kIdentityEnv) + "=";
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(drop)) env.emplace_back(*e);
  }
  return env;
}

// What the child of a start needs, all made before the fork: the child
// runs only calls that are safe between fork and exec, as another thread
// of this process may hold the allocator's lock or any other at the fork.
struct ChildStart {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string dir;
  bool hold = false;
  sigset_t none;
};

// Filled in place: the pointers point into the strings beside them.
void prepareChild(const ShellRun& run, bool hold, ChildStart* c) {
  c->args = SplitCommandLine("x " + run.parameters);
  c->args[0] = run.file;
  for (std::string& a : c->args) c->argv.push_back(a.data());
  c->argv.push_back(nullptr);
  c->env = elevatedEnv();
  for (std::string& e : c->env) c->envp.push_back(e.data());
  c->envp.push_back(nullptr);
  c->dir = run.directory;
  c->hold = hold;
  sigemptyset(&c->none);
}

// In the child. A new program starts as a Windows program does, with none
// of its starter's signal settings: the interface blocks its quit signals
// in every thread, and a program that kept them blocked could not be ended.
[[noreturn]] void runChild(const ChildStart& c) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    // A hidden window shows nothing: its output goes nowhere.
    dup2(null, 1);
    dup2(null, 2);
  }
  // A program started through the shell gets none of its starter's
  // handles, as on Windows: the interface's sockets and files stay its own
  // (a long-lived child would otherwise keep the window's address taken
  // after the window is gone). /dev/null's own descriptor goes too.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 4096; fd++) close(fd);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaction(sig, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &c.none, nullptr);
  if (!c.dir.empty() && chdir(c.dir.c_str()) != 0) _exit(267);
  if (c.hold) raise(SIGSTOP);
  execve(c.argv[0], c.argv.data(), c.envp.data());
  _exit(127);
}

// Forks the child; `hold` stops it before it runs the program.
Result<pid_t> startChild(const ShellRun& run, bool hold) {
  ChildStart c;
  prepareChild(run, hold, &c);
  pid_t pid = fork();
  if (pid < 0) return Fail(FromErrno(errno));
  if (pid == 0) runChild(c);
  return pid;
}

Result<std::string> prompt(const ShellRun& run) {
  promptTakesFocus();
  auto answer = takeConsent();
  if (!answer) return Fail(answer.error());
  if (*answer == "decline") {
    recordRun(run, *answer, 0);
    return Fail(WinErr(kErrorCancelled));
  }
  return answer;
}

}  // namespace

ShellProcess::ShellProcess(ShellProcess&& o) noexcept
    : pid_(o.pid_), pidfd_(std::move(o.pidfd_)), reaped_(o.reaped_), code_(o.code_) {
  o.pid_ = -1;
}

ShellProcess& ShellProcess::operator=(ShellProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = o.pid_;
    pidfd_ = std::move(o.pidfd_);
    reaped_ = o.reaped_;
    code_ = o.code_;
    o.pid_ = -1;
  }
  return *this;
}

ShellProcess::~ShellProcess() { release(); }

void ShellProcess::release() {
  // Closing the handle leaves the process running; one that has ended is
  // collected so it leaves nothing behind.
  if (pid_ > 0 && !reaped_) waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
  pidfd_.reset();
}

Result<bool> ShellProcess::Wait(Duration limit) {
  if (pid_ <= 0) return Fail(WinErr(kErrorInvalidHandle));
  if (reaped_) return true;
  const auto deadline = Time::Now().Add(limit);
  for (;;) {
    const int64_t ms = std::max<int64_t>(0, deadline.Sub(Time::Now()) / Millisecond);
    pollfd p{pidfd_.get(), POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(FromErrno(errno));
    if (n == 0) return false;
    break;
  }
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return Fail(FromErrno(errno));
  reaped_ = true;
  code_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 128u + WTERMSIG(status);
  return true;
}

Result<uint32_t> ShellProcess::ExitCode() {
  if (pid_ <= 0) return Fail(WinErr(kErrorInvalidHandle));
  if (!reaped_) {
    auto ended = Wait(Duration(0));
    if (!ended) return Fail(ended.error());
  }
  return code_;
}

Result<ShellProcess> ShellExecuteEx(const ShellRun& run) {
  auto answer = prompt(run);
  if (!answer) return Fail(answer.error());
  if (!std::filesystem::exists(run.file)) {
    recordRun(run, *answer, 0);
    return Fail(WinErr(kErrorFileNotFound));
  }
  auto pid = startChild(run, *answer == "outlive");
  if (!pid) return Fail(pid.error());
  recordRun(run, *answer, *pid);
  UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  if (fd.get() < 0) return Fail(FromErrno(errno));
  return ShellProcess(*pid, std::move(fd));
}

Status ShellExecute(const ShellRun& run) {
  auto answer = prompt(run);
  if (!answer) return Fail(answer.error());
  // A terminal or another system program is only recorded: this machine
  // has none to show.
  recordRun(run, *answer, 0);
  return Ok();
}

namespace script {

Status QueueConsent(Consent answer) {
  return ShellStore().Update([&](Json& s) -> Status {
    s["consent"].push_back(answerName(answer));
    return Ok();
  });
}

Result<std::vector<ShellRecord>> ShellRuns() {
  auto s = ShellStore().Load();
  if (!s) return Fail(s.error());
  std::vector<ShellRecord> out;
  for (const Json& r : s->value("runs", Json::array())) {
    out.push_back({r.value("verb", ""), r.value("file", ""), r.value("parameters", ""), r.value("directory", ""),
                   r.value("owner", uint64_t{0}), r.value("show", 0), r.value("answer", ""),
                   r.value("pid", uint32_t{0})});
  }
  return out;
}

}  // namespace script

}  // namespace brisel::platform
