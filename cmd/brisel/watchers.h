// The interface's watchers that speak up through the notice panel, each as
// one look (so tests drive them look by look) and a loop that repeats the
// look on its interval: the DNS takeover, the time limits, the focus steps,
// the browsers the browser lock stopped, and the new-version and urgent
// message checks. Each reads the stored settings afresh at every look.
// Thread safety: a Watchers is shared by the watcher tasks; each task owns
// its own state (DnsWatch, the previous focus moment, the watermark); the
// panel and the notices-sent record are safe from any task.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "cmd/brisel/notices.h"
#include "cmd/brisel/notices_sent.h"
#include "internal/base/context.h"
#include "internal/messages/messages.h"
#include "internal/notify/watcher.h"
#include "internal/uiapi/api.h"

namespace brisel::ui {

// The newer version when one is available; nothing otherwise.
using UpdateFn = std::function<Result<std::optional<std::string>>()>;
// The maker's messages in force for the running version.
using MessagesFn = std::function<Result<std::vector<messages::Message>>()>;

struct Watchers {
  const uiapi::API& api;
  notify::Sender& panel;
  NoticesSent& sent;
  std::function<Time()> now = Time::Now;
  UpdateFn update;      // none: no version check
  MessagesFn messages;  // none: no messages check

  // One look each.
  void CheckDNS(DnsWatch& state) const;
  void CheckLimits() const;
  void CheckFocus(FocusMoment& prev) const;
  void CheckBrowserLock(Time& watermark) const;
  void CheckUpdate() const;
  void CheckMessages() const;

  // The focus moment now (an empty one when the settings cannot be read).
  FocusMoment focusNow() const;

  // Starts every watcher on its own thread, each looking first after one
  // interval, until ctx ends.
  std::vector<std::thread> Start(const Context& ctx) const;
};

}  // namespace brisel::ui
