// The tracker's site questions: the address-bar reader lives on a task of
// its own (UI Automation objects belong to the thread that made them), and
// a sample asks it through a one-place slot so it never waits long.
#include <chrono>

#include "internal/base/log.h"
#include "internal/usage/names.h"
#include "internal/usage/tracker.h"

namespace brisel::usage {

// No site when the reader is still busy with an earlier question or does
// not answer within the site wait.
std::string Tracker::siteOf(uint64_t hwnd) {
  if (hwnd == 0) return "";
  auto ask = std::make_shared<SiteAsk>();
  ask->hwnd = hwnd;
  std::future<std::string> reply = ask->reply.get_future();
  {
    std::lock_guard lock(askMu_);
    if (ask_) return "";
    ask_ = ask;
  }
  askCv_.notify_one();
  if (reply.wait_for(siteWait_.Std()) != std::future_status::ready) return "";
  return reply.get();
}

void Tracker::readSites(const Context& ctx) {
  auto bar = NewAddressBar();
  if (!bar) {
    log::Warn("usage: the address bar cannot be read, so website time is not recorded", {{"err", bar.error()}});
  }
  const int id = ctx.OnCancel([this] {
    std::lock_guard lock(askMu_);
    askCv_.notify_all();
  });
  while (auto ask = nextAsk(ctx)) {
    // A late answer lands in a promise nobody waits on; it never blocks.
    ask->reply.set_value(bar ? SiteName(bar->Host(ask->hwnd)) : std::string());
  }
  ctx.RemoveCallback(id);
}

std::shared_ptr<Tracker::SiteAsk> Tracker::nextAsk(const Context& ctx) {
  std::unique_lock lock(askMu_);
  askCv_.wait(lock, [&] { return ask_ != nullptr || ctx.Done(); });
  std::shared_ptr<SiteAsk> ask = ctx.Done() ? nullptr : std::move(ask_);
  ask_ = nullptr;
  return ask;
}

}  // namespace brisel::usage
