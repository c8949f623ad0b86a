// The interface's background tasks that speak up unasked, all through one
// notice panel: the blocked-site watcher (the engine's blocked lookups from
// the statistics database, through its gate), the pasted-command guard and
// the watchers (DNS, time limits, focus steps, stopped browsers, new
// versions, urgent messages). A click on a notice shows the window at the
// activity screen.
// Thread safety: Start and Stop belong to the start-up thread; the panel is
// safe from any thread.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "cmd/brisel/app.h"
#include "cmd/brisel/notices_sent.h"
#include "cmd/brisel/watchers.h"
#include "cmd/brisel/window.h"
#include "internal/banner/banner.h"
#include "internal/base/context.h"
#include "internal/notify/watcher.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {

class Notifier {
 public:
  // app, api, window and updater (which may be null) outlive the notifier.
  Notifier(App& app, const uiapi::API& api, Window& window, uiapi::Updater* updater = nullptr);
  ~Notifier();  // Stop
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts the panel and every task, the blocked-site watcher first.
  void Start();
  // Brings the blocked-site watcher in line with the stored notification
  // settings; its gate starts afresh. Any thread.
  void Reconfigure();
  // Ends every task and waits for it; the panel closes with the notifier.
  void Stop();

  banner::Banner& Panel() { return *panel_; }

 private:
  App& app_;
  const uiapi::API& api_;
  Context ctx_;
  std::unique_ptr<banner::Banner> panel_;
  uiapi::NoticeFeed feed_;
  std::unique_ptr<notify::Watcher> blocked_;
  NoticesSent sent_;
  std::unique_ptr<Watchers> watchers_;
  std::vector<std::thread> tasks_;
};

}  // namespace brisel::ui
