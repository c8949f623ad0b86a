// What the interface's window needs of the desktop beyond the window itself:
// a message box (MessageBoxW), whether this process sits in a session a
// person can see (its window station is visible), the default browser
// opening a page (ShellExecute "open"), the file manager showing a file
// (explorer /select), the common file and folder dialogs, and the screens
// (their logical and physical sizes). In the simulation each is a record of
// the machine (<root>/desktop/interface.json): boxes shown, pages opened and
// files selected are appended for tests to read; dialog answers and
// screens are scripted (one 1920 x 1080 screen unless a test sets others).
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL.
inline constexpr uint32_t kMessageBoxInfoSystemModal = 0x1040;

// Shows a message box with no owner window and returns the button pressed
// (IDOK, 1, here).
[[nodiscard]] Result<int> ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style);

// Whether this process's window station is the visible one of a session a
// person is signed in to (a service, a scheduled task with nobody at the
// console, or a session that is not active answers false).
bool InteractiveSession();

// Opens an address in the default browser.
[[nodiscard]] Status OpenInBrowser(const std::string& url);

// Opens a file manager window with the file selected.
[[nodiscard]] Status ShowInFileManager(const std::string& path);

// One dialog to choose a path.
struct PathDialog {
  enum Kind { kOpenFile, kChooseFolder } kind = kOpenFile;
  std::string title;
  std::string folder;                   // where it opens
  std::string filterName, filterPattern;  // empty for none
};
// The chosen path, or nullopt when the person cancelled.
[[nodiscard]] Result<std::optional<std::string>> AskForPath(const PathDialog& d);

// One screen: logical size (after scaling), physical size, and its marks.
struct Screen {
  int width = 0, height = 0;                  // logical
  int physicalWidth = 0, physicalHeight = 0;  // physical
  int legacyWidth = 0, legacyHeight = 0;      // the older size fields
  bool current = false, primary = false;
};
[[nodiscard]] Result<std::vector<Screen>> Screens();

// The interface window's state as the desktop sees it: shown or hidden,
// minimised, maximised, its size, its theme, and whether its edges resize it.
struct WindowState {
  bool visible = false, minimised = false, maximised = false;
  int width = 0, height = 0;
  std::string theme;        // "dark", "light" or "system"
  uint32_t background = 0;  // 0xRRGGBB
  bool resizable = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};
// Records the interface window's state (ShowWindow, SetWindowPos,
// DwmSetWindowAttribute on Windows).
[[nodiscard]] Status SetWindowState(const WindowState& w);

}  // namespace brisel::platform

namespace brisel::platform::script {

// Whether this machine's sessions are seen by a person (default true).
[[nodiscard]] Status SetInteractive(bool on);
// Queues the answers of the next dialogs, in order; nullopt cancels.
[[nodiscard]] Status QueueDialogAnswers(const std::vector<std::optional<std::string>>& answers);
// Replaces the screens.
[[nodiscard]] Status SetScreens(const std::vector<Screen>& screens);

// What was shown: message boxes (text and caption), pages opened, files
// selected in the file manager, dialogs asked (their titles).
struct WindowRecord {
  struct Box {
    std::string text, caption;
    uint32_t style = 0;
  };
  std::vector<Box> boxes;
  std::vector<std::string> opened, selected;
  std::vector<PathDialog> dialogs;
};
[[nodiscard]] Result<WindowRecord> WindowHistory();
// The interface window's state as last set; nullopt before any.
[[nodiscard]] Result<std::optional<WindowState>> InterfaceWindow();

}  // namespace brisel::platform::script
