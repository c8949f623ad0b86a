#include "cmd/brisel-svc/commands/edit.h"

#include <algorithm>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/text.h"
#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/filter/user_rules.h"

namespace brisel::svc {
namespace {

std::string hhmm(Time t) {
  CivilTime c = t.LocalCivil();
  return fmt::format("{:02d}:{:02d}", c.hour, c.minute);
}

}  // namespace

std::string dayAndTime(Time t) { return fmt::format("{} {}", kShortDays[t.LocalCivil().weekday], hhmm(t)); }

std::pair<std::string, bool> focusWords(Time now, const config::Config& c) {
  const config::FocusSession& s = c.Focus.Session;
  auto phase = s.At(now);
  if (!phase) return {"no focus session", false};
  if (phase->Kind == "work") {
    return {fmt::format("working, block {} of {}, until {}", phase->Round, s.Rounds, hhmm(phase->To)), true};
  }
  return {fmt::format("on a break after block {} of {}, until {}", phase->Round, s.Rounds, hhmm(phase->To)), true};
}

std::string groupNames(const std::vector<std::string>& ids) {
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    auto g = std::find_if(lists::Groups().begin(), lists::Groups().end(), [&](const lists::Group& x) { return x.ID == id; });
    names.push_back(g == lists::Groups().end() ? id : ToLower(g->Name));
  }
  return names.empty() ? "nothing" : JoinStrings(names, ", ");
}

Result<lists::Group> findGroup(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::vector<std::string> ids;
  for (const lists::Group& g : lists::Groups()) {
    if (EqualFold(g.ID, t) || EqualFold(g.Name, t)) return g;
    ids.push_back(g.ID);
  }
  return Fail(Errorf("no category is called {}; they are {}", Quote(t), JoinStrings(ids, ", ")));
}

Status runFocusStart(const RunOpts& o) {
  auto preset = config::FocusPresetByID(ToLower(TrimSpace(o.focusStart)));
  if (!preset) {
    std::vector<std::string> ids;
    for (const config::FocusPreset& p : config::FocusPresets()) ids.push_back(p.ID);
    const std::string last = ids.back();
    ids.pop_back();
    return Fail(Errorf("unknown focus length {}; the lengths are {} and {}", Quote(TrimSpace(o.focusStart)),
                       JoinStrings(ids, ", "), last));
  }
  config::FocusSession started;
  Status st = editSettings(
      o,
      [&](config::Config* c) -> Status {
        auto next = config::StartFocus(*c, Time::Now(), *preset, o.focusBlocks);
        if (!next) return Fail(next.error());
        *c = std::move(*next);
        started = c->Focus.Session;
        return Ok();
      },
      "", "");
  if (!st) return st;
  std::vector<config::FocusPhase> plan = started.Plan();
  if (plan.empty()) return Ok();
  int64_t n = o.focusBlocks;
  writeOut(fmt::format("Focus session started: {}, {}-minute blocks with {}-minute breaks, {} block{}, until {}.\n"
                       "Held while you work: {}.\n",
                       preset->ID, started.Work.Nanoseconds() / Minute.Nanoseconds(),
                       started.Break.Nanoseconds() / Minute.Nanoseconds(), n, n == 1 ? "" : "s",
                       hhmm(plan.back().To), groupNames(started.Groups)));
  return Ok();
}

Status runFocusStop(const RunOpts& o) {
  return editSettings(
      o,
      [](config::Config* c) -> Status {
        *c = config::StopFocus(*c, Time::Now());
        return Ok();
      },
      "Focus session stopped.", "No focus session is running.");
}

Status runFocusStatus(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto [words, running] = focusWords(Time::Now(), loaded->Cfg);
  writeOut(words + "\n");
  if (!running) return Fail(FindingsError(9, words));
  return Ok();
}

Status runHardMomentStart(const RunOpts& o) {
  Duration d = o.startHardMoment;
  if (d != Hour && d != Hour * 4 && d != Hour * 24) {
    return Fail(Errorf("a hard moment lasts 1h, 4h or 24h, not {}", d.String()));
  }
  Time now = Time::Now();
  Time end;
  Status st = editSettings(
      o,
      [&](config::Config* c) -> Status {
        auto next = config::StartHardMoment(*c, now, d);
        if (!next) return Fail(next.error());
        *c = std::move(*next);
        end = c->Protection.HardMomentUntil;
        return Ok();
      },
      "", "");
  if (!st) return st;
  // When the stored end was later, editSettings printed the empty line of
  // an unchanged file and end is that later end.
  writeOut(fmt::format("Hard moment on until {}. Nothing ends it early — not the password, not the partner.\nAdult, "
                       "dating and gambling sites are blocked on top of everything else, allows and pauses do not "
                       "count,\nand every plan that is on blocks all day.\n",
                       dayAndTime(end)));
  return Ok();
}

Status runSiteRule(const RunOpts& o, const std::string& text, bool allow, bool add) {
  std::string rule(TrimSpace(text));
  if (auto parsed = filter::ParseRule(rule); !parsed) {
    return Fail(Errorf("{} is not a rule Brisel can use: {}", Quote(rule), parsed.error().Message()));
  }
  const char* kind = allow ? "allowed" : "blocked";
  auto edit = [&](config::Config* c) -> Status {
    config::NullableList<std::string>& list = allow ? c->Filtering.Allow : c->Filtering.Block;
    auto same = [&](const std::string& e) { return EqualFold(e, rule); };
    if (add) {
      if (std::none_of(list.begin(), list.end(), same)) {
        list.push_back(rule);
        list.MarkPresent();
      }
    } else {
      list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    }
    return Ok();
  };
  if (add) {
    return editSettings(o, edit, fmt::format("{} is now always {}.", rule, kind),
                        fmt::format("{} is already always {}.", rule, kind));
  }
  return editSettings(o, edit, fmt::format("{} is no longer always {}.", rule, kind),
                      fmt::format("{} was not in the always-{} list.", rule, kind));
}

Status runCategory(const RunOpts& o, const std::string& text, bool on) {
  auto g = findGroup(text);
  if (!g) return Fail(g.error());
  auto edit = [&](config::Config* c) -> Status {
    config::NullableList<std::string>& groups = c->Filtering.Groups;
    if (on) {
      if (std::find(groups.begin(), groups.end(), g->ID) == groups.end()) {
        groups.push_back(g->ID);
        groups.MarkPresent();
      }
    } else {
      groups.erase(std::remove(groups.begin(), groups.end(), g->ID), groups.end());
    }
    return Ok();
  };
  const char* state = on ? "on" : "off";
  return editSettings(o, edit, fmt::format("{} is {}.", g->Name, state), fmt::format("{} is already {}.", g->Name, state));
}

}  // namespace brisel::svc
