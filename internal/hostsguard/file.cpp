// The hosts file itself: where it is, a baseline of it, the comparison with
// the baseline, and the revert that keeps a copy first.
#include <sys/stat.h>

#include <set>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/hostsguard/internal.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"

namespace brisel::hostsguard {
namespace {

// The file's content; nullopt (and no error) when it does not exist.
Result<std::optional<std::string>> readHosts(const std::string& path) {
  auto data = ReadRegularFile(path, kMaxHostsBytes);
  if (data) return std::optional<std::string>(std::move(*data));
  if (Is(data.error(), ErrNotExist)) return std::optional<std::string>();
  return Fail(data.error());
}

// The cause inside the atomic writer's "writing {:?}: <cause>", so that
// the message names the path once.
const Error& causeOf(const Error& err) { return err.Cause() ? *err.Cause() : err; }

std::set<std::string, std::less<>> keysOf(const std::vector<Entry>& entries) {
  std::set<std::string, std::less<>> keys;
  for (const Entry& e : entries) keys.insert(e.Key());
  return keys;
}

}  // namespace

Result<std::string> Path() {
  auto system = platform::KnownFolderPath(platform::KnownFolder::kSystem);
  if (!system) return Fail(Wrapf(system.error(), "locating the system folder"));
  return JoinPath(*system, "drivers/etc/hosts");
}

Result<Snapshot> Take(const std::string& path) {
  Snapshot s;
  s.TakenAt = Time::Now();
  auto content = readHosts(path);
  if (!content) return Fail(content.error());
  if (*content) s.Entries = Parse(**content);
  return s;
}

Result<State> Inspect(const std::string& path, const Snapshot& baseline) {
  State st;
  st.Path = path;
  st.HasBaseline = baseline.Taken();
  auto content = readHosts(path);
  if (!content) return Fail(content.error());
  if (!*content) return st;
  st.Exists = true;
  st.Entries = Parse(**content);
  if (!st.HasBaseline) return st;
  const auto before = keysOf(baseline.Entries);
  const auto now = keysOf(st.Entries);
  for (const Entry& e : st.Entries) {
    if (before.contains(e.Key())) continue;
    st.Added.push_back(e);
    if (e.Redirects()) st.Redirects.push_back(e);
  }
  for (const Entry& e : baseline.Entries) {
    if (!now.contains(e.Key())) st.Removed.push_back(e);
  }
  return st;
}

std::string BackupPath(const std::string& path) { return path + ".brisel-backup"; }

Result<int> Revert(const std::string& path, const std::vector<Entry>& entries) {
  if (entries.empty()) return 0;
  auto data = ReadRegularFile(path, kMaxHostsBytes);
  if (!data) return Fail(data.error());
  const auto keys = keysOf(entries);
  std::string out;
  out.reserve(data->size());
  int removed = 0;
  for (std::string_view line : internal::splitKeepEnding(*data)) {
    auto [kept, n] = internal::stripHosts(line, keys);
    out += kept;
    removed += n;
  }
  if (removed == 0) return 0;
  // The file or its folder may lead out of the machine (a link to another
  // folder): neither the copy nor the new text may then be written.
  for (const std::string& p : {path, BackupPath(path)}) {
    if (Status st = platform::CheckChangeable(p); !st) {
      return Fail(Wrapf(st.error(), "not changing {}", Quote(path)));
    }
  }
  if (Status st = WriteFileAtomic(BackupPath(path), *data, {.mode = 0644}); !st) {
    return Fail(Wrapf(causeOf(st.error()), "saving a copy of {} before changing it", Quote(path)));
  }
  // The new text goes to a temporary beside the file and is renamed over
  // it: a crash mid-write must never leave the machine a cut-off hosts file.
  struct stat info {};
  const mode_t mode = stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  if (Status st = WriteFileAtomic(path, out, {.mode = mode}); !st) {
    return Fail(Wrapf(causeOf(st.error()), "writing {} (are you elevated?)", Quote(path)));
  }
  return removed;
}

}  // namespace brisel::hostsguard
