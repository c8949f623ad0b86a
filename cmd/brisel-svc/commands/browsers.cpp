// The browser lock from a terminal. The blocked set is browserlock's
// Blocked over the allow list; launch blocks are appblock's, marked as
// Brisel's, so -unlock-browsers never touches another program's entry.
#include "cmd/brisel-svc/commands/browsers.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/appblock/blocks.h"
#include "internal/base/text.h"
#include "internal/browserlock/sweeper.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

struct Line {
  std::string exe, verdict, why;
};

// How the lock treats one running executable; nullopt for no browser.
std::optional<Line> verdictOf(const std::string& path, const config::Config& c) {
  const std::string exe = browsertable::ExeOf(path);
  if (browsertable::Allowed(c.Lock.Allow, exe)) return Line{exe, "allowed", "an exception you added"};
  auto [m, stop] = browserlock::Identify(path);
  if (stop) return Line{exe, "would be closed", m.Why};
  if (m.Named && !m.Name.empty()) return Line{exe, "left alone", m.Name + ", which Brisel filters"};
  if (!m.Name.empty()) return Line{exe, "left alone", m.Why};
  return std::nullopt;
}

}  // namespace

Status printLaunchState(const std::vector<std::string>& blocked, std::string* out) {
  auto blocks = appblock::ListLaunchBlocks();
  if (!blocks) return Fail(Wrapf(blocks.error(), "reading the launch blocks"));
  std::set<std::string> ours;
  for (const appblock::LaunchBlock& b : *blocks) {
    if (b.Ours) ours.insert(b.Exe);
  }
  TableWriter t;
  t.Row("BROWSER\tEXECUTABLE\tLAUNCH BLOCK");
  for (const std::string& exe : blocked) {
    auto row = browsertable::Named(exe);
    t.Row(fmt::format("{}\t{}\t{}", row ? row->Name : exe, exe, ours.contains(exe) ? "in place" : "not applied"));
  }
  *out += t.String() + "\n";
  return Ok();
}

std::string runningBrowsersTable(const std::vector<browserlock::Process>& procs, const config::Config& c) {
  std::set<std::string> seen;
  std::vector<Line> lines;
  for (const browserlock::Process& p : procs) {
    if (!seen.insert(p.Image).second) continue;
    if (auto l = verdictOf(p.Image, c)) lines.push_back(std::move(*l));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.exe < b.exe; });
  TableWriter t;
  t.Row("RUNNING\tVERDICT\tRECOGNISED AS");
  for (const Line& l : lines) t.Row(std::vector<std::string>{l.exe, l.verdict, l.why});
  std::string out = t.String();
  if (lines.empty()) out += "No browsers are running.\n";
  if (!c.Lock.Enabled) out += "\nThe lock is off, so nothing above is being stopped.\n";
  return out;
}

Status runShowBrowsers(const RunOpts& o, std::string* out) {
  auto loaded = loadSettings({}, o);
  if (!loaded) return Fail(loaded.error());
  const config::Config& c = loaded->Cfg;
  const std::vector<std::string> blocked = browsertable::Blocked(c.Lock.Allow);
  *out += fmt::format("browser lock: {}\n", c.Lock.Enabled ? "on" : "off");
  if (!c.Lock.Allow.empty()) *out += fmt::format("allowed by exception: {}\n", listText(c.Lock.Allow));
  *out += fmt::format("blocked from launching: {} executables\n", blocked.size());
  *out += fmt::format("sweep for anything else: every {}\n\n", c.Lock.Every().String());
  if (Status st = printLaunchState(blocked, out); !st) return st;
  auto procs = browserlock::Running();
  if (!procs) return Fail(procs.error());
  *out += runningBrowsersTable(*procs, c);
  return Ok();
}

Status runLockBrowsers(const RunOpts& o) {
  if (!platform::IsElevated()) return Fail(Error("writing launch blocks requires administrator rights"));
  auto loaded = loadSettings({}, o);
  if (!loaded) return Fail(loaded.error());
  const config::Config& c = loaded->Cfg;
  const std::vector<std::string> blocked = browsertable::Blocked(c.Lock.Allow);
  const std::string command = launchNotifier();
  if (command.empty()) {
    writeOut("Note: brisel.exe was not found beside this binary, so a blocked launch will fail without explaining "
             "itself.\n");
  }
  auto m = appManager(o);
  if (!m) return Fail(m.error());
  if (Status st = m->BlockLaunches(blocked); !st) return st;
  std::string out = fmt::format("Blocked {} browsers Brisel cannot filter.\n", blocked.size());
  if (!c.Lock.Allow.empty()) out += fmt::format("Allowed by exception: {}\n", listText(c.Lock.Allow));
  if (!c.Lock.Enabled) {
    out += "\nNote: browser_lock.enabled is off in the settings, so a running engine will remove these at its next "
           "settings change or restart. Turn it on under Browsers to keep them.\n";
  }
  out += "\nRun -unlock-browsers to remove them, or -restore-apps to remove every launch block Brisel has applied.\n";
  writeOut(out);
  return Ok();
}

Status runUnlockBrowsers(const RunOpts& o) {
  // Taking the lock's launch blocks off loosens protection as much as
  // -restore-apps does, so it passes the same gate.
  if (Status st = requireServicePassword(o); !st) return st;
  if (!platform::IsElevated()) return Fail(Error("removing launch blocks requires administrator rights"));
  auto loaded = loadSettings({}, o);
  if (!loaded) return Fail(loaded.error());
  auto m = appManager(o);
  if (!m) return Fail(m.error());
  // A browser the person blocked themselves (or a plan, a limit) keeps its
  // block: only the lock's own are taken off.
  const std::set<std::string> kept = launchBlocksBesidesTheLock(loaded->Path, loaded->Cfg, Time::Now());
  std::vector<std::string> lock_only;
  for (const std::string& exe : browsertable::Blocked({})) {
    if (!kept.contains(exe)) lock_only.push_back(exe);
  }
  int removed = 0;
  if (Status st = m->UnblockLaunches(lock_only, &removed); !st) return st;
  std::string out = fmt::format("Removed {} browser launch blocks.\n", removed);
  if (loaded->Cfg.Lock.Enabled) {
    out += "\nNote: browser_lock.enabled is still on in the settings, so a running engine will put these back at its "
           "next settings change or restart. Turn it off under Browsers to keep them off.\n";
  }
  writeOut(out);
  return Ok();
}

}  // namespace brisel::svc
