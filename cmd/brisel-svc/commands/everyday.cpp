#include "cmd/brisel-svc/commands/everyday.h"

#include "cmd/brisel-svc/commands/output.h"
#include "internal/base/text.h"
#include "internal/commands/commands.h"

namespace brisel::svc {

std::string everydayText() {
  std::string out =
      "Brisel's everyday commands. Run them from an administrator terminal in\nBrisel's folder, or from Task "
      "Scheduler with \"Run with highest privileges\".\n\n" +
      std::string(commands::kRule) + "\n";
  for (const commands::Group& g : commands::Everyday()) {
    out += "\n" + g.Title + "\n";
    TableWriter t(3);
    for (const commands::Command& c : g.Commands) t.Row(std::vector<std::string>{"  .\\brisel-svc.exe " + c.Line, c.Means});
    out += t.String();
  }
  return out + "\nEvery flag, including the ones for repairing a machine: .\\brisel-svc.exe -h\n";
}

Status runCommands() {
  writeOut(everydayText());
  return Ok();
}

}  // namespace brisel::svc
