// The engine program brisel-svc: a foreground DNS filtering resolver, a
// set of commands, and (on Windows) the body of the Brisel service.
#include <string>
#include <vector>

#include "cmd/brisel-svc/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return brisel::svc::Main(args);
}
