// The registry of the simulated machine: keys of the hives in sim_hive.h,
// opened with the rights their descriptors grant this process's token.
// Every change reads, changes and replaces the whole hive file under its
// lock, so writers in different processes never lose each other's values.
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_hive.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

using sim::FindMember;
using sim::FindNode;
using sim::Mount;

RegKey RegKeyAccess::Make(const Mount& m, std::string path, std::string name, uint32_t granted) {
  RegKey k;
  k.open_ = true;
  k.hive_ = m.file;
  k.owner_ = m.sid;
  k.path_ = std::move(path);
  k.name_ = std::move(name);
  k.granted_ = granted;
  return k;
}
Mount RegKeyAccess::MountOf(const RegKey& k) { return Mount{"", k.hive_, k.owner_, false}; }
const std::string& RegKeyAccess::Path(const RegKey& k) { return k.path_; }
uint32_t RegKeyAccess::Granted(const RegKey& k) { return k.granted_; }
bool RegKeyAccess::IsUsersRoot(const RegKey& k) { return k.hive_.empty(); }

namespace {

using A = RegKeyAccess;

Mount MachineMount() { return Mount{"HKLM", std::string(sim::kMachineHive), "", false}; }

// Generic rights as key rights; the view bits are no rights.
uint32_t MapKeyRights(uint32_t access) {
  uint32_t out = access & ~(key_access::kWow64_64Key | key_access::kWow64_32Key);
  if (out & rights::kGenericRead) out |= key_access::kRead;
  if (out & rights::kGenericWrite) out |= key_access::kWrite;
  if (out & rights::kGenericExecute) out |= key_access::kRead;
  if (out & rights::kGenericAll) out |= key_access::kAllAccess;
  return out & ~(rights::kGenericRead | rights::kGenericWrite | rights::kGenericExecute | rights::kGenericAll);
}

// The rights granted for `access` at a key, or 5.
Result<uint32_t> Grant(const Json& hive, const Mount& m, const std::vector<std::string>& parts, uint32_t access) {
  auto sd = sim::KeyDescriptor(hive, m, parts);
  if (!sd) return Fail(sd.error());
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  uint32_t effective = EffectiveRights(*sd, *token);
  uint32_t desired = MapKeyRights(access);
  if (desired & rights::kMaximumAllowed) return effective;
  if ((desired & effective) != desired) return Fail(WinErr(kErrorAccessDenied));
  return desired;
}

// Where a path below a root leads: the hive, the parts inside it and the
// key's full name. HKEY_USERS itself has no hive.
struct Where {
  Mount mount;
  std::vector<std::string> parts;
  std::string name;
  bool users_root = false;
};

Result<Where> Locate(RegRoot root, std::string_view path, uint32_t access) {
  Where w;
  w.parts = sim::KeyParts(path);
  std::string joined = sim::JoinKey(w.parts, w.parts.size());
  if (root == RegRoot::kLocalMachine) {
    w.mount = MachineMount();
    if ((access & key_access::kWow64_32Key) && !w.parts.empty() && EqualFold(w.parts[0], "SOFTWARE") &&
        !(w.parts.size() > 1 && EqualFold(w.parts[1], "WOW6432Node"))) {
      w.parts.insert(w.parts.begin() + 1, "WOW6432Node");
    }
    w.name = joined.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + joined;
    return w;
  }
  if (root == RegRoot::kCurrentUser) {
    auto m = sim::CurrentUserMount();
    if (!m) return Fail(m.error());
    w.mount = *m;
    w.name = joined.empty() ? "HKEY_CURRENT_USER" : "HKEY_CURRENT_USER\\" + joined;
    return w;
  }
  w.name = joined.empty() ? "HKEY_USERS" : "HKEY_USERS\\" + joined;
  if (w.parts.empty()) {
    w.users_root = true;
    return w;
  }
  auto mounts = sim::Mounts();
  if (!mounts) return Fail(mounts.error());
  for (const Mount& m : *mounts) {
    if (EqualFold(m.name, w.parts[0])) {
      w.mount = m;
      w.parts.erase(w.parts.begin());
      return w;
    }
  }
  return Fail(WinErr(kErrorFileNotFound));
}

// A hive read as it is, with an empty root when it was never written.
Result<Json> LoadHive(const Mount& m) {
  auto hive = SimStore(m.file).Load();
  if (!hive) return Fail(hive.error());
  if (!hive->contains("root")) (*hive)["root"] = sim::NewNode();
  return hive;
}

// Changes a hive under its lock; the account of a user hive is recorded.
Status UpdateHive(const Mount& m, const std::function<Status(Json&)>& change) {
  return SimStore(m.file).Update([&](Json& hive) -> Status {
    if (!hive.contains("sid") && !m.sid.empty()) hive["sid"] = m.sid;
    if (!hive.contains("root")) hive["root"] = sim::NewNode();
    return change(hive);
  });
}

Result<RegKey> UsersRoot(uint32_t access) {
  return A::Make(Mount{}, "", "HKEY_USERS", MapKeyRights(access) & key_access::kRead);
}

Result<RegKey> OpenAt(const Where& w, uint32_t access) {
  if (w.users_root) return UsersRoot(access);
  auto hive = LoadHive(w.mount);
  if (!hive) return Fail(hive.error());
  if (!FindNode(*hive, w.parts)) return Fail(WinErr(kErrorFileNotFound));
  auto granted = Grant(*hive, w.mount, w.parts, access);
  if (!granted) return Fail(granted.error());
  return A::Make(w.mount, sim::JoinKey(w.parts, w.parts.size()), w.name, *granted);
}

Result<RegKey> CreateAt(const Where& w, uint32_t access, bool* created) {
  if (w.users_root) return UsersRoot(access);
  uint32_t granted = 0;
  bool made = false;
  auto st = UpdateHive(w.mount, [&](Json& hive) -> Status {
    size_t have = 0;
    while (have < w.parts.size() && FindNode(hive, {w.parts.begin(), w.parts.begin() + long(have + 1)})) have++;
    if (have < w.parts.size()) {
      std::vector<std::string> parent(w.parts.begin(), w.parts.begin() + long(have));
      auto may = Grant(hive, w.mount, parent, key_access::kCreateSubKey);
      if (!may) return Fail(may.error());
      Json* node = FindNode(hive, parent);
      for (size_t i = have; i < w.parts.size(); i++) {
        node = &(*node)["keys"][w.parts[i]];
        *node = sim::NewNode();
      }
      made = true;
    }
    auto g = Grant(hive, w.mount, w.parts, access);
    if (!g) return Fail(g.error());
    granted = *g;
    return Ok();
  });
  if (!st) return Fail(st.error());
  if (created) *created = made;
  return A::Make(w.mount, sim::JoinKey(w.parts, w.parts.size()), w.name, granted);
}

Status DeleteAt(const Where& w) {
  if (w.users_root || w.parts.empty()) return Fail(WinErr(kErrorAccessDenied));
  return UpdateHive(w.mount, [&](Json& hive) -> Status {
    std::vector<std::string> parent(w.parts.begin(), w.parts.end() - 1);
    Json* p = FindNode(hive, parent);
    Json* node = FindNode(hive, w.parts);
    if (!p || !node) return Fail(WinErr(kErrorFileNotFound));
    auto may = Grant(hive, w.mount, w.parts, rights::kDelete);
    if (!may) return Fail(may.error());
    if (Json* keys = FindMember(*node, "keys"); keys && !keys->empty()) return Fail(WinErr(kErrorAccessDenied));
    Json& siblings = (*p)["keys"];
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (EqualFold(it.key(), w.parts.back())) {
        siblings.erase(it);
        break;
      }
    }
    return Ok();
  });
}

// The place of a key's child path.
Where Below(const RegKey& k, std::string_view path) {
  Where w;
  w.mount = A::MountOf(k);
  w.parts = sim::KeyParts(A::Path(k));
  std::vector<std::string> more = sim::KeyParts(path);
  w.parts.insert(w.parts.end(), more.begin(), more.end());
  std::string rel = sim::JoinKey(more, more.size());
  w.name = rel.empty() ? k.Name() : k.Name() + "\\" + rel;
  return w;
}

}  // namespace

Result<RegKey> OpenKey(RegRoot root, std::string_view path, uint32_t access) {
  if (uint32_t code = script::TakeFailure("RegOpenKey", std::string(path))) return Fail(WinErr(code));
  auto w = Locate(root, path, access);
  if (!w) return Fail(w.error());
  return OpenAt(*w, access);
}

Result<RegKey> CreateKey(RegRoot root, std::string_view path, uint32_t access, bool* created) {
  if (uint32_t code = script::TakeFailure("RegCreateKey", std::string(path))) return Fail(WinErr(code));
  auto w = Locate(root, path, access);
  // No key can be made directly below HKEY_USERS: only hives live there.
  if (!w && root == RegRoot::kUsers && IsWinError(w.error(), kErrorFileNotFound)) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  if (!w) return Fail(w.error());
  return CreateAt(*w, access, created);
}

Status DeleteKey(RegRoot root, std::string_view path) {
  if (uint32_t code = script::TakeFailure("RegDeleteKey", std::string(path))) return Fail(WinErr(code));
  auto w = Locate(root, path, 0);
  if (!w) return Fail(w.error());
  return DeleteAt(*w);
}

Result<RegKey> RegKey::OpenSubKey(std::string_view path, uint32_t access) const {
  if (!open_) return Fail(WinErr(kErrorInvalidHandle));
  if (A::IsUsersRoot(*this)) return OpenKey(RegRoot::kUsers, path, access);
  return OpenAt(Below(*this, path), access);
}

Result<RegKey> RegKey::CreateSubKey(std::string_view path, uint32_t access, bool* created) const {
  if (!open_) return Fail(WinErr(kErrorInvalidHandle));
  if (A::IsUsersRoot(*this)) return CreateKey(RegRoot::kUsers, path, access, created);
  return CreateAt(Below(*this, path), access, created);
}

Status RegKey::DeleteSubKey(std::string_view name) {
  if (!open_) return Fail(WinErr(kErrorInvalidHandle));
  if (A::IsUsersRoot(*this)) return Fail(WinErr(kErrorAccessDenied));
  return DeleteAt(Below(*this, name));
}

}  // namespace brisel::platform
