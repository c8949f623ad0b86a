// Sessions of the simulated machine and programs started in them: real
// children of this process, told their session by the environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/number.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_desktop.h"
#include "internal/platform/winerror.h"

extern char** environ;

namespace brisel::platform {

namespace sim {

SimStore& DesktopStore() {
  static SimStore store("desktop/sessions.json");
  return store;
}

const Json* SessionRecord(const Json& all, uint32_t id) {
  auto s = all.find("sessions");
  if (s == all.end() || !s->is_object()) return nullptr;
  auto it = s->find(std::to_string(id));
  return it == s->end() ? nullptr : &*it;
}

int64_t NowMs() { return Time::Now().UnixNano() / 1000000; }

}  // namespace sim

Result<std::vector<SessionEntry>> Sessions() {
  if (uint32_t code = script::TakeFailure("WTSEnumerateSessions", "")) return Fail(WinErr(code));
  auto all = sim::DesktopStore().Load();
  if (!all) return Fail(all.error());
  std::vector<SessionEntry> out{{0, kWTSDisconnected, ""}};
  for (const Json& id : all->value("order", Json::array())) {
    const Json* rec = sim::SessionRecord(*all, id.get<uint32_t>());
    if (!rec) continue;
    out.push_back({id.get<uint32_t>(), rec->value("state", kWTSActive), rec->value("user", std::string())});
  }
  return out;
}

uint32_t CurrentSession() {
  const char* v = std::getenv(sim::kSessionEnv);
  return v ? ParseInt<uint32_t>(v).value_or(0) : 0;
}

void SessionProcess::reap(bool kill) {
  in_.reset();
  out_.reset();
  if (pid_ <= 0) return;
  if (kill) ::kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void SessionProcess::Stop() { reap(true); }
void SessionProcess::Close() { reap(false); }

namespace {

// The environment of the new process: this one's, with its session set.
std::vector<std::string> sessionEnv(uint32_t session) {
  std::vector<std::string> env;
  const std::string key = std::string(sim::kSessionEnv) + "=";
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(key)) env.emplace_back(*e);
  }
  env.push_back(key + std::to_string(session));
  return env;
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, uint32_t session, int in,
                    int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&fa, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  // Only the pipe ends are inherited, as the explicit handle list does.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<std::string> env = sessionEnv(session);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(FromErrno(rc));
  return pid;
}

}  // namespace

Result<SessionProcess> StartInSession(uint32_t session, RunAs who, const std::string& program,
                                      const std::vector<std::string>& args, bool with_input) {
  if (uint32_t code = script::TakeFailure("CreateProcessAsUser", program)) return Fail(WinErr(code));
  auto all = sim::DesktopStore().Load();
  if (!all) return Fail(all.error());
  if (session == 0 || !sim::SessionRecord(*all, session)) return Fail(WinErr(1008));
  (void)who;  // both run as this machine's one Linux account
  if (!std::filesystem::exists(program)) return Fail(WinErr(kErrorFileNotFound));
  int o[2], i[2] = {-1, -1};
  if (pipe2(o, O_CLOEXEC) != 0) return Fail(FromErrno(errno));
  UniqueFd out_r(o[0]), out_w(o[1]), in_r, in_w;
  if (with_input) {
    if (pipe2(i, O_CLOEXEC) != 0) return Fail(FromErrno(errno));
    in_r.reset(i[0]);
    in_w.reset(i[1]);
  }
  auto pid = spawn(program, args, session, in_r.get(), out_w.get());
  if (!pid) return Fail(pid.error());
  return SessionProcess(*pid, std::move(in_w), std::move(out_r));
}

Result<std::string> OwnExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(FromErrno(ec.value()));
  return p.string();
}

}  // namespace brisel::platform
