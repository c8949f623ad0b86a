#include "cmd/brisel/notifier.h"

#include "cmd/brisel/pasteguard.h"
#include "cmd/brisel/theme.h"
#include "internal/base/log.h"
#include "internal/config/config.h"

namespace brisel::ui {
namespace {

// The blocked-site gate of the notification settings: their groups, every
// limit at its default.
notify::GateConfig gateFor(const config::Notifications& n) {
  notify::GateConfig g;
  g.groups = n.Groups;
  return g;
}

}  // namespace

Notifier::Notifier(App& app, const uiapi::API& api, Window& window, uiapi::Updater* updater)
    : app_(app), api_(api), ctx_(Context::WithCancel(Context::Background())), feed_(api), sent_(NoticeFile()) {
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
  config::Notifications n = config::Default().Notify;
  if (auto stored = api.Settings()) {
    n = stored->Notify;
  } else {
    log::Warn("could not read the notification settings; using the defaults", {{"err", stored.error()}});
  }
  notify::WatcherConfig wc;
  wc.feed = &feed_;
  wc.send = panel_.get();
  wc.gate = std::make_unique<notify::Gate>(gateFor(n));
  wc.enabled = n.Enabled;
  blocked_ = std::make_unique<notify::Watcher>(std::move(wc));
  watchers_ = std::make_unique<Watchers>(Watchers{api, *panel_, sent_, Time::Now, update, messages});
}

Notifier::~Notifier() { Stop(); }

void Notifier::Start() {
  panel_->Start();
  tasks_.emplace_back([this] { blocked_->Run(ctx_); });
  banner::Banner* panel = panel_.get();
  tasks_.push_back(StartPasteGuard(ctx_, api_, [panel](const std::string& title, const std::string& body) {
    return panel->Notify(title, body);
  }));
  for (auto& t : watchers_->Start(ctx_)) tasks_.push_back(std::move(t));
}

void Notifier::Reconfigure() {
  auto stored = api_.Settings();
  if (!stored) {
    log::Warn("could not re-read the notification settings", {{"err", stored.error()}});
    return;
  }
  blocked_->Configure(stored->Notify.Enabled, gateFor(stored->Notify));
}

void Notifier::Stop() {
  ctx_.Cancel();
  for (auto& t : tasks_)
    if (t.joinable()) t.join();
  tasks_.clear();
}

}  // namespace brisel::ui
