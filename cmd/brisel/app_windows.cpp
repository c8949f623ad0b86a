#include "cmd/brisel/app_windows.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/text.h"

extern char** environ;

namespace brisel::ui {
namespace {

// The first chromium on the PATH, else in the usual folders.
std::string findChromium() {
  const char* path = std::getenv("PATH");
  std::vector<std::string> dirs = Split(path ? path : "", ":");
  dirs.insert(dirs.end(), {"/usr/bin", "/usr/local/bin"});
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    for (const std::string& dir : dirs) {
      if (dir.empty() || dir[0] != '/') continue;
      std::string p = fmt::format("{}/{}", dir, name);
      if (access(p.c_str(), X_OK) == 0) return p;
    }
  }
  return "";
}

}  // namespace

bool AppWindows::Open(const std::string& url, const std::string& profileDir, int width, int height) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return false;
  const std::string chromium = findChromium();
  if (chromium.empty()) return false;
  return spawn({chromium, "--app=" + url, "--user-data-dir=" + profileDir,
                fmt::format("--window-size={},{}", width, height), "--no-first-run", "--no-default-browser-check"});
}

bool AppWindows::spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The interface blocks its quit signals in every thread; the window
  // starts with none blocked, so it can be asked to close.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::lock_guard lock(mu_);
  if (closed_) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  joinEnded();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  auto child = std::make_unique<Child>();
  child->pid = pid;
  child->waiter = std::thread([this, c = child.get()] { waitFor(c); });
  children_.push_back(std::move(child));
  return true;
}

void AppWindows::waitFor(Child* c) {
  // Waits without reaping: until the child is reaped below, under the
  // lock, its pid stays its own, so Close never signals another process.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  waitpid(c->pid, nullptr, WNOHANG);
  c->ended = true;
  cv_.notify_all();
}

void AppWindows::joinEnded() {
  std::erase_if(children_, [](const std::unique_ptr<Child>& c) {
    if (!c->ended) return false;
    c->waiter.join();
    return true;
  });
}

void AppWindows::Close() {
  std::vector<std::unique_ptr<Child>> all;
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    auto signal = [&](int sig) {
      for (const auto& c : children_)
        if (!c->ended) kill(c->pid, sig);
    };
    auto allEnded = [&] { return std::ranges::all_of(children_, [](const auto& c) { return c->ended; }); };
    signal(SIGTERM);
    if (!cv_.wait_for(lock, kWindowCloseGrace.Std(), allEnded)) signal(SIGKILL);
    all.swap(children_);
  }
  for (const auto& c : all) c->waiter.join();
}

int AppWindows::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::ranges::count_if(children_, [](const auto& c) { return !c->ended; }));
}

}  // namespace brisel::ui
