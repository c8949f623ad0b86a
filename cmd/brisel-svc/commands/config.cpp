#include "cmd/brisel-svc/commands/config.h"

#include <cstdio>

#include <fmt/format.h>

#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/guard/acl.h"

namespace brisel::svc {

Status runShowConfig(const std::set<std::string>& ex, const RunOpts& o) {
  auto path = settingsPath(o);
  if (!path) return Fail(path.error());
  config::Config c;
  Status st = config::Load(*path, &c);
  if (!st && Is(st.error(), config::ErrNoSettingsFile)) {
    fmt::print("settings file: {} (does not exist yet; defaults apply)\n", *path);
  } else if (!st) {
    fmt::print("settings file: {}\n  INVALID: {}\n  The engine would refuse to start rather than silently "
               "use defaults.\n", *path, st.error().Message());
    return st;
  } else {
    fmt::print("settings file: {}\n", *path);
  }
  c = applyFlagOverrides(ex, std::move(c), o);
  std::vector<std::string> given = givenSettingsFlags(ex);
  if (!given.empty()) fmt::print("overridden by flags on this command line: {}\n", JoinStrings(given, ", "));
  auto json = marshalIndent(c);
  if (!json) return Fail(json.error());
  fmt::print("\n{}\n", *json);
  if (Status v = c.Validate(); !v) fmt::print("WARNING: these settings are invalid: {}\n", v.error().Message());
  std::fflush(stdout);
  return Ok();
}

Status runSaveConfig(const std::set<std::string>& ex, const RunOpts& o) {
  auto loaded = loadSettings(ex, o);
  if (!loaded) return Fail(loaded.error());
  config::Config old;
  if (Status st = config::Load(loaded->Path, &old); !st && !Is(st.error(), config::ErrNoSettingsFile)) {
    return st;
  }
  if (Status st = askKeyFirst(old, loaded->Cfg, o); !st) return st;
  // Through the settings transaction: a change that weakens protection
  // waits as the pending change, the file untouched.
  const config::EditAnswer a = editChange(loaded->Path, o, old, loaded->Cfg);
  if (!a.Result) return a.Result;
  if (!reportChange(a, fmt::format("Saved settings to {}", loaded->Path))) {
    printWeakens(a);
    return Ok();
  }
  if (auto report = guard::Inspect(loaded->Path); report && report->UsersCanWrite) {
    fmt::print("\nNote: any user can edit this file, so protection settings are not themselves protected.\n"
               "Run elevated: brisel-svc -protect-settings\n");
  }
  fmt::print("\nA running engine picks this up within a couple of seconds.\n");
  std::fflush(stdout);
  return Ok();
}


}  // namespace brisel::svc
