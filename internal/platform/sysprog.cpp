// Starting programs. A real file is spawned in a process group of its own,
// so that killing it at the time limit also ends whatever it started; the
// simulated system tools answer in-process.
#include "internal/platform/sysprog.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_programs.h"
#include "internal/platform/winerror.h"

extern char** environ;

namespace brisel::platform {
namespace {

// The file name of a Windows path or bare name, lower-cased, with ".exe"
// added when it has no extension.
std::string ImageName(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  std::string name = ToLower(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

bool IsBareName(std::string_view path) { return path.find_first_of("\\/:") == std::string_view::npos; }

bool IsExecutableFile(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(native.c_str(), X_OK) == 0;
}

// Whether the path lies directly in the system directory.
bool InSystemDirectory(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return false;
  auto sys = SystemDirectory();
  if (!sys) return false;
  std::string dir = ReplaceAll(path.substr(0, cut), "/", "\\");
  return EqualFold(dir, *sys);
}

Result<ProgramRun> RunSimulated(const Context& ctx, sim::Program program,
                                const std::vector<std::string>& args, std::string* output) {
  if (ctx.Done()) return Fail(Error::Wrap("killed", ctx.Err().error()));
  ProgramRun run;
  run.exit_code = program(args, &run.output);
  if (output) *output = run.output;
  return run;
}

// Reads the pipe to its end.
void Drain(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Kills the process group once, unless the process has been reaped.
struct Killer {
  std::mutex mu;
  pid_t pid = 0;
  bool reaped = false;
  bool killed = false;
  void Kill() {
    std::lock_guard lock(mu);
    if (reaped || pid <= 0) return;
    killed = true;
    ::kill(-pid, SIGKILL);
  }
};

Result<ProgramRun> RunReal(const Context& ctx, const std::string& file, bool search,
                           const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Wrapf(FromErrno(errno), "creating a pipe"));
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, write_end.get(), 2);
  // Only the standard streams: no other descriptor of this program's
  // reaches the one it runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  auto killer = std::make_shared<Killer>();
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, file.c_str(), &fa, &attr, argv.data(), environ)
                  : posix_spawn(&pid, file.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  write_end.reset();  // the child holds its copy; the read end sees its end of output
  if (rc != 0) return Fail(FromErrno(rc));
  {
    std::lock_guard lock(killer->mu);
    killer->pid = pid;
  }
  int cb = ctx.OnCancel([killer] { killer->Kill(); });

  ProgramRun run;
  Drain(read_end.get(), &run.output);
  read_end.reset();
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(killer->mu);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    killer->reaped = true;
  }
  ctx.RemoveCallback(cb);
  if (output) *output = run.output;
  if (killer->killed) {
    Status st = ctx.Err();
    return Fail(Error::Wrap("killed", st ? Error(ErrCanceled) : st.error()));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

Result<std::string> SystemDirectory() { return KnownFolderText(KnownFolder::kSystem); }

Result<ProgramRun> RunProgram(const Context& ctx, std::string_view path,
                              const std::vector<std::string>& args, std::string* output) {
  if (output) output->clear();
  if (uint32_t code = script::TakeFailure("RunProgram", std::string(path))) return Fail(WinErr(code));
  if (path.empty()) return Fail(WinErr(kErrorFileNotFound));
  if (IsBareName(path)) {
    // The launcher's search finds the system tools first (System32 is on
    // every search path); anything else is looked for on this machine.
    if (sim::Program p = sim::FindProgram(ImageName(path))) return RunSimulated(ctx, p, args, output);
    return RunReal(ctx, std::string(path), true, args, output);
  }
  auto native = ToNativePath(path);
  if (!native) return Fail(native.error());
  if (IsExecutableFile(*native)) return RunReal(ctx, *native, false, args, output);
  if (InSystemDirectory(path)) {
    if (sim::Program p = sim::FindProgram(ImageName(path))) return RunSimulated(ctx, p, args, output);
  }
  return Fail(WinErr(kErrorFileNotFound));
}

}  // namespace brisel::platform
