// Hives mounted under HKEY_USERS: loading and unloading offline hives, and
// the signed-in accounts that tests script.
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_hive.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// The file's real path, or the path as given when it does not exist yet.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

Status NeedBothPrivileges() {
  if (PrivilegeEnabled(Privilege::kBackup) && PrivilegeEnabled(Privilege::kRestore)) return Ok();
  return Fail(WinErr(kErrorPrivilegeNotHeld));
}

// Adds a mount; 183 when the name is taken, 32 when the file is mounted.
Status AddMount(std::string_view name, const std::string& file, const std::string& sid, bool user) {
  auto self = sim::CurrentUserMount();
  if (!self) return Fail(self.error());
  return sim::MountStore().Update([&](Json& state) -> Status {
    Json& hives = state["hives"];
    if (!hives.is_object()) hives = Json::object();
    if (EqualFold(self->name, name) || sim::FindMember(hives, name)) return Fail(WinErr(kErrorAlreadyExists));
    if (Canonical(self->file) == file) return Fail(WinErr(kErrorSharingViolation));
    for (const auto& [_, m] : hives.items()) {
      if (Canonical(m.value("file", "")) == file) return Fail(WinErr(kErrorSharingViolation));
    }
    hives[std::string(name)] = Json{{"file", file}, {"sid", sid}, {"user", user}};
    return Ok();
  });
}

// Removes a mount; 2 when there is none, 5 when `user` does not match.
Status RemoveMount(std::string_view name, bool user) {
  auto self = sim::CurrentUserMount();
  if (!self) return Fail(self.error());
  if (EqualFold(self->name, name)) return Fail(WinErr(kErrorAccessDenied));
  return sim::MountStore().Update([&](Json& state) -> Status {
    Json& hives = state["hives"];
    if (!hives.is_object()) return Fail(WinErr(kErrorFileNotFound));
    for (auto it = hives.begin(); it != hives.end(); ++it) {
      if (!EqualFold(it.key(), name)) continue;
      if (it.value().value("user", false) != user) return Fail(WinErr(kErrorAccessDenied));
      hives.erase(it);
      return Ok();
    }
    return Fail(WinErr(kErrorFileNotFound));
  });
}

}  // namespace

Status LoadHive(std::string_view name, std::string_view hive_file) {
  if (uint32_t code = script::TakeFailure("RegLoadKey", std::string(name))) return Fail(WinErr(code));
  if (auto st = NeedBothPrivileges(); !st) return st;
  if (name.empty() || name.find('\\') != std::string_view::npos) return Fail(WinErr(kErrorInvalidParameter));
  auto native = ToNativePath(hive_file);
  if (!native) return Fail(native.error());
  char buf[PATH_MAX];
  if (!realpath(native->c_str(), buf)) return Fail(FromErrno(errno));
  auto hive = SimStore(buf).Load();
  if (!hive) return Fail(hive.error());
  return AddMount(name, buf, hive->value("sid", ""), false);
}

Status UnloadHive(std::string_view name) {
  if (uint32_t code = script::TakeFailure("RegUnLoadKey", std::string(name))) return Fail(WinErr(code));
  if (auto st = NeedBothPrivileges(); !st) return st;
  return RemoveMount(name, false);
}

namespace script {

Status SignIn(const Sid& account, const std::string& hive_file) {
  return AddMount(account.String(), Canonical(hive_file), account.String(), true);
}

Status SignOut(const Sid& account) { return RemoveMount(account.String(), true); }

}  // namespace script
}  // namespace brisel::platform
