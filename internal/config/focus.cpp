#include "internal/config/focus.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/schedules.h"
#include "internal/config/json_read.h"
#include "internal/config/windows.h"
#include "internal/lists/lists.h"

namespace brisel::config {
namespace {

constexpr Duration kMinWork = Minute;
constexpr Duration kMaxWork = Hour * 3;
constexpr Duration kMinBreak = Minute;
constexpr Duration kMaxBreak = Hour;
constexpr int64_t kMaxRounds = 8;
constexpr Duration kMaxLength = Hour * 12;

bool Within(Duration d, Duration lo, Duration hi) { return d >= lo && d <= hi; }

Status CheckGroups(const std::vector<std::string>& groups, std::string_view key) {
  for (const std::string& g : groups) {
    auto found = lists::GroupByID(g);
    if (!found) return Fail(Wrapf(found.error(), "{}", key));
  }
  return Ok();
}

}  // namespace

const std::vector<FocusPreset>& FocusPresets() {
  static const std::vector<FocusPreset> presets{
      {"classic", Minute * 25, Minute * 5, Minute * 15},
      {"long", Minute * 50, Minute * 10, Minute * 20},
      {"deep", Minute * 90, Minute * 20, Minute * 30},
  };
  return presets;
}

Result<FocusPreset> FocusPresetByID(std::string_view id) {
  for (const FocusPreset& p : FocusPresets()) {
    if (p.ID == id) return p;
  }
  return Fail(Errorf("unknown focus length {}", Quote(id)));
}

const std::vector<std::string>& DefaultFocusGroups() {
  static const std::vector<std::string> groups{"social", "video", "games", "shopping"};
  return groups;
}

// --- session -------------------------------------------------------------

Status FocusSession::check() const {
  if (Started.IsZero()) return Fail(Error("a focus session needs a start"));
  if (!Within(Work, kMinWork, kMaxWork)) {
    return Fail(Errorf("a work block lasts between {} and {}, not {}", kMinWork, kMaxWork, Work));
  }
  if (!Within(Break, kMinBreak, kMaxBreak) || !Within(LongBreak, kMinBreak, kMaxBreak)) {
    return Fail(Errorf("a break lasts between {} and {}", kMinBreak, kMaxBreak));
  }
  if (Rounds < 1 || Rounds > kMaxRounds) {
    return Fail(Errorf("a focus session has between 1 and {} work blocks, not {}", kMaxRounds,
                       Rounds));
  }
  if (Groups.empty()) return Fail(Error("a focus session needs something to block"));
  if (Duration len = length(); len > kMaxLength) {
    return Fail(Errorf("a focus session lasts at most {}, not {}", kMaxLength, len));
  }
  return Ok();
}

Duration FocusSession::length() const {
  Duration total;
  for (int64_t i = 1; i <= Rounds; ++i) {
    total += Work;
    if (i == Rounds) break;
    total += (i % 4 == 0) ? LongBreak : Break;
  }
  return total;
}

Time FocusSession::touched() const { return Ended.After(Started) ? Ended : Started; }

std::vector<FocusPhase> FocusSession::Plan() const {
  std::vector<FocusPhase> phases;
  if (!check()) return phases;
  Time at = Started;
  for (int64_t i = 1; i <= Rounds; ++i) {
    phases.push_back({"work", i, at, at + Work});
    at = at + Work;
    if (i == Rounds) break;
    bool long_break = i % 4 == 0;
    Duration d = long_break ? LongBreak : Break;
    phases.push_back({long_break ? "long_break" : "break", i, at, at + d});
    at = at + d;
  }
  if (Ended.IsZero()) return phases;
  std::vector<FocusPhase> cut;
  for (FocusPhase& p : phases) {
    if (!p.From.Before(Ended)) break;
    if (p.To.After(Ended)) p.To = Ended;
    cut.push_back(std::move(p));
  }
  return cut;
}

std::optional<FocusPhase> FocusSession::At(Time t) const {
  for (FocusPhase& p : Plan()) {
    if (!p.From.After(t) && p.To.After(t)) return std::move(p);
  }
  return std::nullopt;
}

std::vector<schedule::Span> FocusSession::WorkSpans() const {
  std::vector<schedule::Span> spans;
  for (const FocusPhase& p : Plan()) {
    if (p.Kind == "work") spans.push_back({p.From, p.To});
  }
  return spans;
}

bool IsZero(const FocusSession& s) { return s == FocusSession{}; }
bool IsZero(const Focus& f) { return f.Groups.empty() && IsZero(f.Session); }

// --- section ---------------------------------------------------------------

std::vector<std::string> Focus::FocusGroups() const {
  return Groups.empty() ? DefaultFocusGroups() : Groups;
}

Status Focus::Validate() const {
  if (auto st = CheckGroups(Groups, "focus.groups"); !st) return st;
  if (Session.Started.IsZero()) return Ok();
  if (auto st = Session.check(); !st) return Fail(Wrapf(st.error(), "focus.session"));
  return CheckGroups(Session.Groups, "focus.session.groups");
}

// --- operations on the settings --------------------------------------------

Result<Config> StartFocus(const Config& c, Time now, const FocusPreset& preset,
                          int64_t rounds) {
  FocusSession s;
  s.Started = now;
  s.Work = preset.Work;
  s.Break = preset.Break;
  s.LongBreak = preset.LongBreak;
  s.Rounds = rounds;
  s.Groups = c.Focus.FocusGroups();
  if (auto st = s.check(); !st) return Fail(st.error());
  Config next = c;
  next.Focus.Session = std::move(s);
  return next;
}

Config StopFocus(const Config& c, Time now) {
  Config next = c;
  if (c.Focus.Session.At(now)) next.Focus.Session.Ended = now;
  return next;
}

Config focusView(const Config& c, Time now) {
  const FocusSession& s = c.Focus.Session;
  if (!s.At(now)) return c;
  std::vector<schedule::Span> spans = s.WorkSpans();
  std::vector<ScheduleEntry> entries(c.Schedules.begin(), c.Schedules.end());
  std::vector<std::string> always = alwaysGroups(c);
  for (const std::string& g : s.Groups) {
    auto same = [&](const ScheduleEntry& e) { return e.Group == g; };
    if (auto it = std::find_if(entries.begin(), entries.end(), same); it != entries.end()) {
      it->Spans.insert(it->Spans.end(), spans.begin(), spans.end());
    } else if (std::find(always.begin(), always.end(), g) == always.end()) {
      entries.push_back({g, std::string(schedule::kBlockDuring), {}, spans});
    }
  }
  Config view = c;
  view.Schedules = std::move(entries);
  return view;
}

Config KeepFocus(const Config& stored, const Config& edited) {
  Config out = edited;
  if (stored.Focus.Session.touched().After(edited.Focus.Session.touched())) {
    out.Focus.Session = stored.Focus.Session;
  }
  return out;
}

// --- JSON ------------------------------------------------------------------

Json ToJSON(const FocusSession& s) {
  Json j = Json::object();
  j["started"] = TimeToJSON(s.Started);
  j["work"] = DurationToJSON(s.Work);
  j["break"] = DurationToJSON(s.Break);
  j["long_break"] = DurationToJSON(s.LongBreak);
  j["rounds"] = s.Rounds;
  j["groups"] = jsonread::Strings(s.Groups);
  if (!s.Ended.IsZero()) j["ended"] = TimeToJSON(s.Ended);
  return j;
}

Status FromJSON(const Json& j, std::string_view path, FocusSession* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "started", &out->Started); !st) return st;
  if (auto st = jsonread::Read(j, path, "work", &out->Work); !st) return st;
  if (auto st = jsonread::Read(j, path, "break", &out->Break); !st) return st;
  if (auto st = jsonread::Read(j, path, "long_break", &out->LongBreak); !st) return st;
  if (auto st = jsonread::Read(j, path, "rounds", &out->Rounds); !st) return st;
  if (auto st = jsonread::Read(j, path, "groups", &out->Groups); !st) return st;
  return jsonread::Read(j, path, "ended", &out->Ended);
}

Json ToJSON(const Focus& f) {
  Json j = Json::object();
  if (!f.Groups.empty()) j["groups"] = jsonread::Strings(f.Groups);
  if (!IsZero(f.Session)) j["session"] = ToJSON(f.Session);
  return j;
}

Status FromJSON(const Json& j, std::string_view path, Focus* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "groups", &out->Groups); !st) return st;
  return jsonread::ReadSection(j, path, "session", &out->Session,
                               [](const Json& o, std::string_view p, FocusSession* s) {
                                 return FromJSON(o, p, s);
                               });
}

}  // namespace brisel::config
