// The running processes and their image paths, from the platform's process
// snapshot, shown as Windows path text like every path the system shows.
#include "internal/browserlock/browserlock.h"
#include "internal/platform/processes.h"

namespace brisel::browserlock {

Result<std::vector<Process>> Processes() {
  auto snapshot = platform::ProcessSnapshot();
  if (!snapshot) return Fail(Wrapf(snapshot.error(), "listing processes"));
  std::vector<Process> out;
  for (const platform::ProcessEntry& e : *snapshot) {
    if (e.pid == 0 || e.image.empty()) continue;
    out.push_back({static_cast<int>(e.pid), e.image});
  }
  return out;
}

}  // namespace brisel::browserlock
