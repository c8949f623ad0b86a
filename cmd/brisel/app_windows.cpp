#include "cmd/brisel/app_windows.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/time.h"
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
  std::vector<std::string> args = {chromium, "--app=data:text/html,<title>Brisel</title>", "--user-data-dir=" + profileDir,
                                   "--remote-debugging-pipe", fmt::format("--window-size={},{}", width, height),
                                   "--no-first-run", "--no-default-browser-check"};
  // Chromium will not start as root with its sandbox on. As root the window
  // runs without it, held to this computer's own pages: no name resolves
  // but 127.0.0.1 and no proxy is asked, so it shows Brisel's page and
  // nothing from afar.
  if (geteuid() == 0) {
    args.insert(args.end(),
                {"--no-sandbox", "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"});
  }
  // A window of ours still running shows no page (else it would not be
  // opened again): it is sent to the new address. A second chromium on the
  // same profile would only hand its command line to that one and end,
  // leaving a blank window no pipe of ours reaches.
  {
    std::lock_guard lock(mu_);
    for (const auto& c : children_) {
      if (c->ended) continue;
      if (Status st = c->devtools.Navigate(url, kWindowOpenStep); st) return true;
    }
  }
  return spawn(args, url);
}

bool AppWindows::spawn(const std::vector<std::string>& args, const std::string& url) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The interface blocks its quit signals in every thread and ignores a
  // broken pipe; the window starts with none blocked and the usual
  // defaults, so it can be asked to close.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The DevTools pipes: chromium reads its fd 3 and writes its fd 4.
  int toBrowser[2], fromBrowser[2];
  if (pipe2(toBrowser, O_CLOEXEC) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
    close(toBrowser[0]);
    close(toBrowser[1]);
    posix_spawnattr_destroy(&attr);
    return false;
  }
  UniqueFd ourWrite(toBrowser[1]), ourRead(fromBrowser[0]);
  // Moved above fd 4 first, so that placing one at 3 never overwrites the other.
  UniqueFd itsRead(fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10)), itsWrite(fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10));
  close(toBrowser[0]);
  close(fromBrowser[1]);
  if (itsRead.get() < 0 || itsWrite.get() < 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, itsRead.get(), 3);
  posix_spawn_file_actions_adddup2(&files, itsWrite.get(), 4);
  // Nothing else of this program's reaches the window, whatever was opened
  // without close-on-exec: only its standard streams and the two pipes.
  posix_spawn_file_actions_addclosefrom_np(&files, 5);
  std::lock_guard lock(mu_);
  if (closed_) {
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return false;
  }
  joinEnded();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  auto child = std::make_unique<Child>();
  child->pid = pid;
  child->devtools = DevTools(std::move(ourWrite), std::move(ourRead));
  child->waiter = std::thread([this, c = child.get(), url] {
    openPage(c, url);
    waitFor(c);
  });
  children_.push_back(std::move(child));
  return true;
}

// Asked again every short while until the browser has taken the address,
// the window has ended, the owner closed or the limit passed; the lock is
// held for one short question at a time, so the window's other controls
// and a second start are never held up by a browser still starting.
void AppWindows::openPage(Child* c, const std::string& url) {
  const Time until = Time::Now().Add(kWindowOpenLimit);
  for (;;) {
    Status st = Ok();
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      st = c->devtools.Navigate(url, kWindowOpenStep);
    }
    if (st) return;
    if (st.error().Message() == "the window has closed") {
      log::Debug("the window ended before it opened the page", {{"err", st.error()}});
      return;
    }
    if (Time::Now() >= until) {
      log::Warn("the window did not open Brisel's page", {{"err", st.error()}});
      return;
    }
    std::this_thread::sleep_for((Millisecond * 100).Std());
  }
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

bool AppWindows::eachOpen(const std::function<Status(DevTools&)>& fn) {
  std::lock_guard lock(mu_);
  bool done = false;
  for (const auto& c : children_) {
    if (c->ended) continue;
    if (Status st = fn(c->devtools); !st) {
      log::Debug("the window could not be changed", {{"err", st.error()}});
      continue;
    }
    done = true;
  }
  return done;
}

bool AppWindows::Minimise() {
  return eachOpen([](DevTools& d) { return d.SetWindowState("minimized"); });
}

bool AppWindows::Restore() {
  return eachOpen([](DevTools& d) { return d.SetWindowState("normal"); });
}

bool AppWindows::CloseWindows() {
  std::lock_guard lock(mu_);
  bool any = false;
  for (const auto& c : children_) {
    if (c->ended) continue;
    any = true;
    // A browser that cannot be asked is told as the program's end tells it.
    if (Status st = c->devtools.CloseBrowser(); !st) kill(c->pid, SIGTERM);
  }
  return any;
}

int AppWindows::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::ranges::count_if(children_, [](const auto& c) { return !c->ended; }));
}

}  // namespace brisel::ui
