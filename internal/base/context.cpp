#include "internal/base/context.h"

#include <unistd.h>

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

  // The deadlines of every context, kept by one thread for the process
  // rather than a thread each: a method with a time limit called a few
  // times a second would otherwise start and join a thread every call, and
  // on a busy machine the join waits for that thread's turn to run.
  struct Entry {
    State* raw;  // valid while the entry is kept: its destructor removes it
    std::weak_ptr<State> s;
  };
  using Due = std::multimap<Time, Entry>;
  struct Timers {
    std::mutex mu;
    std::condition_variable cv;
    Due due;        // under mu
    pid_t pid = 0;  // under mu: the process whose thread keeps them
  };
  static Timers& timers() {
    static Timers* const t = new Timers();  // never destroyed: its thread may outlive main
    return *t;
  }
  // Under timers().mu: this context's entry, while it has one. armed is
  // set once, before the context is shared, and never cleared.
  Due::iterator at;
  bool waiting = false;
  bool armed = false;

  static void Arm(const std::shared_ptr<State>& s, Time deadline);
  static void KeepTimers();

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
    if (armed) {
      Timers& t = timers();
      std::lock_guard lock(t.mu);
      if (waiting) t.due.erase(at);
    }
  }
};

void Context::State::Arm(const std::shared_ptr<State>& s, Time deadline) {
  Timers& t = timers();
  s->armed = true;
  std::lock_guard lock(t.mu);
  s->at = t.due.emplace(deadline, Entry{s.get(), s});
  s->waiting = true;
  // A child made by fork has no thread of its parent's.
  if (t.pid != ::getpid()) {
    t.pid = ::getpid();
    std::thread(KeepTimers).detach();
  }
  if (s->at == t.due.begin()) t.cv.notify_all();
}

// Ends each context at its deadline. An entry whose context is going away
// is dropped: its destructor waits for the lock held here before it ends.
void Context::State::KeepTimers() {
  Timers& t = timers();
  std::unique_lock lock(t.mu);
  for (;;) {
    if (t.due.empty()) {
      t.cv.wait(lock);
      continue;
    }
    auto first = t.due.begin();
    const Duration left = first->first.Sub(Time::Now());
    if (left > Duration(0)) {
      t.cv.wait_for(lock, left.Std());
      continue;
    }
    first->second.raw->waiting = false;
    std::shared_ptr<State> s = first->second.s.lock();
    t.due.erase(first);
    lock.unlock();
    if (s) s->Finish(ErrDeadlineExceeded);
    s.reset();  // may end the context, whose destructor takes the lock
    lock.lock();
  }
}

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
  State::Arm(c.s_, deadline);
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
