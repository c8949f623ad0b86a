#include "cmd/brisel-svc/flagrows.h"

#include "cmd/brisel-svc/commands/output.h"

namespace brisel::svc::flagrows {

Status printed(const std::function<Status(std::string*)>& run) {
  std::string out;
  Status st = run(&out);
  writeOut(out);
  return st;
}

std::vector<FlagDef> joined(std::initializer_list<std::vector<FlagDef> (*)()> parts) {
  std::vector<FlagDef> rows;
  for (auto part : parts) {
    for (FlagDef& f : part()) rows.push_back(std::move(f));
  }
  return rows;
}

}  // namespace brisel::svc::flagrows
