#include "internal/banner/banner.h"

#include "internal/base/log.h"

namespace brisel::banner {

Banner::Banner(Options o) : opts_(std::move(o)) {
  if (opts_.showFor <= Duration()) opts_.showFor = Second * 6;
}

Banner::~Banner() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Banner::Start() { thread_ = std::thread([this] { loop(); }); }

Status Banner::Notify(const std::string& title, const std::string& body) {
  {
    std::unique_lock lock(mu_);
    readyCv_.wait(lock, [this] { return ready_; });
    if (!window_) return Fail(Error(ErrNoWindow));
    if (queue_.size() >= kMaxWaiting) return Fail(Error(ErrDropped));
    queue_.push_back({title, body});
  }
  post({Message::kShowNext});
  return Ok();
}

void Banner::Click(int x, int y) { post({Message::kClick, x, y}); }

void Banner::Stop() {
  bool made = false;
  {
    std::lock_guard lock(mu_);
    made = window_ != 0;
  }
  // Before the window exists there is nothing to close; a thread that is
  // still making it is told all the same, so it ends once it has.
  if (made || thread_.joinable()) post({Message::kClose});
}

void Banner::post(Message m) {
  {
    std::lock_guard lock(postMu_);
    posted_.push_back(m);
  }
  postCv_.notify_one();
}

bool Banner::create() {
  auto w = platform::CreateNoticeWindow();
  std::lock_guard lock(mu_);
  ready_ = true;
  readyCv_.notify_all();
  if (!w) {
    log::Error("could not create the notification panel; blocked sites will not be announced",
               {{"err", w.error()}});
    return false;
  }
  window_ = *w;
  return true;
}

void Banner::loop() {
  if (!create()) return;
  for (;;) {
    std::unique_lock lock(postMu_);
    const bool got = timerOn_ ? postCv_.wait_until(lock, timerAt_, [this] { return !posted_.empty(); })
                              : (postCv_.wait(lock, [this] { return !posted_.empty(); }), true);
    if (!got) {  // the timer fired
      lock.unlock();
      dismiss();
      continue;
    }
    const Message m = posted_.front();
    posted_.pop_front();
    lock.unlock();
    if (m.kind == Message::kClose) break;
    if (m.kind == Message::kShowNext) showNext();
    if (m.kind == Message::kClick) click(m.x, m.y);
  }
  if (timerOn_) (void)platform::HideNoticeWindow(window_);
}

void Banner::showNext() {
  Notice n;
  {
    std::lock_guard lock(mu_);
    if (showing_ || queue_.empty()) return;
    n = std::move(queue_.front());
    queue_.pop_front();
    showing_ = true;
  }
  layout_ = LayoutFor(platform::NoticeWindowDpi(window_));
  auto work = platform::PrimaryWorkArea();
  const platform::Rect place = PlaceIn(layout_, work ? *work : platform::Rect{0, 0, 1920, 1040});
  // Drawing failures are not reported: the notice is simply missing, and
  // its time runs all the same.
  (void)platform::ShowNoticeWindow(window_, {n.title, n.body, place, layout_.corner, opts_.dark});
  timerAt_ = std::chrono::steady_clock::now() + opts_.showFor.Std();
  timerOn_ = true;
}

void Banner::dismiss() {
  if (!timerOn_) return;
  timerOn_ = false;
  (void)platform::HideNoticeWindow(window_);
  bool more = false;
  {
    std::lock_guard lock(mu_);
    showing_ = false;
    more = !queue_.empty();
  }
  if (more) post({Message::kShowNext});
}

void Banner::click(int x, int y) {
  if (!timerOn_) return;  // nothing on show to click
  const bool closeBox = InCloseBox(layout_, x, y);
  dismiss();
  if (!closeBox && opts_.onClick) opts_.onClick();
}

}  // namespace brisel::banner
