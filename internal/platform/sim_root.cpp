// The machine root of the simulation and the per-test machine.
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/sim_testing.h"

namespace brisel::platform {

std::string SimRoot() {
  std::string root;
  if (const char* env = std::getenv("BRISEL_SIM_ROOT"); env && *env) {
    root = env;
  } else if (geteuid() == 0) {
    root = "/var/lib/brisel-sim";
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(geteuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return "";
    root = std::string(home) + "/.local/state/brisel-sim";
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  if (ec) return "";
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

ScopedMachine::ScopedMachine() {
  if (const char* old = std::getenv("BRISEL_SIM_ROOT")) saved_ = old;
  std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-sim-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();  // a test cannot run without its machine
  root_ = tmpl;
  setenv("BRISEL_SIM_ROOT", root_.c_str(), 1);
}

ScopedMachine::~ScopedMachine() {
  if (saved_) {
    setenv("BRISEL_SIM_ROOT", saved_->c_str(), 1);
  } else {
    unsetenv("BRISEL_SIM_ROOT");
  }
  // Access lists mirrored onto modes may have left folders unwritable for
  // an ordinary account: open them up again before removing the tree.
  std::error_code ec;
  chmod(root_.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(root_, ec);
}

}  // namespace brisel::platform
