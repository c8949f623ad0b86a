// Daily time limits, the settings side: a program or a website gets a daily
// allowance of minutes, one figure for weekdays and one for the weekend.
// Here are the records, a rule's key, name and allowance, the normal form of
// a website (NormalizeSite), the section's validation and the words in which
// an edit of the limits weakens protection. Counting used time is the
// engine's.
// Thread safety: pure functions of the values passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace brisel::config {

struct Config;

// One daily limit, for a program or for a website, never both.
struct TimeLimit {
  std::string Exe;       // "exe", not when empty: lower-case executable name
  std::string Site;      // "site", not when empty: a bare domain (NormalizeSite)
  std::string Label;     // "label", not when empty: display name
  std::string Path;      // "path", not when empty: full path, carried along
  int64_t Weekdays = 0;  // "weekdays", always: minutes Monday to Friday, 0..1440
  int64_t Weekend = 0;   // "weekend", always: minutes Saturday and Sunday

  // "site:" + Site for a website, else Exe; unique among the rules.
  std::string Key() const;
  // Label trimmed, else Site, else Exe.
  std::string Name() const;
  // Weekend for Saturday (6) and Sunday (0), Weekdays otherwise.
  int64_t MinutesOn(int weekday) const;
  // The minutes for the local weekday of t, as a duration.
  Duration Allowance(Time t) const;

  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

// "limits": daily time allowances.
struct TimeLimits {
  bool Enabled = false;          // "enabled", always; true by default
  std::vector<TimeLimit> Rules;  // "rules", not when empty

  // The first failure among the rules, named "limits.rules[{}]..."; rules
  // are checked whether or not Enabled is on.
  [[nodiscard]] Status Validate() const;

  friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

// A website as a lower-case bare domain: scheme, path, query, fragment,
// user, port, "www." and one trailing dot removed. Empty when the text is no
// usable ASCII domain, or longer than DNS carries (a label over 63 bytes, a
// name over 253).
std::string NormalizeSite(std::string_view text);

// The example site named by validation messages.
inline constexpr std::string_view kExampleSite = "youtube.com";

// Minutes in short words: "no limit" (1440 and more), "none", "2h", "45m",
// "1h 30m".
std::string roughMinutes(int64_t m);

// The reasons in words by which the new record's limits are weaker than the
// old one's: turned off, a rule removed, a rule raised.
std::vector<std::string> weakerLimits(const Config& old_config, const Config& new_config);

// JSON codecs, as those of ScheduleWindow (windows.h).
Json ToJSON(const TimeLimit& l);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, TimeLimit* out);
Json ToJSON(const TimeLimits& l);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, TimeLimits* out);

}  // namespace brisel::config
