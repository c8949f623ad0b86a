// The engine program. Until the engine's entry point lands, it prints its
// usage for -h and refuses everything else plainly.
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage of brisel-svc:\n"
    "  brisel-svc [flags]\n"
    "With no command flag the engine runs in the foreground until interrupted.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-help") == 0 ||
        std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::fputs(kUsage, stderr);
  std::fputs("brisel-svc: the engine is not part of this build yet\n", stderr);
  return 1;
}
