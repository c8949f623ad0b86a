// links: brisel_uiapi
// The Browsers screen in Debian's chromium (frontend/test/browsers_bench.mjs)
// on the built brisel over a fresh simulated machine: a keystroke in the
// browser lock's filter over the whole catalogue (goal: within one frame,
// 16 ms) and CheckRules for 1,000 lines through the bridge (goal: under
// 50 ms), beside the parser's own share of it, in this process. Needs chromium and frontend/test's node modules (scripts/deps).
//   ./build/bench/browsers_bench [keystrokes] [checks]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/uiapi/blocking.h"

namespace {

// The same 1,000 lines the page sends: five kinds of rule, one a refusal.
std::vector<std::string> MixedLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; i++) {
    const std::string n = std::to_string(i);
    const std::string kinds[] = {"site" + n + ".example.com", "*://*.shop" + n + ".example.org/*",
                                 "/^(m|mobile)\\.news" + n + "\\./i", "||ads" + n + ".example.net^",
                                 "example" + n + ".com/path"};
    lines.push_back(kinds[i % 5]);
  }
  return lines;
}

// The median of n runs of the engine's check over the lines, in ms.
double InProcessMedian(int n) {
  const auto lines = MixedLines();
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    const auto t = std::chrono::steady_clock::now();
    auto found = brisel::uiapi::CheckRules(lines);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    if (found.size() != lines.size()) return -1;
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int checks = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::string program =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "cmd/brisel/brisel").string();
  const std::string script = std::string(BRISEL_SOURCE_DIR) + "/frontend/test/browsers_bench.mjs";
  char tmpl[] = "/tmp/brisel-browsers-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string cfg = "{\"program\":\"" + program + "\",\"root\":\"" + root + "\",\"keystrokes\":" +
                          std::to_string(keys) + ",\"checks\":" + std::to_string(checks) + "}";
  const std::string cmd = "node '" + script + "' '" + cfg + "'";
  const int rc = std::system(cmd.c_str());
  std::filesystem::remove_all(root);
  std::printf("| of which the engine's parser, in process (%d runs) | %.2f ms | | | |\n", checks, InProcessMedian(checks));
  return rc == 0 ? 0 : 1;
}
