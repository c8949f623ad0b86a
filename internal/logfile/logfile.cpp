#include "internal/logfile/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/logfile/own_file.h"

namespace brisel::logfile {
namespace {

Status writeAll(int fd, std::string_view data, size_t* written) {
  *written = 0;
  while (*written < data.size()) {
    ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("write", errno));
    }
    *written += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Result<UniqueFd> OpenOwnFile(const std::string& path) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(st.error());
  // O_NONBLOCK: a pipe planted under the name must not hold the open up.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (fd.get() < 0) return Fail(FromErrno("open", errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(FromErrno("fstat", errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error("it is not a plain file"));
  if (st.st_nlink > 1) return Fail(Error("it has another name, so writing to it would change a file elsewhere"));
  return fd;
}

Writer::Writer(std::string path, int64_t max_bytes, int keep)
    : path_(std::move(path)),
      maxBytes_(max_bytes > 0 ? max_bytes : kDefaultMaxBytes),
      keep_(keep > 0 ? keep : kDefaultKeep) {}

Writer::~Writer() = default;

std::string Writer::generation(int n) const { return path_ + "." + std::to_string(n); }

Status Writer::openFile() {
  auto fd = OpenOwnFile(path_);
  if (!fd) return Fail(Wrapf(fd.error(), "opening log file {}", Quote(path_)));
  struct stat st;
  size_ = ::fstat(fd->get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  fd_ = std::move(*fd);
  return Ok();
}

Status Writer::rotate() {
  // The open file goes on taking lines; nothing is renamed or created
  // where the folder's real place now lies outside.
  if (Status st = CheckWritablePath(DirName(path_)); !st) return Fail(Wrapf(st.error(), "rotating the log file"));
  // Closed by hand: a failed close is worth reporting before the rename.
  if (::close(fd_.release()) != 0) {
    return Fail(Wrapf(FromErrno("close", errno), "closing the log file before rotating"));
  }
  // Older generations move up one; failures (a missing generation) are
  // simply skipped.
  ::remove(generation(keep_).c_str());
  for (int n = keep_ - 1; n >= 1; n--) ::rename(generation(n).c_str(), generation(n + 1).c_str());
  if (::rename(path_.c_str(), generation(1).c_str()) != 0 && errno != ENOENT) {
    Error cause = FromErrno("rename", errno);
    if (Status st = openFile(); !st) return st;
    return Fail(Wrapf(cause, "rotating the log file"));
  }
  return openFile();
}

Result<size_t> Writer::Write(std::string_view entry) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(Wrapf(Error(ErrClosed), "write {}", path_));
  // A file that could not be opened again is tried once more on each write,
  // so one bad moment during a rotation does not end logging for good.
  if (fd_.get() < 0) {
    if (Status st = openFile(); !st) return Fail(st.error());
  }
  if (size_ > 0 && size_ + static_cast<int64_t>(entry.size()) > maxBytes_) {
    if (Status st = rotate(); !st) {
      if (fd_.get() < 0) {
        if (Status reopened = openFile(); !reopened) return Fail(reopened.error());
      }
      size_t ignored = 0;
      (void)writeAll(fd_.get(), "logfile: could not rotate: " + st.error().Message() + "\n", &ignored);
    }
  }
  size_t written = 0;
  Status st = writeAll(fd_.get(), entry, &written);
  size_ += static_cast<int64_t>(written);
  if (!st) return Fail(st.error());
  return written;
}

Status Writer::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (fd_.get() < 0) return Ok();
  if (::close(fd_.release()) != 0) return Fail(FromErrno("close", errno));
  return Ok();
}

Result<std::unique_ptr<Writer>> Open(const std::string& path, int64_t max_bytes, int keep) {
  if (Status st = MakeDirs(DirName(path)); !st) return Fail(Wrapf(st.error(), "creating log directory"));
  std::unique_ptr<Writer> w(new Writer(path, max_bytes, keep));
  if (Status st = w->openFile(); !st) return Fail(st.error());
  return w;
}

}  // namespace brisel::logfile
