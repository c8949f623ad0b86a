#include "internal/commands/commands.h"

namespace brisel::commands {

const std::vector<Group>& Everyday() {
  static const std::vector<Group> groups = {
      {"Status",
       {{"-status", "one summary of everything in force"}, {"-status -json", "the same, for a script"}}},
      {"Plans",
       {{"-plans", "every plan, and whether it is blocking now"},
        {"-plan-on Work", "switch a plan on, by name or id"},
        {"-plan-off Work", "switch it off; asks for the password or partner's code"},
        {"-plan-status Work", "exit 0 if it is blocking now, 9 if not"}}},
      {"Focus timer",
       {{"-focus-start classic", "start a session: classic, long or deep"},
        {"-focus-start long -focus-blocks 3", "with a number of work blocks"},
        {"-focus-stop", "stop the session"},
        {"-focus-status", "exit 0 while a session runs, 9 if none"}}},
      {"Hard moment", {{"-start-hard-moment 4h", "1h, 4h or 24h; nothing ends it early"}}},
      {"Pause",
       {{"-pause 15m", "pause filtering; asks for the password or partner's code"}, {"-resume", "end a pause"}}},
      {"Websites",
       {{"-block-site reddit.com", "always block a website"},
        {"-unblock-site reddit.com", "take it off; asks for the password or partner's code"},
        {"-allow-site wikipedia.org", "always allow a website; asks too"},
        {"-unallow-site wikipedia.org", "take an allow off"}}},
      {"Categories",
       {{"-category-on gambling", "switch a category on, by id or name"},
        {"-category-off \"Social media\"", "switch one off; asks for the password or partner's code"},
        {"-list-groups", "every category and its id"}}},
      {"Apps",
       {{"-show-apps", "which applications are blocked"},
        {"-block-app steam.exe", "stop a program opening"},
        {"-unblock-app steam.exe", "let it open again; asks for the password or partner's code"}}},
  };
  return groups;
}

}  // namespace brisel::commands
