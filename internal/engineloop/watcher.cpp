#include "internal/engineloop/watcher.h"

#include <openssl/sha.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/store.h"

namespace brisel::engineloop {

Fingerprint FingerprintOf(const std::string& path) {
  Fingerprint fp;
  auto data = ReadFile(path);
  if (!data) return fp;
  SHA256(reinterpret_cast<const unsigned char*>(data->data()), data->size(), fp.Hash.data());
  fp.Size = static_cast<int64_t>(data->size());
  fp.Exists = true;
  return fp;
}

Watcher::Watcher(std::string path, config::Config current, Fingerprint fp)
    : path_(std::move(path)), current_(std::move(current)), fp_(fp) {}

void Watcher::SetInterval(Duration d) {
  std::lock_guard lock(mu_);
  interval_ = d;
}

bool Watcher::dirty() const {
  Fingerprint old;
  {
    std::lock_guard lock(mu_);
    old = fp_;
  }
  Fingerprint now = FingerprintOf(path_);
  if (now.Exists != old.Exists) return true;
  if (now.Size != old.Size) return true;
  return now.Hash != old.Hash;
}

Result<std::optional<config::Change>> Watcher::Reload() {
  Fingerprint fp = FingerprintOf(path_);
  config::Config loaded;
  Status st = config::Load(path_, &loaded);
  std::lock_guard lock(mu_);
  fp_ = fp;
  if (!st && !Is(st.error(), config::ErrNoSettingsFile)) return Fail(st.error());
  if (loaded == current_) {
    log::Debug("the settings file changed but the settings did not", {{"path", path_}});
    return std::optional<config::Change>();
  }
  config::Change ch = config::NewChange(current_, loaded, Time::Now());
  current_ = std::move(loaded);
  return std::optional<config::Change>(std::move(ch));
}

void Watcher::Reset(const config::Config& c) {
  Fingerprint fp = FingerprintOf(path_);
  std::lock_guard lock(mu_);
  current_ = c;
  fp_ = fp;
}

void Watcher::Run(const Context& ctx, const std::function<void(config::Change)>& onChange) {
  Duration every;
  {
    std::lock_guard lock(mu_);
    every = interval_ > Duration(0) ? interval_ : Second * 2;
  }
  while (ctx.Wait(every)) {
    if (!dirty()) continue;
    auto r = Reload();
    if (!r) {
      log::Error("settings file is invalid; keeping the previous settings", {{"path", path_}, {"err", r.error()}});
      continue;
    }
    if (!r->has_value()) continue;
    const config::Change& ch = **r;
    log::Info("settings changed", {{"path", path_},
                                   {"filtering_changed", ch.FilteringChanged},
                                   {"restart_required", ch.RestartRequired}});
    if (onChange) onChange(ch);
  }
}

}  // namespace brisel::engineloop
