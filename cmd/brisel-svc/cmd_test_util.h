// Test support for the everyday commands: a simulated machine whose
// machine-wide settings file the built brisel-svc finds by itself, with
// helpers to seed the settings, a password, a partner and hand-off files.
// Thread safety: confined to the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc::testing {

// The RFC 6238 test secret: its bytes and base32 form.
inline constexpr char kPartnerBytes[] = "12345678901234567890";
inline constexpr char kPartnerSecret[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// One argon2id hash of "correct horse", made once for the whole program.
inline const std::string& PasswordHash() {
  static const std::string h = guard::NewHash("correct horse").value().Text();
  return h;
}

// The partner's current code.
inline std::string PartnerCode(Time now = Time::Now()) {
  return partner::CodeAt(kPartnerBytes, now.UnixSeconds() / 30);
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = config::DefaultPath().value();
    ASSERT_TRUE(MakeDirs(DirName(settings_)));
  }
  RunResult run(std::vector<std::string> args, const std::string& input = {}) {
    return RunSvc(std::move(args), machine_.Root(), input);
  }
  config::Config load() {
    config::Config c;
    EXPECT_TRUE(config::Load(settings_, &c));
    return c;
  }
  void save(const config::Config& c) { ASSERT_TRUE(config::Save(settings_, c)); }
  // Stored settings with the password "correct horse".
  config::Config withPassword() {
    config::Config c = config::Default();
    c.Protection.PasswordHash = PasswordHash();
    return c;
  }
  // Stored settings with the partner Sam and the key file beside them.
  config::Config withPartner() {
    partner::Key k;
    k.ID = partner::ID(kPartnerSecret).value();
    k.Secret = kPartnerSecret;
    EXPECT_TRUE(partner::Write(partner::KeyPath(settings_), k));
    config::Config c = config::Default();
    c.Protection.Partner = {"Sam", k.ID, Time::Now()};
    return c;
  }
  // A hand-off file in the account's temporary folder holding the bytes.
  std::string handOff(const std::string& bytes) {
    std::string dir = platform::KnownFolderPath(platform::KnownFolder::kTemp).value();
    EXPECT_TRUE(MakeDirs(dir));
    std::string path = JoinPath(dir, "brisel-settings-" + std::to_string(++files_) + "0123456789abcdef.json");
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }
  std::string fileText(const std::string& path) { return ReadFile(path).value_or(""); }

  platform::ScopedMachine machine_;
  std::string settings_;
  int files_ = 0;
};

}  // namespace brisel::svc::testing
