// The bound methods' tests' fixture: a fresh simulated machine, an API on
// its machine settings path and an App whose method table is called as the
// page calls it.
// Thread safety: confined to the test's thread.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/app.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/uiapi/api.h"

namespace brisel::ui {

inline constexpr char kPassword[] = "correct horse";

class MethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiapi::Options o;
    o.SettingsPath = settings_;
    o.DatabasePath = settings_ + ".db";
    o.EnginePath = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc";
    api_ = std::make_unique<uiapi::API>(uiapi::API::New(o).value());
    app_ = std::make_unique<App>("", api_.get());
    methods_ = app_->Methods().value();
  }
  Json Call(const std::string& name, Json args) { return methods_[name](args).value(); }
  config::Config Stored() {
    config::Config c;
    EXPECT_TRUE(config::Load(settings_, &c));
    return c;
  }

  platform::ScopedMachine machine_;
  const std::string settings_ = config::DefaultPath().value();
  std::unique_ptr<uiapi::API> api_;
  std::unique_ptr<App> app_;
  uishell::Methods methods_;
};

}  // namespace brisel::ui
