// The interface's background tasks that speak up unasked, all through one
// notice panel: the pasted-command guard and the watchers (DNS, time
// limits, focus steps, stopped browsers, new versions, urgent messages). A click on a
// notice shows the window at the activity screen.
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
#include "internal/uiapi/api.h"

namespace brisel::ui {

class Notifier {
 public:
  // app, api, window and updater (which may be null) outlive the notifier.
  Notifier(App& app, const uiapi::API& api, Window& window, uiapi::Updater* updater = nullptr);
  ~Notifier();  // Stop
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts the panel and every task.
  void Start();
  // Ends every task and waits for it; the panel closes with the notifier.
  void Stop();

  banner::Banner& Panel() { return *panel_; }

 private:
  App& app_;
  const uiapi::API& api_;
  Context ctx_;
  std::unique_ptr<banner::Banner> panel_;
  NoticesSent sent_;
  std::unique_ptr<Watchers> watchers_;
  std::vector<std::thread> tasks_;
};

}  // namespace brisel::ui
