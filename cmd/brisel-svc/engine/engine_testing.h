// For the in-process engine tests: the run options of an engine on a test
// folder's settings, database and lists cache, with no self-test (no
// upstream is needed before the engine starts).
// Thread safety: a pure function.
#pragma once

#include <string>

#include "cmd/brisel-svc/flags.h"

namespace brisel::svc::testing {

inline RunOpts InProcessOptions(const std::string& dir, const std::string& settings) {
  RunOpts o = DefaultOptions();
  o.configPath = settings;
  o.explicit_ = {"config"};
  o.dbPath = dir + "/brisel.db";
  o.cacheDir = dir + "/lists";
  o.noSelfTest = true;
  return o;
}

}  // namespace brisel::svc::testing
