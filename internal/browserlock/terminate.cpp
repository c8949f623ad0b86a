// Listing and ending processes for the sweep. An id is only a name for a
// process while that process lives: between the listing and the end the
// system may give it to another program, so the image is read again on
// the opened handle, which stays with the process it opened.
#include <unistd.h>

#include "internal/base/text.h"
#include "internal/browserlock/sweeper.h"
#include "internal/platform/processes.h"
#include "internal/platform/winerror.h"

namespace brisel::browserlock {
namespace {

// Whether the handle's process has ended (its exit code reads as other
// than still active).
bool ended(const platform::ProcessHandle& h) {
  auto code = h.ExitCode();
  return code && *code != platform::kStillActive;
}

}  // namespace

Result<std::vector<Process>> Running() {
  auto all = Processes();
  if (!all) return Fail(all.error());
  const int self = static_cast<int>(::getpid());
  std::erase_if(*all, [&](const Process& p) { return p.PID <= 4 || p.PID == self; });
  return all;
}

Status terminate(const Process& p) {
  const uint32_t pid = static_cast<uint32_t>(p.PID);
  auto h = platform::OpenProcess(pid, platform::process_access::kTerminate |
                                          platform::process_access::kQueryLimitedInformation);
  if (!h) return Fail(Wrapf(h.error(), "opening process {}", pid));
  auto image = h->ImagePath();
  if (!image) {
    if (ended(*h)) return Ok();
    return Fail(Wrapf(image.error(), "stopping process {}", pid));
  }
  if (!EqualFold(*image, p.Image)) {
    return Fail(Error(ErrProcessChanged, fmt::format("process {} now runs {}, not {}", pid, *image, p.Image)));
  }
  Status st = h->Terminate(1);
  if (st) return Ok();
  if (platform::WinErrorCode(st.error()) == platform::kErrorAccessDenied && ended(*h)) return Ok();
  return Fail(Wrapf(st.error(), "stopping process {}", pid));
}

}  // namespace brisel::browserlock
