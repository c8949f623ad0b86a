#include "cmd/brisel/notices_sent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"

namespace brisel::ui {

namespace {

Status appendLine(const std::string& path, std::string_view key) {
  if (Status st = MakeDirs(DirName(path)); !st) return st;
  if (Status st = CheckWritablePath(DirName(path)); !st) return st;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Fail(FromErrno("opening the notices-sent record", errno));
  // One write of the whole line, so appends from other watchers never split
  // it; a last line left without its line feed gets one first, so the key
  // is never glued to it.
  struct stat st{};
  char last = '\n';
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) last = '\n';
  const std::string line = (last == '\n' ? "" : "\n") + std::string(key) + "\n";
  const ssize_t n = ::write(fd.get(), line.data(), line.size());
  if (n < 0) return Fail(FromErrno("writing the notices-sent record", errno));
  if (static_cast<size_t>(n) != line.size()) return Fail(Error("writing the notices-sent record: a short write"));
  return Ok();
}

}  // namespace

Result<std::string> NoticeFile() {
  auto local = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData, "Brisel");
  if (!local) return Fail(Wrapf(local.error(), "locating the local application data directory"));
  return layout::PathIn(*local, layout::File::kNoticesSent);
}

NoticesSent::NoticesSent(Result<std::string> path) : located_(path.has_value()), path_(path ? *path : "") {
  if (!path) log::Warn("could not locate the notices-sent record", {{"err", path.error()}});
}

bool NoticesSent::Sent(std::string_view key) {
  if (!located_) return true;
  {
    std::lock_guard lock(mu_);
    if (shown_.contains(key)) return true;
  }
  auto text = ReadFile(path_);
  if (!text) return false;
  for (std::string_view rest = *text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    if (TrimSpace(rest.substr(0, nl)) == key) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

void NoticesSent::Mark(std::string_view key) {
  if (!located_) return;
  {
    std::lock_guard lock(mu_);
    shown_.emplace(key);
  }
  if (Status st = appendLine(path_, key); !st)
    log::Warn("could not record a notice as shown", {{"path", path_}, {"err", st.error()}});
}

}  // namespace brisel::ui
