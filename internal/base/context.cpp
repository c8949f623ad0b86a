#include "internal/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace brisel {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  const ErrorKind* reason = nullptr;
  Time deadline;  // zero: none
  std::map<int, std::function<void()>> callbacks;
  int next_id = 1;
  // The parent's callback that cancels this context, removed when this state
  // is destroyed so a long-lived parent does not collect dead children.
  std::weak_ptr<State> parent;
  int parent_cb = 0;
  std::jthread timer;

  void Finish(const ErrorKind& why) {
    std::map<int, std::function<void()>> cbs;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      reason = &why;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }

  ~State() {
    if (auto p = parent.lock()) {
      std::lock_guard lock(p->mu);
      p->callbacks.erase(parent_cb);
    }
    if (timer.joinable()) {
      timer.request_stop();
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
      if (timer.get_id() == std::this_thread::get_id()) {
        timer.detach();
      }
    }
  }
};

Context Context::Background() {
  static auto bg = std::make_shared<State>();
  return Context(bg);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->deadline = parent.Deadline();
  std::weak_ptr<State> weak = s;
  s->parent = parent.s_;
  s->parent_cb = parent.OnCancel([weak] {
    if (auto c = weak.lock()) c->Finish(ErrCanceled);
  });
  return Context(s);
}

Context Context::WithDeadline(const Context& parent, Time deadline) {
  Context c = WithCancel(parent);
  if (!c.s_->deadline.IsZero() && c.s_->deadline < deadline) return c;
  c.s_->deadline = deadline;
  std::weak_ptr<State> weak = c.s_;
  c.s_->timer = std::jthread([weak, deadline](std::stop_token stop) {
    for (;;) {
      auto s = weak.lock();
      if (!s || stop.stop_requested()) return;
      std::unique_lock lock(s->mu);
      if (s->done) return;
      Duration left = deadline.Sub(Time::Now());
      if (left <= Duration(0)) {
        lock.unlock();
        s->Finish(ErrDeadlineExceeded);
        return;
      }
      // Wake at least once a second so a dropped context frees its timer.
      Duration step = left < Second ? left : Second;
      s->cv.wait_for(lock, step.Std());
    }
  });
  return c;
}

Context Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Time::Now().Add(timeout));
}

void Context::Cancel() const { s_->Finish(ErrCanceled); }

bool Context::Done() const {
  std::lock_guard lock(s_->mu);
  return s_->done;
}

Status Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (!s_->done) return Ok();
  return Fail(Error(*s_->reason));
}

Time Context::Deadline() const { return s_->deadline; }

bool Context::Wait(Duration d) const {
  std::unique_lock lock(s_->mu);
  auto until = std::chrono::steady_clock::now() + d.Std();
  s_->cv.wait_until(lock, until, [&] { return s_->done; });
  return !s_->done;
}

void Context::WaitDone() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
}

int Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->done) {
      int id = s_->next_id++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveCallback(int id) const {
  std::lock_guard lock(s_->mu);
  s_->callbacks.erase(id);
}

}  // namespace brisel
