#include "cmd/brisel/app.h"

#include <nlohmann/json.hpp>
#include <cstdlib>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {

std::optional<std::string> WebPage(std::string_view key) {
  struct Row {
    std::string_view key, address;
  };
  static constexpr Row kPages[] = {
      {"feedback", "https://brisel.app/feedback"},
      {"download", "https://brisel.app/download"},
      {"family-safety", "https://brisel.app/family-safety"},
      {"support-email", "mailto:support@brisel.app?subject=Brisel%20support"},
  };
  for (const Row& r : kPages)
    if (r.key == key) return std::string(r.address);
  return std::nullopt;
}

App::App(std::string initialView, const uiapi::API* api, std::function<Time()> clock)
    : api_(api), clock_(std::move(clock)), initialView_(std::move(initialView)) {}

void App::Attach(Window* window) { window_ = window; }

std::string App::InitialView() const {
  std::lock_guard lock(mu_);
  return initialView_.empty() ? "dashboard" : initialView_;
}

void App::SetInitialView(std::string view) {
  std::lock_guard lock(mu_);
  initialView_ = std::move(view);
}

void App::SetNotice(std::string text) {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  notice_ = std::move(text);
  noticeAt_ = now;
}

std::string App::TakeNotice() {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  std::string out;
  if (!notice_.empty() && now - noticeAt_ <= Second * 60) out = std::move(notice_);
  notice_.clear();
  return out;
}

Status App::SetTheme(const std::string& word) {
  if (Status st = WriteTheme(word); !st) return st;
  if (Window* w = window()) w->SetLook(LookOf(word, AppsUseLightTheme()));
  return Ok();
}

Status App::OpenWebPage(const std::string& key) const {
  auto page = WebPage(key);
  if (!page) return Fail(Errorf("no page named {}", Quote(key)));
  if (!window()) return Fail(Errorf("the window has not finished starting"));
  return platform::OpenInBrowser(*page);
}

Result<std::string> App::BrowseFor(Browse what) const {
  if (!window()) return Fail(Errorf("the window is not ready yet"));
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  platform::PathDialog d;
  switch (what) {
    case Browse::kExecutable:
      d = {platform::PathDialog::kOpenFile, "Choose a program to block", env("ProgramFiles"), "Programs (*.exe)", "*.exe"};
      break;
    case Browse::kFolder:
      d = {platform::PathDialog::kChooseFolder, "Choose a folder to block", env("USERPROFILE"), "", ""};
      break;
    case Browse::kFile:
      d = {platform::PathDialog::kOpenFile, "Choose a file to block", env("USERPROFILE"), "", ""};
      break;
  }
  auto answer = platform::AskForPath(d);
  if (!answer) return Fail(answer.error());
  return answer->value_or("");
}

}  // namespace brisel::ui
