#include "cmd/brisel-svc/commands/pause.h"

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/configfile/store.h"

namespace brisel::svc {

Status runPause(Duration d, bool resume, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config c = loaded->Cfg;
  Time now = Time::Now();
  if (resume) {
    c.Filtering.PauseUntil = Time();
  } else {
    if (d <= Duration(0)) return Fail(Errorf("-pause needs a positive duration, for example -pause 15m"));
    c.Filtering.PauseUntil = now + d;
  }
  if (Status st = askKeyFirst(loaded->Cfg, c, o); !st) return st;
  // Through the settings transaction, which judges the pause against the
  // day's pause limits (a repeat of the pause already waiting is not a
  // second one): under the delay the pause waits as the pending change,
  // counted against the day's pauses there.
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, c);
  if (!a.Result) return a.Result;
  if (resume) {
    (void)reportChange(a, "Filtering resumed.");
    return Ok();
  }
  const CivilTime end = c.Filtering.PauseUntil.LocalCivil();
  if (!reportChange(a, fmt::format("Filtering paused until {:02d}:{:02d}:{:02d}{}.", end.hour, end.minute, end.second,
                                   laterDay(c.Filtering.PauseUntil, now)))) {
    writeOut("That is deliberate: a pause that took effect at once would be the obvious\nway around a delay you set "
             "to stop yourself.\n");
  }
  return Ok();
}

}  // namespace brisel::svc
