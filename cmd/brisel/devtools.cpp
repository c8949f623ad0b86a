#include "cmd/brisel/devtools.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/time.h"

namespace brisel::ui {
namespace {

// The most one answer may hold: the list of a browser's targets is small.
constexpr size_t kDevToolsReplyLimit = 1 << 20;

}  // namespace

Result<Json> DevTools::call(std::string_view method, const Json& params, std::string_view session, Duration wait) {
  if (to_.get() < 0 || from_.get() < 0) return Fail(Errorf("no window to control"));
  const int id = next_++;
  // Messages on the pipe end in a NUL byte.
  Json ask{{"id", id}, {"method", std::string(method)}, {"params", params}};
  if (!session.empty()) ask["sessionId"] = std::string(session);
  std::string msg = CompactJSON(ask);
  msg.push_back('\0');
  for (size_t sent = 0; sent < msg.size();) {
    const ssize_t n = write(to_.get(), msg.data() + sent, msg.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return Fail(Errorf("the window has closed"));
    if (n <= 0) return Fail(FromErrno("asking the window", errno));
    sent += static_cast<size_t>(n);
  }
  const Time until = Time::Now().Add(wait);
  for (;;) {
    for (size_t end; (end = buffered_.find('\0')) != std::string::npos;) {
      auto j = ParseJSON(std::string_view(buffered_).substr(0, end));
      buffered_.erase(0, end + 1);
      if (!j || !j->is_object() || j->value("id", 0) != id) continue;
      if (j->contains("error")) return Fail(Errorf("the window refused {}: {}", method, CompactJSON((*j)["error"])));
      return j->value("result", Json::object());
    }
    const Duration left = until.Sub(Time::Now());
    if (left <= Duration(0) || buffered_.size() > kDevToolsReplyLimit) return Fail(Errorf("the window did not answer {}", method));
    pollfd p{from_.get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left / Millisecond) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(FromErrno("poll", errno));
    if (ready == 0) continue;
    char b[8192];
    const ssize_t n = read(from_.get(), b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(Errorf("the window has closed"));
    buffered_.append(b, static_cast<size_t>(n));
  }
}

Status DevTools::SetWindowState(std::string_view state) {
  auto targets = call("Target.getTargets", Json::object());
  if (!targets) return Fail(targets.error());
  bool any = false;
  for (const Json& t : targets->value("targetInfos", Json::array())) {
    if (!t.is_object() || t.value("type", "") != "page") continue;
    auto w = call("Browser.getWindowForTarget", Json{{"targetId", t.value("targetId", "")}});
    if (!w) return Fail(w.error());
    any = true;
    // Restoring brings back a minimised window only: a maximised one stays so.
    const Json bounds = w->value("bounds", Json::object());
    if (state == "normal" && bounds.is_object() && bounds.value("windowState", "") != "minimized") continue;
    auto set = call("Browser.setWindowBounds",
                    Json{{"windowId", w->value("windowId", 0)}, {"bounds", {{"windowState", std::string(state)}}}});
    if (!set) return Fail(set.error());
  }
  if (!any) return Fail(Errorf("the window shows no page"));
  return Ok();
}

Status DevTools::Navigate(std::string_view url, Duration wait) {
  auto targets = call("Target.getTargets", Json::object(), {}, wait);
  if (!targets) return Fail(targets.error());
  std::string page;
  for (const Json& t : targets->value("targetInfos", Json::array())) {
    if (t.is_object() && t.value("type", "") == "page") {
      page = t.value("targetId", "");
      break;
    }
  }
  if (page.empty()) return Fail(Errorf("the window shows no page yet"));
  auto attached = call("Target.attachToTarget", Json{{"targetId", page}, {"flatten", true}}, {}, wait);
  if (!attached) return Fail(attached.error());
  const std::string session = attached->value("sessionId", "");
  auto went = call("Page.navigate", Json{{"url", std::string(url)}}, session, wait);
  (void)call("Target.detachFromTarget", Json{{"sessionId", session}}, {}, wait);
  if (!went) return Fail(went.error());
  if (const std::string why = went->value("errorText", ""); !why.empty()) {
    return Fail(Errorf("the window could not open the page: {}", why));
  }
  return Ok();
}

Status DevTools::CloseBrowser() {
  // The browser may end before its answer is out: a pipe closed on the
  // way is the close done.
  auto r = call("Browser.close", Json::object());
  if (!r && r.error().Message() != "the window has closed") return Fail(r.error());
  return Ok();
}

}  // namespace brisel::ui
