// The chromium app windows the interface opens on this build, each a child
// process with a thread that waits for it, so a window closed by the person
// leaves no zombie. Each is started with its DevTools protocol on pipes of
// its own (devtools.h), through which it is sent to the page's address
// and the page's window buttons minimise
// and close it and a second start or the tray restores it. The owner ends them when the interface quits: each
// window still open is asked to close, made to after a grace period, reaped,
// and its waiter joined, so neither a window nor a thread outlives the
// program.
// Thread safety: safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brisel/devtools.h"
#include "internal/base/duration.h"

namespace brisel::ui {

// How long a window asked to close may take before it is made to.
inline constexpr Duration kWindowCloseGrace = Second * 5;
// How long a new window's browser may take to start and take the page's
// address; each question to it waits kWindowOpenStep.
inline constexpr Duration kWindowOpenLimit = Second * 30, kWindowOpenStep = Millisecond * 500;

class AppWindows {
 public:
  AppWindows() = default;
  ~AppWindows() { Close(); }
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // Opens the page in a chromium app window when there is a display and a
  // chromium; false when it could not, or once closed. The address (a
  // launch code in it) is never on chromium's command line, which every
  // account can read: the window starts blank and is sent to it through
  // its DevTools pipes, as an address typed in, once the browser answers.
  bool Open(const std::string& url, const std::string& profileDir, int width, int height);
  // Ends every window still open and joins its waiter; later opens start
  // none. Idempotent.
  void Close();
  // How many windows are open.
  int Running() const;
  // Every open window minimised, restored from minimised, or closed (the
  // program keeps running; the next Open starts a new one). False when
  // there was none to act on.
  bool Minimise();
  bool Restore();
  bool CloseWindows();

 private:
  struct Child {
    pid_t pid = 0;
    bool ended = false;  // reaped; under mu_
    DevTools devtools;   // under mu_
    std::thread waiter;
  };
  // Runs fn on every window still open; false when there was none or it
  // failed on each.
  bool eachOpen(const std::function<Status(DevTools&)>& fn);
  bool spawn(const std::vector<std::string>& args, const std::string& url);
  void openPage(Child* c, const std::string& url);
  void waitFor(Child* c);
  void joinEnded();  // mu_ held

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Child>> children_;
  bool closed_ = false;
};

}  // namespace brisel::ui
