// Brisel's own page-filter package: where it lies and taking its
// deployment out of every browser.
#include "cmd/brisel-svc/parts/pagefilter.h"

#include <climits>
#include <unistd.h>

#include <cerrno>

#include "internal/base/file.h"
#include "internal/crx/crx.h"
#include "internal/extguard/deploy.h"
#include "internal/extserver/extserver.h"

namespace brisel::svc {

Result<std::string> pageFilterPackage() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Fail(Wrapf(FromErrno("readlink /proc/self/exe", errno), "finding the install directory"));
  const std::string dir = DirName(std::string(buf, static_cast<size_t>(n)));
  return JoinPath(JoinPath(dir, "extension"), std::string(extserver::kPackageName));
}

Result<int> removeOwnExtension() {
  auto path = pageFilterPackage();
  if (!path) return Fail(path.error());
  if (!FileExists(*path)) return 0;
  auto id = crx::IDFromFile(*path);
  if (!id) return Fail(id.error());
  return extguard::Undeploy(*id);
}

}  // namespace brisel::svc
