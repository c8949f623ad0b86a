#include "cmd/brisel-svc/commands/sites.h"

#include <fmt/format.h>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/config/enforced.h"
#include "internal/base/text.h"
#include "internal/decision/decision.h"
#include "internal/lists/lists.h"
#include "internal/lookalike/lookalike.h"

namespace brisel::svc {

void printGroups(std::string* out) {
  std::vector<size_t> counts;
  TableWriter t;
  t.Row("GROUP\tNAME\tDEFAULT\tLISTS\tDESCRIPTION");
  for (const lists::Group& g : lists::Groups()) {
    int n = 0;
    for (const lists::Source& s : lists::DNSLists()) n += s.GroupID == g.ID ? 1 : 0;
    t.Row(std::vector<std::string>{g.ID, g.Name, g.DefaultOn ? "ON" : "off", std::to_string(n), g.Desc});
  }
  *out += t.String();
  printAttributions(out);
}

void printAttributions(std::string* out) {
  std::vector<std::string> lines = lists::Attributions();
  if (lines.empty()) return;
  *out += "\nLists used under licences that ask to be credited:\n";
  for (const std::string& l : lines) *out += "  " + l + "\n";
}

Status runCheck(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config enforced = config::Enforced(loaded->Cfg, Time::Now());
  auto f = buildRules(ctx, enforced, o);
  if (!f) return Fail(f.error());
  TableWriter t;
  t.Row("DOMAIN\tVERDICT\tLIST\tRULE");
  std::shared_ptr<const lookalike::Matcher> matcher = loaded->Cfg.FakeSite.Lookalikes();
  for (const std::string& item : splitList(o.check)) {
    filter::Verdict v = (*f)->Check(item);
    if (v.Action == decision::ActionNone && matcher) {
      if (auto m = matcher->Imitates(item)) {
        v.Action = decision::ActionBlock;
        v.ListID = decision::kLookalikeList;
        v.ListName = std::string(decision::kLookalikeListName);
        v.Rule = m->How + " " + m->Home;
      }
    }
    t.Row(std::vector<std::string>{item, std::string(v.Action), v.ListName.empty() ? "-" : v.ListName, v.Rule.empty() ? "-" : v.Rule});
  }
  std::string out = t.String();
  if (auto up = upstreamFromConfig(loaded->Cfg); up && up->Provider.Filtered()) {
    out += fmt::format("\n{}, the upstream resolver, also blocks {} on its own, which this does not check; "
                       "-query asks the running resolver.\n",
                       up->Provider.Name, up->Provider.Blocks.Summary());
  }
  writeOut(out);
  (*f)->Close();
  return Ok();
}

}  // namespace brisel::svc
