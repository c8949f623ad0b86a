// The pieces of the elevated runs that the API's methods share: running a
// program through the shell's "runas" verb and waiting for it with a limit,
// the parameter text built by the Windows rules, the private hand-off files
// in the temporary folder, and bringing the interface's window back to the
// front once the permission prompt took the focus away.
// Thread safety: safe for concurrent use; each run has its own uniquely
// named file, and the window return touches only the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/guard/acl.h"

namespace brisel::uiapi {

// The hand-off file's access list: SYSTEM and Administrators full access,
// the writing user only delete and synchronise. The creating handle writes
// the content; after that the writer can neither read the file back nor
// change it, and neither can any other process of its account.
inline constexpr std::string_view kPrivateFileSddl = guard::kHandOffSddl;
// The file name's beginning and end around 24 lower-case hex characters.
inline constexpr std::string_view kRequestPrefix = "brisel-settings-";
inline constexpr std::string_view kRequestSuffix = ".json";
// The window return: two attempts this far apart.
inline constexpr Duration kBringBackPause = Millisecond * 250;

// The window returns of the elevated runs, each on a thread of its own,
// with one owner: an API and its copies share one, and the last of them to
// go cuts the returns' pauses short and joins every thread, so none
// outlives the interface. A return cut short still makes its attempts and
// its flash, at once.
class WindowReturns {
 public:
  WindowReturns() = default;
  ~WindowReturns();
  WindowReturns(const WindowReturns&) = delete;
  WindowReturns& operator=(const WindowReturns&) = delete;

  // Starts bringing w back (see bringBack).
  void Start(uint64_t w);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  Context life_ = Context::WithCancel(Context::Background());
  std::vector<Task> tasks_;  // those done are joined at the next start
};

// The parameter text of a command line: each argument written by the
// Windows rules, so that the program's CommandLineToArgvW gives back
// exactly these arguments (quotes where empty or holding a blank or tab,
// a double quote and the backslashes before it escaped, backslashes
// before a closing quote doubled), joined by single spaces.
std::string parameters(const std::vector<std::string>& args);

// Runs program elevated with args, hidden, in the program's folder, and
// waits at most limit for it; returns its exit code. Errors:
// ErrPromptDeclined; ErrNeedsAdmin with the cause for any other failure to
// start; "the elevated process gave no handle to wait on"; "waiting for
// the elevated process: <cause>"; "the elevated process was still running
// after <limit>"; "reading the elevated process exit code: <cause>".
// However it ends, the window return starts on a task that returns owns.
[[nodiscard]] Result<uint32_t> runAsWait(WindowReturns& returns, const std::string& program,
                                         const std::vector<std::string>& args, Duration limit);

// Writes bytes to a new file "brisel-settings-<24 hex>.json" in the
// temporary folder (12 bytes of the cryptographic random source). Errors:
// "naming the request file: <cause>", writePrivateFile's.
[[nodiscard]] Result<std::string> writePrivateRequest(std::string_view bytes);
// Creates path new (never over anything) with kPrivateFileSddl and writes
// bytes. Errors: "building the request file's permissions: <cause>",
// "creating the request file: <cause>", "writing the request file:
// <cause>" (the file then removed).
[[nodiscard]] Status writePrivateFile(const std::string& path, std::string_view bytes);

// The foreground window when this process owns it, else 0.
uint64_t ownerWindow();
// Brings w back to the front after a prompt: nothing for no window, a gone
// or hidden one; two attempts 250 ms apart (without the pause once ctx has
// ended); then flashing until it comes to the front.
void bringBack(const Context& ctx, uint64_t w);
// How many window-return tasks are still running, in every owner.
int windowReturnsRunning();
// Attaches to the foreground window's input when it is another thread's,
// brings w to the top and to the foreground, and detaches again.
void toFront(uint64_t w);

}  // namespace brisel::uiapi
