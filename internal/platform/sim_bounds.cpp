// The bound of the simulated machine on this computer's file system: it
// reads anywhere (Z: is the real root, so programs' paths mean something),
// but every change it makes to a file stays under its machine root.
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/platform/file_security.h"
#include "internal/platform/sim_descriptors.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// The path with every link in its folders resolved; the last element is
// kept as it is, so a link is judged where it lies, not where it leads.
std::string ResolvedBelowRoot(const std::string& path) {
  char buf[PATH_MAX];
  if (path == "/") return path;
  std::string dir = DirName(path);
  if (realpath(dir.c_str(), buf) == nullptr) return path;
  return JoinPath(buf, BaseName(path));
}

bool WithinRoot(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

Status sim::RefuseOutsideMachine(const std::string& path) {
  const std::string root = SimRoot();
  char buf[PATH_MAX];
  const std::string real_root = !root.empty() && realpath(root.c_str(), buf) ? std::string(buf) : root;
  const std::string real = ResolvedBelowRoot(path);
  if (!real_root.empty() && real.starts_with("/") && WithinRoot(real, real_root)) return Ok();
  return Fail(Error(fmt::format("{} lies outside the simulated machine ({}), which reads the real file system but "
                                "never changes it",
                                real, root.empty() ? "no machine root" : root))
                  .WithDetail(WinError{kErrorWriteProtect}));
}

Status CheckChangeable(const std::string& path) { return sim::RefuseOutsideMachine(path); }

}  // namespace brisel::platform
