#include "internal/base/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/text.h"

namespace brisel {
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Error FromErrno(std::string_view op, int errno_value) {
  std::string msg = fmt::format("{}: {}", op, std::strerror(errno_value));
  Error e = errno_value == ENOENT ? Error(ErrNotExist, std::move(msg)) : Error(std::move(msg));
  return e.WithDetail(SysError{errno_value});
}

bool IsErrno(const Error& err, int errno_value) {
  const SysError* s = As<SysError>(err);
  return s && s->errno_value == errno_value;
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(Wrapf(FromErrno("open", errno), "reading {}", Quote(path)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Wrapf(FromErrno("read", errno), "reading {}", Quote(path)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// A size limit in the largest unit it is a whole number of: "16 MiB",
// "64 KiB", "4095 bytes" (a small record's limit is not "0 MiB").
std::string limitWords(size_t n) {
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  auto fail = [&](const Error& cause) { return Fail(Wrapf(cause, "reading {}", Quote(path))); };
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(FromErrno("open", errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(FromErrno("stat", errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file"));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) {
    return fail(Errorf("the file holds {} bytes, over the limit of {}", size, limitWords(max_bytes)));
  }
  std::string out;
  out.reserve(size);
  char buf[65536];
  // The file may grow while it is read; the limit holds all the same.
  while (out.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes + 1 - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FromErrno("read", errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return fail(Errorf("the file grew over the limit of {} while it was read", limitWords(max_bytes)));
}

namespace {

std::atomic<PathGuard> pathGuard{nullptr};

Status makeDirsBelow(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(Errorf("creating folder {}: not a folder", Quote(path)));
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = makeDirsBelow(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(Wrapf(FromErrno("mkdir", errno), "creating folder {}", Quote(path)));
  }
  return Ok();
}

}  // namespace

void SetPathGuard(PathGuard guard) { pathGuard.store(guard, std::memory_order_release); }

Status CheckWritablePath(const std::string& path) {
  PathGuard guard = pathGuard.load(std::memory_order_acquire);
  return guard == nullptr ? Ok() : guard(path);
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(Errorf("creating folder {}: not a folder", Quote(path)));
  }
  // One look covers the missing parents too: the guard judges where the
  // longest existing part of the path really leads.
  if (Status st = CheckWritablePath(path); !st) return Fail(Wrapf(st.error(), "creating folder {}", Quote(path)));
  return makeDirsBelow(path, mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string DirName(std::string_view path) {
  size_t i = path.find_last_of('/');
  if (i == std::string_view::npos) return ".";
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t i = path.find_last_of('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

}  // namespace brisel
