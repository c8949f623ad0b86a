// The interface program: explains a blocked launch, or runs the desktop
// side (log, API, the bound record, the window shell on 127.0.0.1, the
// single instance) until it is asked to quit.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/brisel/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brisel::ui::Run(args);
}
