// brisel-scm, the simulated service manager's supervisor of one started
// service: "brisel-scm -detach <service> <run>" leaves its parent at once
// (so the starter never waits for it) and supervises the run.
#include <unistd.h>

#include <string>

#include "internal/base/number.h"
#include "internal/platform/sim_services.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "-detach") return 2;
  const auto run = brisel::ParseInt<int64_t>(argv[3]);
  if (!run) return 2;
  // Forked before this program starts any thread, so the child may run
  // anything: no lock can be left held by a thread it does not have.
  pid_t child = fork();
  if (child < 0) return 1;
  if (child > 0) return 0;
  setsid();
  return brisel::platform::simsvc::Supervise(argv[2], *run);
}
