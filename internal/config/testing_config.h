// Test support for the settings model (included by the *_test.cpp files
// only): the moment the cases are judged at, the edit that changes nothing,
// and times on one Monday.
// Thread safety: constants and pure functions.
#pragma once

#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config::testing {

// Monday 2 March 2026, noon local time.
inline const Time kNow = Time::Local(2026, 3, 2, 12, 0, 0);

inline void noEdit(Config&) {}

// A time on Monday 5 January 2026, local time.
inline Time Mon(int h, int m, int s = 0) { return Time::Local(2026, 1, 5, h, m, s); }

}  // namespace brisel::config::testing
