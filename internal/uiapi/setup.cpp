// First-run setup against the stored settings: whether it is needed, and
// applying or skipping it. A settings file that exists but cannot be read
// stops every one of these with its read error: starting from the defaults
// would save them over the file, losing its rules, plans and partner.
#include "internal/config/change.h"
#include "internal/platform/accounts.h"
#include "internal/platform/registry.h"
#include "internal/uiapi/setup.h"

namespace brisel::uiapi {

std::optional<int> accountCount() {
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, platform::kProfileListKey,
                               platform::key_access::kRead);
  if (!key) return std::nullopt;
  auto names = key->SubKeyNames();
  if (!names) return std::nullopt;
  int n = 0;
  for (const std::string& name : *names) {
    if (name.starts_with("S-1-5-21-") && !name.ends_with(".bak")) ++n;
  }
  return n;
}

Setup API::GetSetup() const {
  auto s = Settings();
  return Setup{!s || NeedsSetup(*s), setupQuestions()};
}

Status API::ApplySetup(const SetupAnswers& a, std::string_view password, SetupResult* out) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  auto [r, changes] = applyAnswers(*s, a, now(), accountCount());
  out->Changes = std::move(changes);
  out->RestartRequired = config::RestartRequired(*s, r);
  return saveOrElevate(r, password, *s);
}

Result<config::Config> API::SetupConfig(const SetupAnswers& a) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  return applyAnswers(*s, a, now(), accountCount()).first;
}

Result<config::Config> API::SkipSetupConfig() const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  s->SetupAt = now();
  return *s;
}

Status API::SkipSetup(std::string_view password) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  config::Config c = *s;
  c.SetupAt = now();
  return saveOrElevate(c, password, *s);
}

}  // namespace brisel::uiapi
