#include "internal/testsupport/temp_dir.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "internal/base/file.h"

namespace brisel::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / ("brisel-" + std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror(("testsupport: making a temporary folder " + tmpl).c_str());
    std::abort();
  }
  dir_ = fs::absolute(tmpl).lexically_normal().string();
}

namespace {

bool MountRoot(const std::string& path) {
  struct statx sx;
  return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
         (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace

TempDir::~TempDir() {
  // An access list mirrored onto modes (or a test of a read-only folder) may
  // have left folders that even their owner cannot empty. A mount a failed
  // test left here is taken away first, so that what it shows is never
  // opened up or removed with the folder.
  std::error_code ec;
  ::chmod(dir_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    if (MountRoot(it->path().string())) {
      ::umount2(it->path().c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
      it.disable_recursion_pending();
      continue;
    }
    ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(dir_, ec);
}

std::string DescribeTree(const std::string& dir) {
  std::map<std::string, std::string> lines;
  auto describe = [&](const std::string& path, const std::string& name) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    std::string what;
    if (S_ISLNK(st.st_mode)) {
      char buf[PATH_MAX];
      ssize_t n = readlink(path.c_str(), buf, sizeof buf);
      what = "link to " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      what = "folder";
    } else {
      what = "file holding " + ReadFile(path).value_or("<unreadable>");
    }
    lines[name] = fmt::format("{} {} {:04o} {}:{}", name, what, st.st_mode & 07777, st.st_uid, st.st_gid);
  };
  describe(dir, ".");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    describe(it->path().string(), it->path().lexically_relative(dir).string());
    if (MountRoot(it->path().string())) it.disable_recursion_pending();
  }
  std::string out;
  for (const auto& [_, line] : lines) out += line + "\n";
  return out;
}

std::string TempDir::Path(std::string_view name) const { return JoinPath(dir_, name); }

}  // namespace brisel::testsupport
