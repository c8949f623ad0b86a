// The uiapi tests' fixture: a fresh simulated machine, the settings path in
// its machine data folder, one password hash made once for the program (an
// argon2id hash takes a moment), and an API on those paths running the
// built engine. The process's scripted identity is put back at the end.
// Thread safety: confined to the test's thread.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/config/config.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/layout/layout.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

inline constexpr char kPassword[] = "correct horse";

// The hash of kPassword.
inline const std::string& PasswordHash() {
  static const std::string h = guard::NewHash(kPassword).value().Text();
  return h;
}

class ApiTest : public ::testing::Test {
 protected:
  ~ApiTest() override { platform::script::SetIdentity(platform::script::Identity::kElevated); }

  API Api(Duration limit = Second * 90, const Clock* clock = nullptr) {
    Options o;
    o.SettingsPath = settings_;
    o.DatabasePath = layout::PathIn(DirName(settings_), layout::File::kStatsDatabase);
    o.EnginePath = BRISEL_SVC_PATH;
    o.ElevatedLimit = limit;
    o.TimeSource = clock;
    return API::New(o).value();
  }
  // Saves c as the stored settings (as the engine would, elevated).
  void Store(const config::Config& c) { ASSERT_TRUE(config::Save(settings_, c)); }
  config::Config Stored() {
    config::Config c;
    EXPECT_TRUE(config::Load(settings_, &c));
    return c;
  }

  // A clock standing still at the time it is given.
  struct FixedClock final : Clock {
    explicit FixedClock(Time t) : at(t) {}
    Time Now() const override { return at; }
    Time at;
  };

  platform::ScopedMachine machine_;
  const std::string settings_ = config::DefaultPath().value();
};

}  // namespace brisel::uiapi
