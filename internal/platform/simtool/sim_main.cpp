// brisel-sim, scripting the simulated machine from a shell, for what a
// person's run needs and Windows fixes: "brisel-sim dns-client-port PORT"
// makes the machine's DNS client ask PORT (53 on Windows), so the engine can
// be the machine's resolver on a port this account may bind. The machine is
// the one BRISEL_SIM_ROOT names, as for every program of the simulation.
// Thread safety: a single-threaded program.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/number.h"
#include "internal/platform/script.h"

namespace {

constexpr char kUsage[] = "usage: brisel-sim dns-client-port PORT (1-65535)\n";

int setDnsClientPort(const std::string& text) {
  const auto port = brisel::ParsePort(text);
  if (!port) {
    std::fprintf(stderr, "brisel-sim: %s is not a port\n%s", text.c_str(), kUsage);
    return 2;
  }
  if (auto st = brisel::platform::script::SetDnsClientPort(*port); !st) {
    std::fprintf(stderr, "brisel-sim: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "dns-client-port") return setDnsClientPort(args[1]);
  std::fputs(kUsage, stderr);
  return 2;
}
