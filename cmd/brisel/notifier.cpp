#include "cmd/brisel/notifier.h"

#include "cmd/brisel/pasteguard.h"
#include "cmd/brisel/theme.h"

namespace brisel::ui {

Notifier::Notifier(App& app, const uiapi::API& api, Window& window, uiapi::Updater* updater)
    : app_(app), api_(api), ctx_(Context::WithCancel(Context::Background())), sent_(NoticeFile()) {
  banner::Options o;
  o.dark = !AppsUseLightTheme();
  o.onClick = [&app, &window] {
    app.SetInitialView("activity");
    window.Show();
  };
  panel_ = std::make_unique<banner::Banner>(std::move(o));
  UpdateFn update;
  MessagesFn messages;
  if (updater) {
    messages = [updater]() -> Result<std::vector<messages::Message>> { return updater->GetMessages(); };
    update = [updater]() -> Result<std::optional<std::string>> {
      const uiapi::UpdateInfo u = updater->GetUpdate();
      return u.Available ? std::optional(u.Latest) : std::nullopt;
    };
  }
  watchers_ = std::make_unique<Watchers>(Watchers{api, *panel_, sent_, Time::Now, update, messages});
}

Notifier::~Notifier() { Stop(); }

void Notifier::Start() {
  panel_->Start();
  banner::Banner* panel = panel_.get();
  tasks_.push_back(StartPasteGuard(ctx_, api_, [panel](const std::string& title, const std::string& body) {
    return panel->Notify(title, body);
  }));
  for (auto& t : watchers_->Start(ctx_)) tasks_.push_back(std::move(t));
}

void Notifier::Stop() {
  ctx_.Cancel();
  for (auto& t : tasks_)
    if (t.joinable()) t.join();
  tasks_.clear();
}

}  // namespace brisel::ui
