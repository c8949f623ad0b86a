#include "internal/sysexe/sysexe.h"

#include "internal/platform/sysprog.h"

namespace brisel::sysexe {

std::string Path(std::string_view name) {
  auto dir = platform::SystemDirectory();
  if (!dir || dir->empty()) return std::string(name);
  std::string out = *dir;
  if (out.back() != '\\') out += '\\';
  return out + std::string(name) + ".exe";
}

}  // namespace brisel::sysexe
