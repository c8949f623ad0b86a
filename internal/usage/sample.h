// One observation of what the user of a session has in front of them, as
// the foreground probe takes it and the time-limit ledger credits it.
// Thread safety: a plain value.
#pragma once

#include <string>

#include "internal/base/duration.h"
#include "internal/base/time.h"

namespace brisel::usage {

struct Sample {
  Time At;              // the instant of the tick
  std::string Exe;      // lower-case file name in front (or a "site:" key); empty when nothing counts
  std::string Path;     // its full image path
  bool Active = false;  // a program was found and the user counts as present
  std::string Site;     // filled in later by whoever reads the address bar
  // The tick on the monotonic clock, when the sampler has one: gaps are
  // measured on it, so a change of the wall clock neither makes nor loses
  // time. Zero: gaps are measured on At.
  Duration Mono{};
};

}  // namespace brisel::usage
