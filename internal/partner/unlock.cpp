#include <unistd.h>

#include "internal/base/file.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"

namespace brisel::partner {

Status Unlock(const std::string& key_path, std::string_view typed, Time now, const config::Protection& p) {
  if (p.Partner.Set()) {
    if (TrimSpace(typed).empty()) return Fail(Error(ErrNoPassword));
    return Check(key_path, p.Partner.Key, typed, now);
  }
  if (p.PasswordHash.empty()) return Ok();
  if (typed.empty()) return Fail(Error(ErrNoPassword));
  return guard::Hash(p.PasswordHash).Verify(typed);
}

std::string Prompt(const config::Protection& p) {
  if (!p.Partner.Set()) return "Settings password: ";
  return fmt::format("Code from {}'s phone: ", TrimSpace(p.Partner.Name));
}

Status Release(const std::string& release_path, const std::string& key_path, std::string_view code, Time now,
               const config::Protection& p) {
  if (!p.Partner.Set()) return Ok();
  std::string_view c = TrimSpace(code);
  if (c.empty()) return Fail(Error(ErrNoPassword));
  if (Status st = Check(key_path, p.Partner.Key, c, now); !st) return st;
  Json j = Json::object();
  j["key"] = p.Partner.Key;
  j["code"] = std::string(c);
  j["at"] = TimeToJSON(now);
  return guard::ReplaceSecret(release_path, CompactJSON(j));
}

bool Released(const std::string& release_path, const std::string& key_path, Time now, const config::Protection& p) {
  auto text = ReadRegularFile(release_path);
  if (!text) return false;
  // The record is used once, whatever follows.
  if (CheckWritablePath(DirName(release_path))) ::unlink(release_path.c_str());
  auto j = ParseJSON(*text);
  if (!j || !j->is_object() || !p.Partner.Set()) return false;
  if (!(*j)["key"].is_string() || !(*j)["code"].is_string()) return false;
  auto at = TimeFromJSON((*j)["at"]);
  if (!at || (*j)["key"].get<std::string>() != p.Partner.Key) return false;
  // Honoured from 60 s before its time stamp to 120 s after, both ends
  // included: exactly the window, measured in whole nanoseconds.
  if (now - *at > Second * 120 || *at - now > Second * 60) return false;
  return static_cast<bool>(Check(key_path, p.Partner.Key, (*j)["code"].get<std::string>(), now));
}

}  // namespace brisel::partner
