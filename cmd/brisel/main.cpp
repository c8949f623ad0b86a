// The interface program. This build has only its usage text; the window,
// tray and notices come with the interface's own work.
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage of brisel:\n"
    "  -background\n"
    "    \tstart without showing the window\n"
    "  -blocked-launch\n"
    "    \texplain a blocked program (the rest of the command line is that program's)\n"
    "  -config string\n"
    "    \tpath of the settings file\n"
    "  -db string\n"
    "    \tpath of the statistics database\n"
    "  -usage-db string\n"
    "    \tpath of the usage database\n"
    "  -verbose\n"
    "    \tlog debug messages\n"
    "  -view string\n"
    "    \tscreen to open\n";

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
  std::fputs("brisel: the desktop interface is not part of this build yet\n", stderr);
  return 1;
}
