#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>

#include "internal/base/atomic_file_internal.h"
#include "internal/base/file.h"
#include "internal/base/text.h"

namespace brisel {
namespace file_internal {
namespace {

// How many names are tried before giving up: a clash of random names is
// already unlikely, several in a row mean someone is planting them.
constexpr int kTempAttempts = 8;

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Creates a temporary of our own: O_EXCL|O_NOFOLLOW never open anything that
// is already there, a link included, so the file written is the one created.
// Something at a name is passed over and left alone; it is not ours.
Result<UniqueFd> CreateTemp(const std::function<std::string()>& temp_name, std::string* tmp) {
  for (int i = 0;; ++i) {
    *tmp = temp_name();
    // 0600 until written whole: nobody reads a half-written file by its name.
    UniqueFd fd(::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return fd;
    if (errno != EEXIST || i + 1 == kTempAttempts) {
      int e = errno;
      tmp->clear();  // nothing of ours to remove
      return Fail(FromErrno("create", e));
    }
  }
}

Status FillTemp(int fd, std::string_view data, const WriteOptions& opts) {
  if (auto st = WriteAll(fd, data); !st) return st;
  // The umask may have narrowed the mode; secrets rely on it being exact.
  const mode_t mode = opts.owner_only ? 0600 : opts.mode;
  if (::fchmod(fd, mode) != 0) return Fail(FromErrno("chmod", errno));
  if (opts.sync && ::fsync(fd) != 0) return Fail(FromErrno("fsync", errno));
  return Ok();
}

Status WriteAndRename(const std::string& path, std::string_view data, const WriteOptions& opts,
                      const std::function<std::string()>& temp_name, std::string* tmp) {
  auto fd = CreateTemp(temp_name, tmp);
  if (!fd) return Fail(fd.error());
  if (auto st = FillTemp(fd->get(), data, opts); !st) return st;
  if (::close(fd->release()) != 0) return Fail(FromErrno("close", errno));
  if (opts.before_rename) {
    if (auto st = opts.before_rename(*tmp); !st) return st;
  }
  if (::rename(tmp->c_str(), path.c_str()) != 0) return Fail(FromErrno("rename", errno));
  tmp->clear();  // renamed: nothing left to remove
  return Ok();
}

}  // namespace

std::string RandomTempPath(const std::string& path) {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    // No entropy yet (early boot): still unique within this process, and
    // O_EXCL keeps a guessed name harmless.
    static std::atomic<uint64_t> counter{0};
    r = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&r));
  }
  return fmt::format("{}.tmp.{:016x}", path, r);
}

Status WriteFileAtomicWith(const std::string& path, std::string_view data, const WriteOptions& opts,
                           const std::function<std::string()>& temp_name) {
  // The folder is judged, not the name: a rename replaces a link at the
  // name itself and never writes where it leads.
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "writing {}", Quote(path)));
  std::string tmp;
  if (auto st = WriteAndRename(path, data, opts, temp_name, &tmp); !st) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return Fail(Wrapf(st.error(), "writing {}", Quote(path)));
  }
  if (opts.sync) {
    // Make the rename itself durable; a failure here loses nothing written.
    UniqueFd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return Ok();
}

}  // namespace file_internal

Status WriteFileAtomic(const std::string& path, std::string_view data, const WriteOptions& opts) {
  return file_internal::WriteFileAtomicWith(path, data, opts,
                                            [&path] { return file_internal::RandomTempPath(path); });
}

namespace {

// Whether name is "<base>.tmp.<16 hex digits>" for one of the bases.
bool temporaryOf(std::string_view name, const std::set<std::string, std::less<>>& bases) {
  constexpr std::string_view kInfix = ".tmp.";
  constexpr size_t kDigits = 16;
  if (name.size() <= kInfix.size() + kDigits) return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  const std::string_view rest = name.substr(0, name.size() - kDigits);
  if (!rest.ends_with(kInfix)) return false;
  return bases.contains(rest.substr(0, rest.size() - kInfix.size()));
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& names,
                                                Duration age) {
  std::vector<std::string> removed;
  const std::set<std::string, std::less<>> bases(names.begin(), names.end());
  if (!CheckWritablePath(dir)) return removed;
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.get() < 0) return removed;
  DIR* d = ::fdopendir(::dup(dfd.get()));
  if (!d) return removed;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!temporaryOf(name, bases)) continue;
    struct stat st;
    if (::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a plain file this account made, left long enough that no live
    // writer can still be filling it.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (Second * (now.tv_sec - st.st_mtim.tv_sec) < age) continue;
    if (::unlinkat(dfd.get(), name.c_str(), 0) == 0) removed.push_back(JoinPath(dir, name));
  }
  ::closedir(d);
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace brisel
