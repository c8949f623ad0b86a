#include "internal/configfile/update.h"

#include "internal/base/file_lock.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"

namespace brisel::config {

Result<Config> ReadStored(const std::string& path, Time now) {
  Config c;
  if (Status st = LoadAt(path, now, &c); !st && !Is(st.error(), ErrNoSettingsFile)) return Fail(st.error());
  return c;
}

Status Update(const std::string& path, Time now, const UpdateStep& step) {
  auto lock = FileLock::For(path);
  if (!lock) return Fail(lock.error());
  auto stored = ReadStored(path, now);
  if (!stored) return Fail(stored.error());
  auto next = step(*stored);
  if (!next) return Fail(next.error());
  return Save(path, *next);
}

Status Replace(const std::string& path, const Config& c) {
  auto lock = FileLock::For(path);
  if (!lock) return Fail(lock.error());
  return Save(path, c);
}

Status UpdateOver(const std::string& path, Time now, const Config& base, const Config& target, Config* wrote) {
  auto lock = FileLock::For(path);
  if (!lock) return Fail(lock.error());
  auto stored = ReadStored(path, now);
  *wrote = stored ? MergeEdit(base, *stored, target) : target;
  return Save(path, *wrote);
}

}  // namespace brisel::config
