#include "internal/winsvc/protect.h"

#include "internal/base/text.h"
#include "internal/platform/security.h"
#include "internal/platform/winerror.h"
#include "internal/platform/services.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::winsvc {
namespace {

bool EraseFirst(std::string* s, std::string_view what) {
  size_t at = s->find(what);
  if (at == std::string::npos) return false;
  s->erase(at, what.size());
  return true;
}

Result<std::string> ReadText() {
  auto sd = platform::GetServiceSecurity(kServiceName);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the service's permissions (is it installed?)"));
  return platform::ToSddl(*sd);
}

// Writes the text back in one call, or not at all.
Status WriteText(const std::string& text) {
  auto sd = platform::ParseSddl(text);
  if (!sd) return Fail(Wrapf(sd.error(), "parsing the service permissions {}", Quote(text)));
  if (!sd->DaclPresent()) {
    return Fail(Wrapf(platform::WinErr(platform::kErrorObjectNotFound), "reading the built permissions"));
  }
  if (Status st = platform::SetServiceDacl(kServiceName, *sd); !st) {
    return Fail(Wrapf(st.error(), "applying the service's permissions (are you elevated?)"));
  }
  return Ok();
}

}  // namespace

bool HasStopLock(const std::string& sddl) {
  return sddl.find(kStopLock) != std::string::npos || sddl.find(kOlderStopLock) != std::string::npos;
}

Result<std::optional<std::string>> LockedText(const std::string& sddl) {
  if (sddl.find(kStopLock) != std::string::npos) return std::optional<std::string>();
  std::string text = sddl;
  EraseFirst(&text, kOlderStopLock);
  size_t d = text.find("D:");
  if (d == std::string::npos) return Fail(Errorf("the service's permissions have no DACL: {}", Quote(text)));
  size_t paren = text.find('(', d);
  if (paren == std::string::npos) {
    text += kStopLock;
  } else {
    text.insert(paren, kStopLock);
  }
  return std::optional<std::string>(text);
}

std::optional<std::string> UnlockedText(const std::string& sddl) {
  if (!HasStopLock(sddl)) return std::nullopt;
  std::string text = sddl;
  EraseFirst(&text, kStopLock);
  EraseFirst(&text, kOlderStopLock);
  return text;
}

Result<bool> IsStopLocked() {
  auto text = ReadText();
  if (!text) return Fail(text.error());
  return HasStopLock(*text);
}

Status LockStop() {
  auto text = ReadText();
  if (!text) return Fail(text.error());
  auto next = LockedText(*text);
  if (!next) return Fail(next.error());
  if (!*next) return Ok();
  return WriteText(**next);
}

Status UnlockStop() {
  auto text = ReadText();
  if (!text) return Fail(text.error());
  auto next = UnlockedText(*text);
  if (!next) return Ok();
  return WriteText(*next);
}

}  // namespace brisel::winsvc
