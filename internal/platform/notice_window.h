// The desktop notice panel's window: one layered, top-most tool window with
// no taskbar button (CreateWindowEx), its DPI (GetDpiForWindow), the primary
// display's work area (SystemParametersInfo SPI_GETWORKAREA), and showing it
// at a place with a notice painted on it (SetWindowRgn, SetWindowPos,
// ShowWindow, the painting) or hiding it. In the simulation the window is a
// record of the machine (<root>/desktop/notices.json): every showing and
// hiding is appended for tests to read; the DPI (96 unless set) and work area
// (1920 x 1040 unless set) are scripted, and creation fails by name
// ("CreateWindowEx", path "notice panel").
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/clipboard.h"

namespace brisel::platform {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What one showing of the panel drew: where, in which colours, with what.
struct NoticeShown {
  std::string title, body;
  Rect place;      // in screen pixels
  int corner = 0;  // the rounded corners' ellipse
  bool dark = false;
  friend bool operator==(const NoticeShown&, const NoticeShown&) = default;
};

[[nodiscard]] Result<WindowHandle> CreateNoticeWindow();
// The window's DPI; 96 when the system answers 0.
int NoticeWindowDpi(WindowHandle window);
[[nodiscard]] Result<Rect> PrimaryWorkArea();
[[nodiscard]] Status ShowNoticeWindow(WindowHandle window, const NoticeShown& n);
[[nodiscard]] Status HideNoticeWindow(WindowHandle window);

namespace script {

// The display the panel finds: its DPI and work area.
[[nodiscard]] Status SetNoticeDisplay(int dpi, const Rect& workArea);

// Everything the panel did, in order: a showing, or a hiding (hidden true).
struct NoticeStep {
  bool hidden = false;
  NoticeShown shown;  // when not hidden
};
[[nodiscard]] Result<std::vector<NoticeStep>> NoticeHistory();
// The notices shown so far, in order, each as its title, a line feed and
// its body; none when the history cannot be read.
std::vector<std::string> NoticesShown();

}  // namespace script
}  // namespace brisel::platform
