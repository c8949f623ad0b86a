#include "internal/engineloop/kick.h"

namespace brisel::engineloop {

void Kick::Fire() {
  std::lock_guard lk(mu_);
  if (!open_) return;
  pending_ = true;
  cv_.notify_all();
}

void Kick::Open() {
  std::lock_guard lk(mu_);
  open_ = true;
}

void Kick::Wait(const Context& ctx, Duration d) {
  const int wake = ctx.OnCancel([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d.Std(), [&] { return pending_ || ctx.Done(); });
    pending_ = false;
  }
  ctx.RemoveCallback(wake);
}

void Kick::Close() {
  std::lock_guard lk(mu_);
  open_ = false;
  pending_ = false;
}

}  // namespace brisel::engineloop
