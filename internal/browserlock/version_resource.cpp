// The three texts identification reads, from the platform's version
// resource of the file.
#include "internal/browserlock/version_resource.h"

#include "internal/base/text.h"
#include "internal/platform/version.h"

namespace brisel::browserlock {

Result<VersionInfo> readVersionResource(const std::string& native_path) {
  auto vi = platform::GetFileVersionInfo(native_path);
  if (!vi) {
    if (HasPrefix(vi.error().Message(), "no version resource in ")) return Fail(vi.error());
    return Fail(Wrapf(vi.error(), "no version resource in {}", native_path));
  }
  return VersionInfo{vi->CompanyName, vi->ProductName, vi->OriginalFilename};
}

}  // namespace brisel::browserlock
