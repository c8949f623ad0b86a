#include "internal/config/partner.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/config/config.h"

namespace brisel::config {
namespace {

constexpr size_t kKeyDigits = 16;
constexpr size_t kMaxNameChars = 40;

bool isHexKey(std::string_view key) {
  if (key.size() != kKeyDigits) return false;
  for (char ch : key) {
    const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Code points of UTF-8 text: every byte that does not continue a sequence
// starts one (an invalid byte counts as one character, as when shown).
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) {
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

Status Partner::Validate() const {
  if (!Set()) return Ok();
  if (!isHexKey(Key)) {
    return Fail(Errorf("protection.partner.key: want {} hex characters", kKeyDigits));
  }
  const std::string_view name = TrimSpace(Name);
  if (name.empty()) return Fail(Error("protection.partner.name: the partner needs a name"));
  if (codePoints(name) > kMaxNameChars) {
    return Fail(Errorf("protection.partner.name: at most {} characters", kMaxNameChars));
  }
  return Ok();
}

bool Protection::Locked() const { return !PasswordHash.empty() || Partner.Set(); }

bool Config::PartnerGone(const Config& next) const {
  return Protection.Partner.Set() && next.Protection.Partner.Key != Protection.Partner.Key;
}

std::vector<std::string> weakerPartner(const Config& old_cfg, const Config& new_cfg) {
  const config::Partner& was = old_cfg.Protection.Partner;
  const config::Partner& now = new_cfg.Protection.Partner;
  if (!was.Set() || now.Key == was.Key) return {};
  if (now.Set()) {
    return {fmt::format("the accountability partner {} replaced by {}", TrimSpace(was.Name),
                        TrimSpace(now.Name))};
  }
  return {fmt::format(
      "the accountability partner {} removed, so changes that take protection away no longer "
      "need a code from their phone",
      TrimSpace(was.Name))};
}

}  // namespace brisel::config
