// Telling a live engine's record from a leftover one: the process the
// record names, asked whether it still runs this program.
#include <string_view>

#include "internal/base/text.h"
#include "internal/netcfg/snapshot.h"
#include "internal/platform/desktop.h"
#include "internal/platform/processes.h"
#include "internal/platform/sessions.h"

namespace brisel::netcfg {
namespace {

// The last part of a Windows or native path.
std::string_view FileName(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool HeldByRunningEngine(const Snapshot& s) {
  if (s.PID <= 0 || s.PID > UINT32_MAX || s.PID == platform::CurrentProcessId()) return false;
  auto h = platform::OpenProcess(static_cast<uint32_t>(s.PID), platform::process_access::kQueryLimitedInformation);
  if (!h) return false;
  // The image can be read only while the process runs.
  auto image = h->ImagePath();
  auto own = platform::OwnExecutable();
  return image && own && EqualFold(FileName(*image), FileName(*own));
}

}  // namespace brisel::netcfg
