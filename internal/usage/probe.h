// The desktop side of the foreground and address-bar probe, for the user's
// own session: which program is in front and whether somebody is really at
// the machine (Probe), which host a browser window's address bar shows
// (AddressBar), and closing the browser tab in front (CloseTab). Everything
// works only in the session whose desktop it looks at.
// Thread safety: a Probe is safe for concurrent use (its lock guards the
// idle time and the path cache); an AddressBar belongs to the thread that
// made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/usage/names.h"
#include "internal/usage/sample.h"

namespace brisel::usage {

// How long without input before the user counts as away, by default.
inline constexpr Duration kDefaultIdleAfter = Second * 180;
// How long a cached process path may be trusted (ids are reused).
inline constexpr Duration kPathCacheFor = Second * 120;

// Whether the session is unlocked and something holds the display on.
bool Watching();

class Probe {
 public:
  // idle_after zero or less is kDefaultIdleAfter.
  explicit Probe(Duration idle_after);

  // The observation at instant t: inactive while locked, or while idle and
  // nobody watches; otherwise the program in front, active.
  Sample Take(Time t);
  // The foreground window and its program's image path; (0, "") when none.
  std::pair<uint64_t, std::string> Front();
  // Zero or less is ignored.
  void SetIdleAfter(Duration d);
  // The program's version description, else a name made from its file
  // name; empty for an empty path. Cached per path for the probe's life.
  std::string DisplayName(const std::string& path);

 private:
  bool idle();
  std::string foregroundPath(uint64_t hwnd);

  std::mutex mu_;
  Duration idleAfter_;
  std::map<uint32_t, std::string> pathByPID_;
  std::optional<std::chrono::steady_clock::time_point> cachedAt_;  // when the cache was last emptied
  std::map<std::string, std::string> nameByPath_;
};

// One address-bar reader, bound to the thread that made it.
class AddressBar {
 public:
  // The host in the window's address bar, or empty with Why() set. While
  // the window and its title are unchanged a failed read gives the last
  // host: the bar is being typed in, or hidden in full screen.
  std::string Host(uint64_t hwnd);
  const std::string& Why() const { return why_; }

 private:
  std::string why_;
  struct Last {
    uint64_t hwnd = 0;
    std::string title, host;
  } last_;
};

// Creates the reader (UI Automation on this thread).
[[nodiscard]] Result<AddressBar> NewAddressBar();

// Presses Ctrl+W in the window when it is still in front; gives whether
// all four key events were sent.
bool CloseTab(uint64_t hwnd);

}  // namespace brisel::usage
