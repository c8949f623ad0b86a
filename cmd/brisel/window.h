// The interface's window on this build: the page of the loopback shell in
// a chromium app window. The window's state (shown, minimised, maximised,
// size, theme) is kept here and recorded with the desktop; showing a
// window that no page is attached to opens the page again (the program
// opens it in a chromium app window when there is a display, see
// app_windows.h, and prints its address).
// Thread safety: safe for concurrent use (one mutex over the state).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brisel/theme.h"
#include "internal/base/json.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {

// The opening and smallest sizes.
inline constexpr int kOpenWidth = 1280, kOpenHeight = 860, kMinWidth = 900, kMinHeight = 600;

// The size that fits the window to the screens: 80 % of the current screen
// (else the primary, else the first), never below the smallest size;
// nullopt when there is no screen or its size reads as zero.
std::optional<std::pair<int, int>> FitWindow(const std::vector<platform::Screen>& screens);

class Window {
 public:
  // Hooks: whether a page is attached, telling the page, opening the page,
  // and acting on the window the page is shown in ("minimise", "restore",
  // "close"; none when the page is in a browser the program did not open).
  struct Hooks {
    std::function<bool()> attached;
    std::function<void(std::string_view op)> tell;
    std::function<void()> open;
    std::function<void(std::string_view op)> act;
  };
  // Records the opening state once: shown or not, at `size`.
  Window(Look look, bool visible, Hooks hooks, std::pair<int, int> size = {kOpenWidth, kOpenHeight});

  // Shows and restores the window (a second start, the tray).
  void Show();
  // Brings the page forward, or opens it when none is attached, without
  // writing the state again: the start's first showing of a window that
  // was made shown.
  void Present();
  // A window operation from the page's title bar: "minimise", "maximise"
  // (toggles), "close" (closes the page's window: the program keeps
  // running and showing opens a new one), "show", and
  // "edges-on" / "edges-off" (whether dragging an edge resizes it; the page
  // switches them off while the window is maximised).
  void Op(std::string_view op);
  void Resize(int width, int height);
  void SetLook(const Look& look);
  platform::WindowState State() const;
  // What the page may ask of the state: {"maximised": bool}.
  Json PageState() const;

 private:
  void record();  // mu_ held
  mutable std::mutex mu_;
  platform::WindowState state_;
  Hooks hooks_;
};

}  // namespace brisel::ui
