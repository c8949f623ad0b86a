// links: brisel_store brisel_platform brisel_config brisel_configfile
// The dashboard in Debian's chromium over a 1,000,000-row statistics
// database (frontend/test/dashboard_bench.mjs): from starting the built
// brisel to the dashboard's figures painted, and the page's own part of
// that. Goal: under 300 ms. Needs chromium and frontend/test's node modules
// (scripts/deps).
//   ./build/bench/dashboard_bench [--rows N] [--starts N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/statsdb.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"

int main(int argc, char** argv) {
  using namespace brisel;
  int64_t rows = 1'000'000;
  int starts = 7;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--starts") == 0) starts = std::atoi(argv[i + 1]);
  }
  platform::ScopedMachine machine;
  const std::string settings = config::DefaultPath().value();
  const std::string db = DirName(settings) + "/brisel.db";
  config::Config set_up = config::Default();
  set_up.SetupAt = Time::Now();  // set up already: the window opens on the dashboard
  if (!config::Save(settings, set_up)) return 1;
  const Time t0 = Time::Now();
  bench::MakeStatsDatabase(db, rows);
  std::fprintf(stderr, "made %lld rows in %.1f s (%.0f MB)\n", static_cast<long long>(rows), (Time::Now() - t0).Seconds(),
               static_cast<double>(std::filesystem::file_size(db)) / 1e6);
  const std::string program =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "cmd/brisel/brisel").string();
  const std::string script = std::string(BRISEL_SOURCE_DIR) + "/frontend/test/dashboard_bench.mjs";
  const std::string cfg = fmt::format(R"({{"program":"{}","root":"{}","args":["-config","{}","-db","{}"],"starts":{},"rows":{}}})",
                                      program, machine.Root(), settings, db, starts, rows);
  const std::string cmd = "node '" + script + "' '" + cfg + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
