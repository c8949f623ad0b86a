// Focus sessions: timed work blocks separated by breaks, with a long break
// after every fourth block. During each work block the session's groups are
// blocked. The session lives in the settings ("focus.session"); nothing
// rewrites it as it runs: readers work out the phase in force from the stored
// start and lengths, and the focus view turns the work blocks into schedule
// spans of the settings in force.
// Thread safety: pure functions of the values passed in; lists are fresh copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/schedule/schedule.h"

namespace brisel::config {

struct Config;

// One row of the built-in table of session lengths (never stored).
struct FocusPreset {
  std::string ID;
  Duration Work;       // one work block
  Duration Break;      // a short break
  Duration LongBreak;  // the break after every fourth work block

  friend bool operator==(const FocusPreset&, const FocusPreset&) = default;
};

// The table, in order: "classic" 25/5/15 min, "long" 50/10/20, "deep" 90/20/30.
const std::vector<FocusPreset>& FocusPresets();
// Exact, case-sensitive lookup. Error: "unknown focus length {:?}".
[[nodiscard]] Result<FocusPreset> FocusPresetByID(std::string_view id);

// The groups a session blocks when "focus.groups" is empty.
const std::vector<std::string>& DefaultFocusGroups();

// One phase of a session's plan (never stored).
struct FocusPhase {
  std::string Kind;  // "work", "break" or "long_break"
  int64_t Round = 0; // 1-based work block; a break carries the block it follows
  Time From;
  Time To;           // exclusive

  friend bool operator==(const FocusPhase&, const FocusPhase&) = default;
};

// "focus.session": the running or last session.
struct FocusSession {
  Time Started;                     // "started", always; zero: no session
  Duration Work;                    // "work", always
  Duration Break;                   // "break", always
  Duration LongBreak;               // "long_break", always
  int64_t Rounds = 0;               // "rounds", always; 1..8 work blocks
  std::vector<std::string> Groups;  // "groups", always; copied at the start
  Time Ended;                       // "ended", not when zero; set by a stop

  // The phases in time order, cut at Ended; empty for an invalid session.
  std::vector<FocusPhase> Plan() const;
  // The phase holding t (From <= t < To), or none.
  std::optional<FocusPhase> At(Time t) const;
  bool On(Time t) const { return At(t).has_value(); }
  // The work phases of Plan as schedule spans, in order.
  std::vector<schedule::Span> WorkSpans() const;

  // The session's own validity: the first failure of its six checks.
  [[nodiscard]] Status check() const;
  // Rounds work blocks plus the breaks between them.
  Duration length() const;
  // The later of Ended and Started.
  Time touched() const;

  friend bool operator==(const FocusSession&, const FocusSession&) = default;
};

// "focus": left out of the file when both fields are zero.
struct Focus {
  std::vector<std::string> Groups;  // "groups", not when empty; empty: defaults
  FocusSession Session;             // "session", not when zero

  // A fresh copy of Groups, or of the default focus groups when empty.
  std::vector<std::string> FocusGroups() const;
  // "focus.groups: <cause>", then (when a session was started) "focus.session:
  // <cause>" and "focus.session.groups: <cause>"; group errors are the
  // catalogue's.
  [[nodiscard]] Status Validate() const;

  friend bool operator==(const Focus&, const Focus&) = default;
};

bool IsZero(const FocusSession& s);
bool IsZero(const Focus& f);

// Starts a session of `rounds` work blocks at now with the preset's lengths
// and the focus groups, replacing any session. On failure (the session
// check's message) the caller keeps its settings.
[[nodiscard]] Result<Config> StartFocus(const Config& c, Time now,
                                        const FocusPreset& preset, int64_t rounds);
// Ends the session at now when a phase runs at now; otherwise the settings
// come back unchanged.
Config StopFocus(const Config& c, Time now);
// The settings in force while a session runs (work block or break): each
// session group's schedule gains the work spans, or a new "block_during"
// entry holding them is added, unless the group blocks at all times.
Config focusView(const Config& c, Time now);
// The edited copy, carrying the stored session when that one was touched
// strictly later, so a save cannot undo a start or stop made elsewhere.
Config KeepFocus(const Config& stored, const Config& edited);

// JSON codecs, as those of ScheduleWindow (windows.h): FromJSON reads the
// object j at key path `path` over *out.
Json ToJSON(const FocusSession& s);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, FocusSession* out);
Json ToJSON(const Focus& f);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, Focus* out);

}  // namespace brisel::config
