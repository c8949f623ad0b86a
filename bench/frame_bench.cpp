// links:
// The window's frame in Debian's chromium (frontend/test/frame_bench.mjs):
// from starting the built brisel on a fresh simulated machine to the page
// drawn with the engine pill filled, and one redraw and one poll cycle of
// the dashboard. Goals: under 200 ms to the filled frame; a redraw within
// one frame (16 ms). Needs chromium and frontend/test's node modules
// (scripts/deps).
//   ./build/bench/frame_bench [starts] [redraws]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 7;
  const int redraws = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string program =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "cmd/brisel/brisel").string();
  const std::string script = std::string(BRISEL_SOURCE_DIR) + "/frontend/test/frame_bench.mjs";
  char tmpl[] = "/tmp/brisel-frame-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string cfg = "{\"program\":\"" + program + "\",\"root\":\"" + root + "\",\"starts\":" +
                          std::to_string(starts) + ",\"redraws\":" + std::to_string(redraws) + "}";
  const std::string cmd = "node '" + script + "' '" + cfg + "'";
  const int rc = std::system(cmd.c_str());
  std::filesystem::remove_all(root);
  return rc == 0 ? 0 : 1;
}
