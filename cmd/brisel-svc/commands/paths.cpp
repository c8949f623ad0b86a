#include "cmd/brisel-svc/commands/paths.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/config/enforced.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/pathblock/deny.h"
#include "internal/pathblock/machine.h"
#include "internal/platform/token.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

// Puts the saved rules into effect. Each rule acts on its own: the command
// fails for the path it was given only; another rule that cannot be put in
// place is named in a warning and left to its own command.
Status applyPathsNow(const RunOpts& o, const std::string& settings_path, const config::Config& c,
                     const std::string& own) {
  if (!applyHere(settings_path)) return Ok();
  auto m = pathManager(o);
  if (!m) return Fail(m.error());
  if (!c.Paths.Enabled) {
    int n = 0;
    return m->RestoreAll(&n);
  }
  std::vector<pathblock::Failure> failed;
  Status st = m->Apply(c.Paths.Rules, &failed);
  if (st) return Ok();
  if (failed.empty()) return st;  // nothing was brought in line
  for (const pathblock::Failure& f : failed) {
    if (pathrules::eq(f.Path, own)) return Fail(f.Err);
  }
  for (const pathblock::Failure& f : failed) {
    log::Warn("another folder or file block could not be brought in line", {{"path", f.Path}, {"err", f.Err}});
  }
  return Ok();
}

// Removes the rules naming path (in any letter case or written form), so a
// rule can never be doubled by writing its path differently.
bool removeRules(std::vector<pathrules::Rule>* rules, const std::string& path) {
  auto gone = std::remove_if(rules->begin(), rules->end(),
                             [&](const pathrules::Rule& r) { return pathrules::eq(r.Path, path); });
  const bool any = gone != rules->end();
  rules->erase(gone, rules->end());
  return any;
}

// The IN FORCE cell: a block or lift cut short is said as such, never as
// a deny taken off outside Brisel.
std::string inForce(const pathblock::State& s) {
  if (s.Missing) return "path is gone";
  if (s.UnderWay == pathblock::kUnderWayBlock) return "NOT YET (placing it was cut short; the next apply finishes it)";
  if (s.UnderWay == pathblock::kUnderWayLift) return "NO (lifting it was cut short; the next apply settles it)";
  return s.Denied ? "yes" : "NO (removed outside Brisel)";
}

}  // namespace

Result<pathblock::Manager> pathManager(const RunOpts& o) {
  auto path = pathSnapshotPath(o);
  if (!path) return Fail(path.error());
  return pathblock::Manager(*path);
}

Status runShowPaths(const RunOpts& o) {
  auto m = pathManager(o);
  if (!m) return Fail(m.error());
  auto states = m->Inspect();
  if (!states) return Fail(states.error());
  std::string out;
  if (states->empty()) {
    out += "No folders or files are blocked.\n";
  } else {
    TableWriter t;
    t.Row("PATH\tDENIED TO\tIN FORCE");
    for (const pathblock::State& s : *states) {
      t.Row(std::vector<std::string>{s.Path, s.Audience, inForce(s)});
    }
    out += t.String();
  }
  out += fmt::format("\nelevated: {}\n", platform::IsElevated());
  auto snap = m->LoadSnapshot();
  out += !snap && Is(snap.error(), pathblock::ErrNoSnapshot)
             ? fmt::format("snapshot: none at {}\n", m->SnapshotPath())
             : fmt::format("snapshot: {}\n", m->SnapshotPath());
  out += "\nNever blockable:\n";
  for (const std::string& d : pathblock::RefusedDirs()) out += fmt::format("  {}\n", d);
  out += "\nAn administrator can take ownership of any path and grant access again.\nThis is friction, not a wall.\n";
  writeOut(out);
  return Ok();
}

Status runBlockPath(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto audience = pathblock::ParseAudience(o.pathAudience);
  if (!audience) return Fail(audience.error());
  const std::string path = pathrules::Normalize(o.blockPath);
  if (Status st = pathblock::Check(path); !st) return st;
  // A link is refused here, before the rule is saved: a saved rule the
  // block then refuses would stay in the settings, never placed.
  if (Status st = pathblock::CheckAsItself(path, pathblock::CurrentMachine()); !st) return st;
  config::Config next = loaded->Cfg;
  pathrules::Rule rule{path, *audience, ""};
  auto& rules = next.Paths.Rules;
  auto first =
      std::find_if(rules.begin(), rules.end(), [&](const pathrules::Rule& r) { return pathrules::eq(r.Path, path); });
  if (first == rules.end()) {
    rules.push_back(rule);
  } else {
    const auto at = first - rules.begin();
    removeRules(&rules, path);
    rules.insert(rules.begin() + at, rule);
  }
  // Re-blocking for "users" what was blocked for "everyone" gives the
  // administrators their access back: saveChange asks the gate for that,
  // and only for that.
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  // A change that waits as the pending change changes nothing yet.
  if (!reportChange(a, fmt::format("Blocking {} for {}, in {}", path, *audience, loaded->Path))) return Ok();
  if (!next.Paths.Enabled) {
    writeOut("Note: folder and file blocking is switched off, so nothing will be enforced until you turn it on.\n");
  }
  return applyPathsNow(o, loaded->Path, next, path);
}

Status runUnblockPath(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const std::string path = pathrules::Normalize(o.unblockPath);
  config::Config next = loaded->Cfg;
  const bool removed = removeRules(&next.Paths.Rules, path);
  if (!removed) writeOut(fmt::format("{} was not in the block list.\n", path));
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  // A held change waits as the pending change: the deny entries stay as
  // the file has them until it lands.
  if (!reportChange(a, removed ? fmt::format("Unblocked {} in {}", path, loaded->Path) : "")) return Ok();
  return applyPathsNow(o, loaded->Path, next, path);
}

Status runRestorePaths(const RunOpts& o) {
  if (Status st = requireServicePassword(o); !st) return st;
  if (!platform::IsElevated()) return Fail(Error("restoring blocked paths requires administrator rights"));
  auto m = pathManager(o);
  if (!m) return Fail(m.error());
  int n = 0;
  if (Status st = m->RestoreAll(&n); !st) return Fail(Wrapf(st.error(), "restored {} path(s), then failed", n));
  writeOut(fmt::format("Restored {} path(s).\nThe settings file still lists them; edit it or use -unblock-path so a "
                       "running service does not put them back.\n",
                       n));
  return Ok();
}

}  // namespace brisel::svc
