#include "internal/config/partner.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kOtherKey = "FEDCBA9876543210";

TEST(Partner, Validate) {
  struct Case {
    std::string name;
    Partner p;
    std::string want;
  };
  const std::string forty(40, 'n');
  std::string forty_accented;
  for (int i = 0; i < 40; ++i) forty_accented += "\xC3\xA9";  // é, two bytes each
  const Case cases[] = {
      {"no partner, no checks", {"", "", Time()}, ""},
      {"name without key is no partner", {std::string(99, 'x'), "", Time()}, ""},
      {"short key before an empty name", {"", "abc", Time()},
       "protection.partner.key: want 16 hex characters"},
      {"key with a non-hex digit", {"Sam", "0123456789abcdeg", Time()},
       "protection.partner.key: want 16 hex characters"},
      {"key of 17 digits", {"Sam", "0123456789abcdef0", Time()},
       "protection.partner.key: want 16 hex characters"},
      {"blank name", {"   ", kKey, Time()}, "protection.partner.name: the partner needs a name"},
      {"40 characters", {forty, kKey, Time()}, ""},
      {"40 two-byte characters", {forty_accented, kKey, Time()}, ""},
      {"41 characters", {forty + "\xC3\xA9", kKey, Time()},
       "protection.partner.name: at most 40 characters"},
      {"blanks around 40 characters", {"  " + forty + "  ", kKey, Time()}, ""},
      {"upper-case key", {"Sam", kOtherKey, Time()}, ""},
      {"placeholder key checks a name alone", {"Sam", "0000000000000000", Time()}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Status st = tc.p.Validate();
    testsupport::ExpectOkOrError(st, tc.want);
  }
}

TEST(Partner, EditsThatRemoveOrReplace) {
  struct Case {
    std::string name;
    Partner before, after;
    bool gone;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"renamed, same key", {" Sam ", kKey, Time()}, {"Samuel", kKey, Time()}, false, {}},
      {"removed", {" Sam ", kKey, Time()}, {}, true,
       {"the accountability partner Sam removed, so changes that take protection away no "
        "longer need a code from their phone"}},
      {"replaced", {" Sam ", kKey, Time()}, {"  Alex", kOtherKey, Time()}, true,
       {"the accountability partner Sam replaced by Alex"}},
      {"key case changed counts as another key", {"Sam", kKey, Time()},
       {"Sam", "0123456789ABCDEF", Time()}, true,
       {"the accountability partner Sam replaced by Sam"}},
      {"added where there was none", {}, {"Sam", kKey, Time()}, false, {}},
      {"none before or after", {}, {}, false, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config before = Default(), after = Default();
    before.Protection.Partner = tc.before;
    after.Protection.Partner = tc.after;
    EXPECT_EQ(before.PartnerGone(after), tc.gone);
    EXPECT_EQ(weakerPartner(before, after), tc.reasons);
  }
}

TEST(Partner, Locked) {
  struct Case {
    std::string name;
    std::string hash;
    std::string key;
    bool want;
  };
  const Case cases[] = {
      {"nothing set", "", "", false},
      {"password", "$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA", "", true},
      {"partner", "", kKey, true},
      {"both", "$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA", kKey, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Protection p;
    p.PasswordHash = tc.hash;
    p.Partner.Key = tc.key;
    EXPECT_EQ(p.Locked(), tc.want);
  }
}

}  // namespace
}  // namespace brisel::config
