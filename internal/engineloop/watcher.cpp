#include "internal/engineloop/watcher.h"

#include <sys/stat.h>

#include <optional>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/log.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/protect.h"

namespace brisel::engineloop {

namespace {

// A stamp this young may yet hide an edit of the same size within the
// file system's time granularity, so it is not trusted to skip a read.
constexpr Duration kSettledAfter = Second * 2;

std::optional<Stamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
               int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, S_ISREG(st.st_mode)};
}

// The file system's clock, not the loops': a modification time is a real
// instant.
bool settled(const Stamp& s) { return Time::Now().UnixNano() - s.MTimeNs >= kSettledAfter.Nanoseconds(); }

}  // namespace

Fingerprint FingerprintOf(const std::string& path) {
  Fingerprint fp;
  const std::optional<Stamp> at = stampOf(path);
  if (!at) return fp;
  fp.Exists = true;
  fp.Size = at->Size;
  fp.At = *at;
  // A pipe, a device or a huge file is never read: its status alone tells
  // an edit, and loading it fails with the reader's refusal.
  if (!at->Regular || static_cast<uint64_t>(at->Size) > kMaxSettingsFileBytes) return fp;
  auto data = ReadRegularFile(path);
  if (!data) return fp;
  fp.Hash = Sha256Of(*data);
  fp.Size = static_cast<int64_t>(data->size());
  fp.Read = true;
  return fp;
}

Watcher::Watcher(std::string path, config::Config current, Fingerprint fp, const Clock* clock)
    : path_(std::move(path)), clock_(clock ? *clock : Clock::Real()), current_(std::move(current)), fp_(fp) {}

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
  const std::optional<Stamp> at = stampOf(path_);
  if (!at) return old.Exists;
  if (old.Exists && *at == old.At && settled(*at)) return false;
  Fingerprint now = FingerprintOf(path_);
  if (now != old) return true;
  // Same content under a new stamp (touched, or rewritten alike): keep the
  // new stamp so the file is not read again on every tick.
  std::lock_guard lock(mu_);
  if (fp_ == now) fp_.At = now.At;
  return false;
}

Result<std::optional<config::Change>> Watcher::Reload() {
  Fingerprint fp = FingerprintOf(path_);
  config::Config loaded;
  Status st = config::Load(path_, &loaded);
  std::lock_guard lock(mu_);
  fp_ = fp;
  if (!st && !Is(st.error(), config::ErrNoSettingsFile)) return Fail(st.error());
  // A time rewritten in another zone is no change to apply, but it is
  // reported all the same, so the settings in force take it as written.
  if (config::WrittenAlike(loaded, current_)) {
    log::Debug("the settings file changed but the settings did not", {{"path", path_}});
    return std::optional<config::Change>();
  }
  config::Change ch = config::NewChange(current_, loaded, clock_.Now());
  current_ = std::move(loaded);
  return std::optional<config::Change>(std::move(ch));
}

void Watcher::Reset(const config::Config& c) {
  Fingerprint fp = FingerprintOf(path_);
  std::lock_guard lock(mu_);
  current_ = c;
  fp_ = fp;
}

void Watcher::Reread(const config::Config& c) {
  std::lock_guard lock(mu_);
  current_ = c;
  fp_ = Fingerprint{};
}

Result<bool> Watcher::WriteBack(const config::Config& c) {
  auto data = config::Encode(c);
  if (!data) return Fail(data.error());
  Fingerprint old;
  {
    std::lock_guard lock(mu_);
    current_ = c;
    old = fp_;
  }
  // The look and the write under the settings lock, so no edit lands
  // between them to be overwritten.
  auto held = FileLock::For(path_);
  if (!held) return Fail(held.error());
  if (FingerprintOf(path_) != old) return false;
  if (Status st = saveSettings(path_, c); !st) return Fail(st.error());
  // The fingerprint of the bytes written, not of the file read back: an
  // edit landing right after the write must still count as an edit. The
  // empty stamp makes the next poll look at the content once.
  Fingerprint wrote;
  wrote.Hash = Sha256Of(*data);
  wrote.Size = static_cast<int64_t>(data->size());
  wrote.Exists = true;
  wrote.Read = true;
  std::lock_guard lock(mu_);
  fp_ = wrote;
  return true;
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
