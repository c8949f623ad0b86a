// Everyday edits of the settings from a terminal or a scheduled task:
// focus sessions, hard moments, always-block and always-allow website rules
// and blocklist categories. Each is a small change run through
// editSettings, which asks the password or partner's code only when the
// change takes protection away.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/lists/lists.h"

namespace brisel::svc {

[[nodiscard]] Status runFocusStart(const RunOpts& o);
[[nodiscard]] Status runFocusStop(const RunOpts& o);
// Exit 9 (a findings error) when no session runs.
[[nodiscard]] Status runFocusStatus(const RunOpts& o);
[[nodiscard]] Status runHardMomentStart(const RunOpts& o);
// -block-site, -unblock-site (allow false), -allow-site, -unallow-site.
[[nodiscard]] Status runSiteRule(const RunOpts& o, const std::string& text, bool allow, bool add);
// -category-on, -category-off.
[[nodiscard]] Status runCategory(const RunOpts& o, const std::string& text, bool on);

// The focus session's phase at now in words, and whether one runs.
std::pair<std::string, bool> focusWords(Time now, const config::Config& c);
// A local time as the abbreviated weekday and the 24-hour time: "Tue 07:30".
std::string dayAndTime(Time t);
// The groups' display names in lower case joined by ", "; "nothing" for none.
std::string groupNames(const std::vector<std::string>& ids);
// The group whose id or display name is the trimmed text, any case. Error:
// "no category is called {:?}; they are <ids>".
[[nodiscard]] Result<lists::Group> findGroup(std::string_view text);

}  // namespace brisel::svc
