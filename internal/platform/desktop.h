// What the signed-in user of this process's session has in front of them:
// the foreground window and its process (GetForegroundWindow,
// GetWindowThreadProcessId, GetWindowText), the address-bar text of a
// browser window (UI Automation), the last input (GetLastInputInfo), the
// lock state (OpenInputDesktop), the display-required request
// (CallNtPowerInformation) and keyboard injection (SendInput). Here the
// desktop of each session is a scripted table of the simulated machine; keys
// sent are recorded for tests to read.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// The foreground window of this process's session: 0 when there is none.
uint64_t ForegroundWindow();
// The process owning a window (0 when the window is unknown) and its title.
uint32_t WindowProcess(uint64_t hwnd);
std::string WindowTitle(uint64_t hwnd);

// Bringing a window back to the front once a permission prompt took the
// focus (user32): IsWindow, IsWindowVisible, the thread behind a window
// (GetWindowThreadProcessId), this thread and process (GetCurrentThreadId,
// GetCurrentProcessId),
// AttachThreadInput, BringWindowToTop, SetForegroundWindow (false when the
// system refuses) and FlashWindowEx. In the simulation a window of the
// session's table is visible unless marked hidden, its thread number is its
// process id, and each changing call is recorded (script::WindowCalls).
bool IsWindow(uint64_t hwnd);
bool IsWindowVisible(uint64_t hwnd);
uint32_t WindowThread(uint64_t hwnd);
uint32_t CurrentThreadId();
uint32_t CurrentProcessId();
bool AttachThreadInput(uint32_t from_thread, uint32_t to_thread, bool attach);
bool BringWindowToTop(uint64_t hwnd);
bool SetForegroundWindow(uint64_t hwnd);
// FLASHW_ALL | FLASHW_TIMERNOFG.
inline constexpr uint32_t kFlashUntilForeground = 15;
bool FlashWindowEx(uint64_t hwnd, uint32_t flags);

// Sets up UI Automation for this thread (CoInitializeEx and the
// CUIAutomation object), which AddressBarText needs; on a busy machine this
// can take seconds.
[[nodiscard]] Status OpenAutomation();

// The address-bar text of a browser window, as UI Automation reads the first
// Edit element's Value. Errors carry an HRESULT-like code as WinError:
// 0x80040201 (UIA_E_ELEMENTNOTAVAILABLE) when the window cannot be reached,
// 0x80131509 when it has no address bar, and the failing call's own code
// when the bar was found but reading its Value failed.
inline constexpr uint32_t kUIAElementNotAvailable = 0x80040201u;
inline constexpr uint32_t kUIANoAddressBar = 0x80131509u;
[[nodiscard]] Result<std::string> AddressBarText(uint64_t hwnd);

// Milliseconds since the last keyboard or mouse input of this session.
[[nodiscard]] Result<uint64_t> IdleMilliseconds();
// Whether the session's input desktop cannot be opened (locked).
bool DesktopLocked();
// The system execution state (ES_DISPLAY_REQUIRED is 2).
inline constexpr uint32_t kDisplayRequired = 2;
[[nodiscard]] Result<uint32_t> ExecutionState();

// One keyboard input of SendInput: a virtual key, down or up.
struct KeyInput {
  uint16_t vk = 0;
  bool up = false;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
// Injects keys into the foreground window of this session; gives how many
// were inserted (all or none here).
uint32_t SendKeys(const std::vector<KeyInput>& keys);

}  // namespace brisel::platform
