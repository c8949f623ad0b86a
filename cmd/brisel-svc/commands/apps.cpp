#include "cmd/brisel-svc/commands/apps.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/appset/appset.h"
#include "internal/config/enforced.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/token.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

std::string showTable(const appblock::Inspection& found) {
  struct Row {
    std::string exe, network = "-", launch = "-", by = "-";
  };
  std::vector<Row> rows;
  auto rowOf = [&](const std::string& exe) -> Row& {
    for (Row& r : rows) {
      if (r.exe == exe) return r;
    }
    return rows.emplace_back(Row{exe});
  };
  for (const std::string& exe : found.Network) {
    Row& r = rowOf(exe);
    r.network = "blocked";
    r.by = "Brisel";
  }
  for (const appblock::LaunchBlock& b : found.Launch) {
    Row& r = rowOf(b.Exe);
    r.launch = "blocked";
    r.by = b.Ours ? "Brisel" : "something else";
  }
  TableWriter t;
  t.Row("EXECUTABLE\tNETWORK\tLAUNCH\tSET BY");
  for (const Row& r : rows) t.Row(fmt::format("{}\t{}\t{}\t{}", r.exe, r.network, r.launch, r.by));
  std::string out = t.String();
  if (rows.empty()) out += "Nothing is blocked.\n";
  return out;
}

// year-month-day hour:minute:second in the local zone.
std::string appliedText(Time t) {
  std::string s = t.RFC3339Seconds().substr(0, 19);
  if (s.size() > 10) s[10] = ' ';
  return s;
}

}  // namespace

Status applyAppsNow(const Context& ctx, const std::string& settings_path, const RunOpts& o,
                    const config::Config& next) {
  if (!applyHere(settings_path)) return Ok();
  return applyWanted(ctx, o, wantedNow(settings_path, next, Time::Now()), nullptr);
}

Result<apprules::Rule> parseAppSpec(std::string_view spec, std::string_view methods) {
  std::string_view text = spec;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = TrimSpace(text);
  if (text.empty()) return Fail(Error("no application given"));
  apprules::Rule r;
  r.Exe = apprules::NormalizeExe(text);
  if (text.find_first_of("\\/") != std::string_view::npos) r.Path = std::string(text);
  for (const std::string& piece : splitList(methods)) {
    auto m = apprules::ParseMethod(piece);
    if (!m) return Fail(m.error());
    if (std::ranges::find(r.Methods, *m) == r.Methods.end()) r.Methods.push_back(*m);
  }
  if (r.Methods.empty()) r.Methods = {std::string(apprules::kLaunch)};
  return r;
}

std::string methodList(const apprules::Rule& r) {
  std::vector<std::string> words;
  if (r.Has(apprules::kNetwork)) words.emplace_back("no network");
  if (r.Has(apprules::kLaunch)) words.emplace_back("cannot launch");
  return JoinStrings(words, ", ");
}

Status runShowApps(const Context& ctx, const RunOpts& o, std::string* out) {
  auto m = appManager(o);
  if (!m) return Fail(m.error());
  auto found = m->Inspect(ctx);
  if (!found) return Fail(found.error());
  *out += showTable(*found);
  *out += fmt::format("\nelevated: {}\n", platform::IsElevated());
  auto snap = m->LoadSnapshot();
  if (!snap && Is(snap.error(), appblock::ErrNoSnapshot)) {
    *out += fmt::format("snapshot: none at {}\n", m->SnapshotPath());
  } else if (!snap) {
    *out += fmt::format("snapshot: UNREADABLE at {}: {}\n", m->SnapshotPath(), snap.error().Message());
  } else {
    *out += fmt::format("snapshot: {} ({} network, {} launch, applied {})\n", m->SnapshotPath(), snap->Network.size(),
                        snap->Launch.size(), appliedText(snap->AppliedAt));
  }
  if (m->Notifier().empty()) {
    *out += "blocked launches fail without an explanation (brisel.exe was not found beside this binary)\n";
  } else {
    *out += fmt::format("blocked launches show: {}\n", m->Notifier());
  }
  return Ok();
}

Status runBlockApp(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto rule = parseAppSpec(o.blockApp, o.appMethods);
  if (!rule) return Fail(rule.error());
  const config::Config& old = loaded->Cfg;
  if (Status st = apprules::Check(*rule, old.Apps.ConfirmRecoveryTools || o.confirmRecovery); !st) return st;
  config::Config next = old;
  std::vector<apprules::Rule>& rules = next.Apps.Rules;
  bool replaced = false;
  for (apprules::Rule& r : rules) {
    if (apprules::NormalizeExe(r.Exe) != rule->Exe) continue;
    r = *rule;
    replaced = true;
  }
  if (!replaced) rules.push_back(*rule);
  if (o.confirmRecovery) next.Apps.ConfirmRecoveryTools = true;
  // A replacement can drop a method or a path the old rule had: that takes
  // protection away and passes the gate like any other weakening.
  const config::EditAnswer a = editChange(loaded->Path, o, old, next);
  if (!a.Result) return a.Result;
  // A replacement that waits as the pending change changes nothing yet.
  if (!reportChange(a, fmt::format("Blocking {} ({}) in {}", rule->Name(), methodList(*rule), loaded->Path))) {
    return Ok();
  }
  if (!next.Apps.Enabled) {
    writeOut("Note: application blocking is switched off, so nothing will be enforced until you turn it on.\n");
  }
  return applyAppsNow(ctx, loaded->Path, o, next);
}

Status runUnblockApp(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const std::string exe = apprules::NormalizeExe(o.unblockApp);
  config::Config next = loaded->Cfg;
  size_t before = next.Apps.Rules.size();
  std::erase_if(next.Apps.Rules, [&](const apprules::Rule& r) { return apprules::NormalizeExe(r.Exe) == exe; });
  const bool dropped = next.Apps.Rules.size() != before;
  if (!dropped) writeOut(fmt::format("{} was not in the block list.\n", exe));
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  // A held change waits as the pending change: the blocks stay as the file
  // has them until it lands.
  if (!reportChange(a, dropped ? fmt::format("Unblocked {} in {}", exe, loaded->Path) : "")) return Ok();
  return applyAppsNow(ctx, loaded->Path, o, next);
}

Status runRestoreApps(const Context& ctx, const RunOpts& o) {
  if (Status st = requireServicePassword(o); !st) return st;
  if (!platform::IsElevated()) return Fail(Error("removing application blocks requires administrator rights"));
  auto m = appManager(o);
  if (!m) return Fail(m.error());
  int removed = 0;
  if (Status st = m->RestoreAll(ctx, &removed); !st) {
    return Fail(Wrapf(st.error(), "removed {} block(s), then failed", removed));
  }
  writeOut(fmt::format("Removed {} application block(s).\n", removed));
  writeOut("The settings file still lists them; edit it or use -unblock-app so a running service does not put them "
           "back.\n");
  return Ok();
}

}  // namespace brisel::svc
