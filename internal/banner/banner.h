// The interface's own desktop notice panel: a small top-most window in the
// work area's bottom-right corner that shows one notice (a title and a body)
// for six seconds and hides again. Up to three more wait their turn, oldest
// first; a notice that finds three waiting is dropped, and its sender is
// told, so a burst of events never piles up stale notices and nobody takes a
// dropped notice for one shown. A click on the close box only dismisses; a
// click anywhere else dismisses and runs the click action.
// The panel's own thread owns the window: creation, the message loop, the
// timer, showing, hiding and the click action all run there, and every other
// caller only posts to it.
// Thread safety: Notify, Click and Stop are safe from any thread; Start is
// called once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/banner/layout.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/notify/watcher.h"

namespace brisel::banner {

inline constexpr ErrorKind ErrNoWindow{"the notification panel window was not created"};
// A notice that found kMaxWaiting already waiting; it is never shown, so a
// caller that keeps a record of what was shown must not record it.
inline constexpr ErrorKind ErrDropped{"the notice was dropped: three notices were already waiting"};
inline constexpr int kMaxWaiting = 3;

struct Options {
  std::function<void()> onClick;  // may be empty
  bool dark = false;              // the dark colours
  Duration showFor;               // zero or less: 6 s
};

class Banner final : public notify::Sender {
 public:
  explicit Banner(Options o);
  ~Banner() override;  // stops the panel and waits for its thread
  Banner(const Banner&) = delete;
  Banner& operator=(const Banner&) = delete;

  // Starts the panel's thread, which makes the window and runs its loop.
  void Start();

  // Queues a notice. Waits until the window has been made; the window's
  // absence is ErrNoWindow; a notice beyond kMaxWaiting is dropped and
  // reported as ErrDropped.
  [[nodiscard]] Status Notify(const std::string& title, const std::string& body) override;

  // A left-button release at client coordinates (the simulated desktop's
  // way of clicking the panel).
  void Click(int x, int y);

  // Closes the window, which ends the panel's thread.
  void Stop();

 private:
  struct Message {
    enum Kind { kShowNext, kClick, kClose } kind;
    int x = 0, y = 0;
  };
  struct Notice {
    std::string title, body;
  };

  void post(Message m);
  void loop();
  bool create();
  void showNext();
  void dismiss();
  void click(int x, int y);

  Options opts_;
  std::thread thread_;

  std::mutex mu_;  // guards queue_, showing_, window_, ready_
  std::condition_variable readyCv_;
  std::deque<Notice> queue_;
  bool showing_ = false;
  platform::WindowHandle window_ = 0;
  bool ready_ = false;

  std::mutex postMu_;  // guards posted_ (the window's message queue)
  std::condition_variable postCv_;
  std::deque<Message> posted_;

  // The panel thread's own: the timer and the layout of the notice on show.
  std::chrono::steady_clock::time_point timerAt_{};
  bool timerOn_ = false;
  Layout layout_;
};

}  // namespace brisel::banner
