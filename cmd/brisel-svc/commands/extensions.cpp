#include "cmd/brisel-svc/commands/extensions.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/parts/pagefilter.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/config/enforced.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/service_dispatcher.h"
#include "internal/platform/token.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

constexpr std::string_view kContestedNote =
    ".\nAnother program on this machine is managing the same policy keys. Which browsers\nhold and which do not is "
    "the quickest way to name it: such an agent only touches the\nbrowsers it was written for. Look for a second "
    "extension-management or parental-\ncontrol service and remove it, or tell it to leave these browsers alone — "
    "until then\nBrisel will keep rewriting this policy and it will keep being deleted.\n";

std::string stateText(const extguard::BrowserState& b) {
  std::string s = b.Enforced    ? "enforced"
                  : b.Contested ? "REMOVED BY SOMETHING ELSE"
                  : b.Removed   ? "removed"
                                : "not enforced";
  if (!b.Detail.empty()) s += " — " + b.Detail;
  return s;
}

std::string table(const std::vector<extguard::State>& states) {
  TableWriter t;
  t.Row("EXTENSION\tWANTED\tBROWSER\tSTORE ID\tSTATE");
  for (const extguard::State& s : states) {
    bool first = true;
    for (const extguard::BrowserState& b : s.Browsers) {
      t.Row(std::vector<std::string>{first ? s.Extension.Name : "", first ? (s.Wanted ? "yes" : "no") : "",
                                     b.Browser, b.StoreID, stateText(b)});
      first = false;
    }
  }
  return t.String();
}

std::string snapshotText(const std::string& path) {
  auto snap = extguard::LoadSnapshot(path);
  if (snap) return fmt::format("snapshot: {}\n{}\n", path, snap->Describe());
  if (Is(snap.error(), extguard::ErrNoSnapshot)) {
    return fmt::format("snapshot: none at {} — Brisel has not changed any extension policy\n", path);
  }
  return fmt::format("snapshot: UNREADABLE at {}: {}\n", path, snap.error().Message());
}

// After -enforce-extension or -release-extension saved the settings.
Status applyExtensionsNow(const RunOpts& o, const std::string& settings_path, const config::Config& c) {
  if (serviceWatches(settings_path)) {
    writeOut("The running service applies this within a couple of seconds.\n");
    return Ok();
  }
  if (!platform::IsElevated()) {
    writeOut("\nNot elevated, so no browser policy was written. The settings are saved; a running service will "
             "apply them, or re-run this from an administrator prompt.\n");
    return Ok();
  }
  auto m = extManager(o);
  if (!m) return Fail(m.error());
  if (c.Extensions.Enabled) return m->Apply(c.Extensions.Rules);
  int n = 0;
  return m->RestoreAll(&n);
}

}  // namespace

Status runShowExtensions(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto m = extManager(o);
  if (!m) return Fail(m.error());
  const config::Config& c = loaded->Cfg;
  const std::vector<extguard::State> states = m->Inspect(c.Extensions.Rules);
  std::string out = fmt::format("settings file: {}\nextension enforcement: {}\n\n", loaded->Path,
                                c.Extensions.Enabled ? "on" : "off");
  out += table(states);
  out += fmt::format("\nelevated: {}\n", platform::IsElevated());
  out += snapshotText(m->SnapshotPath());
  for (const extguard::State& s : states) {
    if (s.Contested == 0) continue;
    out += fmt::format("\n{} is being deleted from {} browser(s) as fast as Brisel writes it", s.Extension.Name,
                       s.Contested);
    if (!s.Holding.empty()) out += ", and holds in " + JoinStrings(s.Holding, ", ");
    out += kContestedNote;
  }
  for (const extguard::State& s : states) {
    if (!s.Wanted || s.Extension.Firefox.empty() || !s.InstallURL.empty()) continue;
    out += fmt::format("\n{} has no Firefox install URL, so Firefox can hold a copy already installed but cannot "
                       "install it.\nGive one with: brisel-svc -enforce-extension {} -extension-xpi https://…/{}.xpi\n",
                       s.Extension.Name, s.Extension.ID, s.Extension.ID);
  }
  out += "\nBrowsers read policy at launch, so an already-running browser picks this up\nonly after it is fully "
         "restarted.\n";
  writeOut(out);
  return Ok();
}

Status runEnforceExtension(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const std::string id = ToLower(TrimSpace(o.enforceExt));
  const std::string url(TrimSpace(o.extensionXPI));
  if (Status st = extrules::Check(id, url); !st) return st;
  auto ext = extrules::ByID(id);
  if (!ext) return Fail(ext.error());
  config::Config next = loaded->Cfg;
  auto& rules = next.Extensions.Rules;
  bool replaced = false;
  for (extrules::Rule& r : rules) {
    if (r.ID == id) r = extrules::Rule{id, url}, replaced = true;
  }
  if (!replaced) rules.push_back(extrules::Rule{id, url});
  // Enforcing never weakens, but replacing an enforced rule's install
  // address does (another package can stand behind it): the gate decides.
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  // A replacement that waits as the pending change changes nothing yet.
  if (!reportChange(a, fmt::format("Enforcing {} in {}", ext->Name, loaded->Path))) return Ok();
  std::string out;
  if (!next.Extensions.Enabled) {
    out += "Note: extension enforcement is switched off, so nothing will be applied until you turn it on.\n";
  }
  if (!ext->Firefox.empty() && url.empty() && ext->InstallURL.empty()) {
    out += "Firefox: no install URL, so the policy will hold a copy that is already\ninstalled but cannot install "
           "it. Add one with -extension-xpi.\n";
  }
  writeOut(out);
  return applyExtensionsNow(o, loaded->Path, next);
}

Status runReleaseExtension(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const std::string id = ToLower(TrimSpace(o.releaseExt));
  config::Config next = loaded->Cfg;
  auto& rules = next.Extensions.Rules;
  const size_t before = rules.size();
  std::erase_if(rules, [&](const extrules::Rule& r) { return r.ID == id; });
  const bool removed = rules.size() != before;
  if (!removed) writeOut(fmt::format("{} was not being enforced.\n", id));
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  // A held change waits as the pending change: the policy stays as the
  // file has it until it lands.
  if (!reportChange(a, removed ? fmt::format("Released {} in {}", id, loaded->Path) : "")) return Ok();
  return applyExtensionsNow(o, loaded->Path, next);
}

Status runRestoreExtensions(const RunOpts& o) {
  // Lifting every enforced extension takes protection away like releasing
  // each one would, so it asks the service's password as -restore-paths does.
  if (Status st = requireServicePassword(o); !st) return st;
  if (!platform::IsElevated()) return Fail(Error("removing browser extension policy requires administrator rights"));
  auto m = extManager(o);
  if (!m) return Fail(m.error());
  int removed = 0;
  if (Status st = m->RestoreAll(&removed); !st) {
    return Fail(Wrapf(st.error(), "removed {} policy entr(ies), then failed", removed));
  }
  if (auto own = removeOwnExtension(); !own) {
    writeOut(fmt::format("The page filter extension could not be removed: {}\n", own.error().Message()));
  } else {
    removed += *own;
  }
  writeOut(fmt::format("Removed {} extension policy entr(ies).\nThe settings file may still list them; use "
                       "-release-extension so a running service does not put them back.\n\nAn extension already "
                       "installed stays installed — it simply becomes removable again.\n",
                       removed));
  return Ok();
}

}  // namespace brisel::svc
