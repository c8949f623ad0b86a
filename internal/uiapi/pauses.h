// The time-bound parts of the settings as the dashboard and the tray see
// them: the pause allowance left today, the focus session's phases, each
// plan's state, and the words for when something next changes. The
// changing operations (Pause, Resume, StartFocus, StopFocus,
// StartHardMoment) are members of API and live in pauses.cpp; the engine
// enforces the pause limits again and counts the pause itself when the
// saved settings reach it, the interface checks them first only to answer
// at once.
// Thread safety: the functions here are pure functions of their arguments
// (whenWords reads the process's time zone); safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

// The day's pause allowance.
struct PauseInfo {
  bool Limited = false;    // "limited": a daily count or a length limit is set
  int64_t PerDay = -1;     // "perDay": -1 without a daily limit
  int64_t Left = -1;       // "left": pauses left today; -1 without a daily limit
  int64_t MaxMinutes = 0;  // "maxMinutes": 0 = no limit
  bool operator==(const PauseInfo&) const = default;
};
void to_json(Json& j, const PauseInfo& p);

struct FocusPhaseInfo {
  std::string Kind;   // "kind": "work", "break" or "long_break"
  int64_t Round = 0;  // "round"
  Time From, To;      // "from", "to"
  bool operator==(const FocusPhaseInfo&) const = default;
};
// Times not in use go out as null.
void to_json(Json& j, const FocusPhaseInfo& p);

// The focus session as the dashboard shows it.
struct FocusInfo {
  bool On = false;                    // "on": a phase runs now
  std::string Kind;                   // "kind": the current phase
  int64_t Round = 0;                  // "round"
  Time From, To;                      // "from", "to": the current phase
  int64_t Rounds = 0;                 // "rounds": work blocks
  Time Ends;                          // "ends": the end of the last phase
  std::vector<std::string> Groups;    // "groups"
  std::vector<FocusPhaseInfo> Plan;   // "plan"
};
void to_json(Json& j, const FocusInfo& f);

// One plan's state.
struct PlanState {
  std::string ID;            // "id"
  bool InForce = false;      // "inForce": on in the settings in force
  bool BlockingNow = false;  // "blockingNow"
  std::string NextChange;    // "nextChange": empty when it never changes
  bool operator==(const PlanState&) const = default;
};
void to_json(Json& j, const PlanState& p);

// The hard-moment lengths offered, in hours, in order.
inline constexpr int64_t kHardMomentHours[] = {1, 4, 24};

// The session's phase at now with its plan; outside a session only the
// groups a session would block.
FocusInfo Focus(Time now, const config::Config& c);

// "15:04" when t falls on now's local day, else "Mon 15:04".
std::string whenWords(Time t, Time now);
// "Tue 07:30": the local weekday and clock time.
std::string weekClock(Time t);

}  // namespace brisel::uiapi
