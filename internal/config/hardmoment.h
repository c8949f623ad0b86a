// Hard moments and pause limits. A hard moment is a stretch of one to 48
// hours during which everything risky is blocked and no loosening takes
// effect; the settings in force are then the hard-moment view of the stored
// ones. Pause limits cap how many pauses a local day allows and how long one
// may run; the day's count lives in the pause log, "pauses.json" beside the
// settings file.
// Thread safety: pure functions of their arguments (the clock-reading
// wrappers read the real clock); safe for concurrent use. The pause log has
// one writer, which replaces the file whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config {

// The longest hard moment, and the shortest.
inline constexpr Duration kHardMomentMax = Hour * 48;
inline constexpr Duration kHardMomentMin = Hour;

// The groups a hard moment blocks at all times, in this order.
inline constexpr std::string_view kHardMomentGroups[] = {"adult", "dating", "gambling"};

// Whether a hard moment runs at now: now is strictly before HardMomentUntil
// and that end lies at most 48 hours ahead (exactly 48 still counts). A zero
// end is never on; an end further ahead does not count until the clock comes
// within 48 hours of it.
bool HardMomentOn(const Protection& p, Time now);

// Starts or extends the hard moment by d, which must lie between one hour
// and 48 hours inclusive; otherwise the error "a hard moment lasts between an
// hour and 48h0m0s, not <d>". The end becomes now + d only when that is later
// than the stored end: a running moment is never shortened. Nothing else
// changes.
[[nodiscard]] Result<Config> StartHardMoment(const Config& c, Time now, Duration d);

// The settings as a running hard moment enforces them: the hard-moment groups
// and every scheduled group blocked at all times, no legacy schedules, plans
// that are on blocking always, no allows, no pause, safe search on with
// YouTube at least "moderate", uninstall protection on. The settings
// unchanged when no hard moment runs at now. c is never altered.
Config hardMomentView(const Config& c, Time now);

// hold, lengthened while a hard moment runs at now to the time left until it
// ends. The form without now reads the real clock.
Duration hardMomentHold(const Config& c, Duration hold, Time now);
Duration hardMomentHold(const Config& c, Duration hold);

// Nothing unless old's hard moment runs at now. Then "the hard moment ended
// early" when new's end is earlier than old's (a zero end is earlier than
// any), else "the hard moment turned off by moving its end more than 48
// hours ahead" when new's moment does not run at now (an end that far ahead
// does not count); an edit that keeps it running, or extends it within 48
// hours, gives nothing.
std::vector<std::string> weakerHardMoment(const Config& old_cfg, const Config& new_cfg, Time now);

// The YouTube restriction level: "strict" 3, "moderate" 2, anything else 1.
int youtubeLevel(std::string_view mode);

// A pause refused because it runs longer than the limit. Carried as the
// detail of the Error that CheckPause returns; find it with
// As<PauseTooLongError>(err).
struct PauseTooLongError {
  Duration Max;  // the longest pause allowed

  // "the longest pause allowed is <minutesWords(Max)>"
  std::string Message() const;
  // An Error with Message() as text, of kind KindPauseTooLong, carrying this.
  brisel::Error ToError() const;
};
inline constexpr ErrorKind KindPauseTooLong{"pause longer than the longest allowed"};

// The day's pauses are used up.
inline constexpr ErrorKind ErrNoPausesLeft{"no pauses are left today; they come back at midnight"};

// The count of pauses started on one local day (the content of pauses.json).
struct PauseLog {
  std::string Day;    // "day": YYYY-MM-DD; empty when nothing was counted yet
  int64_t Count = 0;  // "count": pauses counted on that day

  // Moves the log to now's local day (count 0) when it is empty or that day
  // sorts after Day; a log dated later (clock set back) stays as it is.
  void Roll(Time now);

  bool operator==(const PauseLog&) const = default;
};

// Whether a pause from now to until is allowed: ErrNoPausesLeft when PerDay
// is set and the log (rolled to now, on a copy) has none left; then a
// PauseTooLongError when MaxMinutes is set and the pause exceeds it by more
// than a minute. log is not changed.
[[nodiscard]] Status CheckPause(const PauseLimits& l, const PauseLog& log, Time now, Time until);

// Pauses left at now: -1 when PerDay is not set, else PerDay minus the
// rolled count, never below 0.
int64_t Left(const PauseLimits& l, const PauseLog& log, Time now);

// A positive duration in words by whole minutes: "1 hour", "2 hours",
// "1 minute", "90 minutes".
std::string minutesWords(Duration d);

// The reasons by which new pause limits loosen old ones, at most two: the
// limit on pauses a day removed or raised, then the limit on how long a
// pause runs removed or raised. Setting or lowering a limit gives nothing.
std::vector<std::string> weakerPauses(const PauseLimits& old_limits, const PauseLimits& new_limits);

// The kind of a pause count that cannot be read as one.
inline constexpr ErrorKind ErrPauseCountDamaged{"the pause count is damaged"};

// Reads pauses.json in folder. A missing file is an empty log and no error;
// another read failure is that error unwrapped; content that does not decode
// gives "the pause count is damaged: <cause>". On error the caller counts
// from an empty log.
[[nodiscard]] Result<PauseLog> ReadPauseLog(const std::string& folder);

// Writes the log to pauses.json in folder as compact JSON and one new line,
// replacing the file whole through "pauses.json.tmp".
[[nodiscard]] Status WritePauseLog(const std::string& folder, const PauseLog& log);

// Counts one pause started at now in pauses.json in folder: read, rolled to
// now's day, one added and written back, all under the record's lock
// (base::LockRecord), so two writers counting at once each count. A damaged
// count is moved aside ("pauses.json.damaged") and counting starts from
// nothing. Answers the log written; errors: the lock's, the read's other
// than damage, the write's.
[[nodiscard]] Result<PauseLog> CountPause(const std::string& folder, Time now);

}  // namespace brisel::config
