#include "internal/engineloop/running.h"

#include "internal/base/file.h"

namespace brisel::engineloop {

config::Config Running::Settings() const {
  std::lock_guard lk(mu_);
  return cfg_;
}

void Running::SetSettings(const config::Config& c) {
  std::lock_guard lk(mu_);
  cfg_ = c;
}

config::Config Running::Enforced() const {
  std::lock_guard lk(mu_);
  return enforced_;
}

void Running::SetEnforced(config::Config enforced) {
  std::lock_guard lk(mu_);
  enforced_ = std::move(enforced);
}

std::string Running::Path() const {
  std::lock_guard lk(mu_);
  return path_;
}

void Running::SetPath(std::string path) {
  std::lock_guard lk(mu_);
  path_ = std::move(path);
}

std::string Running::Folder() const {
  std::string p = Path();
  return p.empty() ? std::string() : DirName(p);
}

std::shared_ptr<filter::Engine> Running::Filter() const {
  std::lock_guard lk(mu_);
  return filt_;
}

std::shared_ptr<handler::Handler> Running::Handler() const {
  std::lock_guard lk(mu_);
  return handler_;
}

void Running::SetFilter(std::shared_ptr<filter::Engine> filt, std::shared_ptr<handler::Handler> h) {
  std::lock_guard lk(mu_);
  filt_ = std::move(filt);
  handler_ = std::move(h);
}

std::shared_ptr<Watcher> Running::Watcher() const {
  std::lock_guard lk(mu_);
  return watcher_;
}

void Running::SetWatcher(std::shared_ptr<engineloop::Watcher> w) {
  std::lock_guard lk(mu_);
  watcher_ = std::move(w);
}

handler::Upstream Running::Upstream() const {
  std::lock_guard lk(mu_);
  return upstream_;
}

void Running::SetUpstream(handler::Upstream u) {
  std::lock_guard lk(mu_);
  upstream_ = std::move(u);
}

std::vector<std::string> Running::Spent() const {
  std::lock_guard lk(mu_);
  return spent_;
}

void Running::SetSpent(std::vector<std::string> sites) {
  std::lock_guard lk(mu_);
  spent_ = std::move(sites);
}

}  // namespace brisel::engineloop
