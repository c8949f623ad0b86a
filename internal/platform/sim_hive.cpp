// The registry hives of the simulated machine: mounts, the tree in a hive
// file, descriptors of keys and the stored form of values.
#include "internal/platform/sim_hive.h"

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform::sim {
namespace {

struct TypeName {
  RegType type;
  std::string_view name;
};
constexpr TypeName kTypes[] = {
    {RegType::kNone, "REG_NONE"},   {RegType::kSz, "REG_SZ"},         {RegType::kExpandSz, "REG_EXPAND_SZ"},
    {RegType::kBinary, "REG_BINARY"}, {RegType::kDword, "REG_DWORD"}, {RegType::kMultiSz, "REG_MULTI_SZ"},
    {RegType::kQword, "REG_QWORD"},
};


// Machine keys: SYSTEM and administrators change them, everyone else reads.
constexpr std::string_view kMachineSddl = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

bool UnderPolicies(const std::vector<std::string>& parts) {
  return parts.size() >= 2 && EqualFold(parts[0], "Software") && EqualFold(parts[1], "Policies");
}

}  // namespace

const SimStore& MountStore() {
  static const SimStore store("registry/mounts.json");
  return store;
}

Result<Mount> CurrentUserMount() {
  auto account = CurrentAccount();
  if (!account) return Fail(account.error());
  auto profile = KnownFolderPath(KnownFolder::kProfile);
  if (!profile) return Fail(profile.error());
  return Mount{account->sid.String(), JoinPath(*profile, "NTUSER.DAT"), account->sid.String(), true};
}

Result<std::vector<Mount>> Mounts() {
  auto self = CurrentUserMount();
  if (!self) return Fail(self.error());
  auto state = MountStore().Load();
  if (!state) return Fail(state.error());
  std::vector<Mount> out = {*self};
  if (auto it = state->find("hives"); it != state->end() && it->is_object()) {
    for (const auto& [name, m] : it->items()) {
      if (EqualFold(name, self->name)) continue;
      out.push_back({name, m.value("file", ""), m.value("sid", ""), m.value("user", false)});
    }
  }
  return out;
}

std::vector<std::string> KeyParts(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& p : Split(path, "\\")) {
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::string JoinKey(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); i++) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

Json* FindMember(Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (auto& [k, v] : object.items()) {
    if (EqualFold(k, name)) return &v;
  }
  return nullptr;
}

const Json* FindMember(const Json& object, std::string_view name) {
  return FindMember(const_cast<Json&>(object), name);
}

Json NewNode() { return Json{{"values", Json::object()}, {"keys", Json::object()}}; }

Json* FindNode(Json& hive, const std::vector<std::string>& parts) {
  Json* node = FindMember(hive, "root");
  for (const std::string& p : parts) {
    if (!node) return nullptr;
    Json* keys = FindMember(*node, "keys");
    node = keys ? FindMember(*keys, p) : nullptr;
  }
  return node;
}

const Json* FindNode(const Json& hive, const std::vector<std::string>& parts) {
  return FindNode(const_cast<Json&>(hive), parts);
}

Result<SecurityDescriptor> KeyDescriptor(const Json& hive, const Mount& mount,
                                         const std::vector<std::string>& parts) {
  for (size_t n = parts.size() + 1; n-- > 0;) {
    std::vector<std::string> upto(parts.begin(), parts.begin() + static_cast<long>(n));
    const Json* node = FindNode(hive, upto);
    if (node && node->contains("sd")) return ParseSddl((*node)["sd"].get<std::string>());
  }
  if (mount.sid.empty() || UnderPolicies(parts)) return ParseSddl(kMachineSddl);
  return ParseSddl(fmt::format("O:{0}D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;{0})", mount.sid));
}

std::string_view TypeNameOf(RegType type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_NONE";
}

Json ValueToJson(const RegValue& v) {
  Json j = Json::object();
  j["type"] = TypeNameOf(v.type);
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz: j["data"] = v.text; break;
    case RegType::kMultiSz: j["data"] = v.strings; break;
    case RegType::kDword: j["data"] = static_cast<uint32_t>(v.number); break;
    case RegType::kQword: j["data"] = v.number; break;
    default: j["data"] = HexEncode(v.bytes); break;
  }
  return j;
}

Result<RegValue> ValueFromJson(const Json& j) {
  RegValue v;
  std::string type = j.value("type", "");
  const TypeName* found = nullptr;
  for (const TypeName& t : kTypes) {
    if (t.name == type) found = &t;
  }
  auto damaged = [] { return Fail(Wrapf(WinErr(kErrorInvalidData), "a registry value is damaged")); };
  if (!found || !j.contains("data")) return damaged();
  v.type = found->type;
  const Json& d = j["data"];
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      if (!d.is_string()) return damaged();
      v.text = d.get<std::string>();
      break;
    case RegType::kMultiSz:
      if (!d.is_array()) return damaged();
      for (const Json& s : d) {
        if (!s.is_string()) return damaged();
        v.strings.push_back(s.get<std::string>());
      }
      break;
    case RegType::kDword:
    case RegType::kQword:
      if (!d.is_number_unsigned()) return damaged();
      v.number = d.get<uint64_t>();
      break;
    default:
      if (!d.is_string() || !HexDecode(d.get<std::string>(), &v.bytes)) return damaged();
  }
  return v;
}

}  // namespace brisel::platform::sim

namespace brisel::platform {
std::string_view RegTypeName(RegType type) { return sim::TypeNameOf(type); }
}  // namespace brisel::platform
