#include "internal/testsupport/temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

TempDir::~TempDir() {
  // An access list mirrored onto modes (or a test of a read-only folder) may
  // have left folders that even their owner cannot empty.
  std::error_code ec;
  ::chmod(dir_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(dir_, ec);
}

std::string TempDir::Path(std::string_view name) const { return JoinPath(dir_, name); }

}  // namespace brisel::testsupport
