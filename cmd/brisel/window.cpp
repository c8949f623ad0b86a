#include "cmd/brisel/window.h"

#include <algorithm>

#include "internal/base/log.h"

namespace brisel::ui {

std::optional<std::pair<int, int>> FitWindow(const std::vector<platform::Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  const platform::Screen* s = &screens.front();
  for (const auto& x : screens)
    if (x.primary) s = &x;
  for (const auto& x : screens)
    if (x.current) s = &x;
  int w = s->width, h = s->height;
  if (w == 0 || h == 0) w = s->legacyWidth, h = s->legacyHeight;
  if (w == 0 || h == 0) return std::nullopt;
  return std::pair{std::max(kMinWidth, w * 80 / 100), std::max(kMinHeight, h * 80 / 100)};
}

Window::Window(Look look, bool visible, Hooks hooks, std::pair<int, int> size) : hooks_(std::move(hooks)) {
  state_ = {visible, false, false, size.first, size.second, look.windowTheme, look.background, true};
  std::lock_guard lock(mu_);
  record();
}

void Window::record() {
  if (Status st = platform::SetWindowState(state_); !st)
    log::Debug("the window's state could not be recorded", {{"err", st.error()}});
}

void Window::Show() {
  {
    std::lock_guard lock(mu_);
    state_.visible = true;
    state_.minimised = false;
    record();
  }
  if (hooks_.act) hooks_.act("restore");
  Present();
}

void Window::Present() {
  if (hooks_.attached && hooks_.attached()) {
    if (hooks_.tell) hooks_.tell("show");
  } else if (hooks_.open) {
    hooks_.open();
  }
}

void Window::Op(std::string_view op) {
  if (op == "show") return Show();
  {
    std::lock_guard lock(mu_);
    if (op == "minimise") state_.minimised = true;
    else if (op == "maximise") state_.maximised = !state_.maximised;
    else if (op == "close") state_.visible = false;
    else if (op == "edges-on" || op == "edges-off") state_.resizable = op == "edges-on";
    else return;
    record();
  }
  // The window itself, once its state is recorded.
  if ((op == "minimise" || op == "close") && hooks_.act) hooks_.act(op);
}

void Window::Resize(int width, int height) {
  std::lock_guard lock(mu_);
  state_.width = width;
  state_.height = height;
  record();
}

void Window::SetLook(const Look& look) {
  std::lock_guard lock(mu_);
  state_.theme = look.windowTheme;
  state_.background = look.background;
  record();
}

platform::WindowState Window::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Json Window::PageState() const {
  std::lock_guard lock(mu_);
  return Json{{"maximised", state_.maximised}};
}

}  // namespace brisel::ui
