// Values, listings and descriptors of an open key of the simulated registry.
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_hive.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

namespace {

using A = RegKeyAccess;

Status Check(const RegKey& k, uint32_t need) {
  if (!k.IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if ((A::Granted(k) & need) != need) return Fail(WinErr(kErrorAccessDenied));
  return Ok();
}

// A copy of the key's node as stored now.
Result<Json> ReadNode(const RegKey& k, uint32_t need) {
  if (auto st = Check(k, need); !st) return Fail(st.error());
  if (A::IsUsersRoot(k)) return sim::NewNode();
  auto hive = SimStore(A::MountOf(k).file).Load();
  if (!hive) return Fail(hive.error());
  const Json* node = sim::FindNode(*hive, sim::KeyParts(A::Path(k)));
  if (!node) {
    if (A::Path(k).empty()) return sim::NewNode();  // a hive never written is empty
    return Fail(WinErr(kErrorKeyDeleted));
  }
  return *node;
}

// Changes the key's node under the hive's lock.
Status ChangeNode(const RegKey& k, uint32_t need, const std::function<Status(Json&)>& change) {
  if (auto st = Check(k, need); !st) return st;
  if (A::IsUsersRoot(k)) return Fail(WinErr(kErrorAccessDenied));
  const sim::Mount m = A::MountOf(k);
  return SimStore(m.file).Update([&](Json& hive) -> Status {
    if (!hive.contains("sid") && !m.sid.empty()) hive["sid"] = m.sid;
    if (!hive.contains("root")) hive["root"] = sim::NewNode();
    Json* node = sim::FindNode(hive, sim::KeyParts(A::Path(k)));
    if (!node) return Fail(WinErr(kErrorKeyDeleted));
    return change(*node);
  });
}

std::vector<std::string> Names(const Json& node, const char* member) {
  std::vector<std::string> out;
  if (const Json* m = sim::FindMember(node, member)) {
    for (const auto& [name, _] : m->items()) out.push_back(name);
  }
  return out;
}

// A typed read: 1630 when the value has none of the wanted types.
Result<RegValue> Typed(const RegKey& k, std::string_view name, std::initializer_list<RegType> types) {
  auto v = k.QueryValue(name);
  if (!v) return v;
  for (RegType t : types) {
    if (v->type == t) return v;
  }
  return Fail(WinErr(kErrorUnsupportedType));
}

}  // namespace

namespace {
RegValue Of(RegType type) {
  RegValue v;
  v.type = type;
  return v;
}
}  // namespace

RegValue RegValue::Sz(std::string v) {
  RegValue r = Of(RegType::kSz);
  r.text = std::move(v);
  return r;
}
RegValue RegValue::ExpandSz(std::string v) {
  RegValue r = Of(RegType::kExpandSz);
  r.text = std::move(v);
  return r;
}
RegValue RegValue::Dword(uint32_t v) {
  RegValue r = Of(RegType::kDword);
  r.number = v;
  return r;
}
RegValue RegValue::Qword(uint64_t v) {
  RegValue r = Of(RegType::kQword);
  r.number = v;
  return r;
}
RegValue RegValue::MultiSz(std::vector<std::string> v) {
  RegValue r = Of(RegType::kMultiSz);
  r.strings = std::move(v);
  return r;
}
RegValue RegValue::Binary(std::string v) {
  RegValue r = Of(RegType::kBinary);
  r.bytes = std::move(v);
  return r;
}

Result<RegValue> RegKey::QueryValue(std::string_view name) const {
  if (uint32_t code = script::TakeFailure("RegQueryValue", name_ + "\\" + std::string(name))) {
    return Fail(WinErr(code));
  }
  auto node = ReadNode(*this, key_access::kQueryValue);
  if (!node) return Fail(node.error());
  const Json* values = sim::FindMember(*node, "values");
  const Json* v = values ? sim::FindMember(*values, name) : nullptr;
  if (!v) return Fail(WinErr(kErrorFileNotFound));
  return sim::ValueFromJson(*v);
}

Result<std::string> RegKey::GetString(std::string_view name) const {
  auto v = Typed(*this, name, {RegType::kSz, RegType::kExpandSz});
  if (!v) return Fail(v.error());
  return v->text;
}

Result<uint32_t> RegKey::GetDword(std::string_view name) const {
  auto v = Typed(*this, name, {RegType::kDword});
  if (!v) return Fail(v.error());
  return static_cast<uint32_t>(v->number);
}

Result<uint64_t> RegKey::GetQword(std::string_view name) const {
  auto v = Typed(*this, name, {RegType::kQword});
  if (!v) return Fail(v.error());
  return v->number;
}

Result<std::vector<std::string>> RegKey::GetMultiString(std::string_view name) const {
  auto v = Typed(*this, name, {RegType::kMultiSz});
  if (!v) return Fail(v.error());
  return v->strings;
}

Result<std::string> RegKey::GetBinary(std::string_view name) const {
  auto v = Typed(*this, name, {RegType::kBinary});
  if (!v) return Fail(v.error());
  return v->bytes;
}

Status RegKey::SetValue(std::string_view name, const RegValue& value) {
  if (uint32_t code = script::TakeFailure("RegSetValue", name_ + "\\" + std::string(name))) {
    return Fail(WinErr(code));
  }
  return ChangeNode(*this, key_access::kSetValue, [&](Json& node) -> Status {
    Json& values = node["values"];
    if (Json* old = sim::FindMember(values, name)) {
      *old = sim::ValueToJson(value);
    } else {
      values[std::string(name)] = sim::ValueToJson(value);
    }
    return Ok();
  });
}

Status RegKey::DeleteValue(std::string_view name) {
  return ChangeNode(*this, key_access::kSetValue, [&](Json& node) -> Status {
    Json& values = node["values"];
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (EqualFold(it.key(), name)) {
        values.erase(it);
        return Ok();
      }
    }
    return Fail(WinErr(kErrorFileNotFound));
  });
}

Result<std::vector<std::string>> RegKey::SubKeyNames() const {
  if (A::IsUsersRoot(*this)) {
    if (auto st = Check(*this, key_access::kEnumerateSubKeys); !st) return Fail(st.error());
    auto mounts = sim::Mounts();
    if (!mounts) return Fail(mounts.error());
    std::vector<std::string> out;
    for (const sim::Mount& m : *mounts) out.push_back(m.name);
    return out;
  }
  auto node = ReadNode(*this, key_access::kEnumerateSubKeys);
  if (!node) return Fail(node.error());
  return Names(*node, "keys");
}

Result<std::vector<std::string>> RegKey::ValueNames() const {
  auto node = ReadNode(*this, key_access::kQueryValue);
  if (!node) return Fail(node.error());
  return Names(*node, "values");
}

Result<RegKeyInfo> RegKey::Info() const {
  if (A::IsUsersRoot(*this)) {
    auto names = SubKeyNames();
    if (!names) return Fail(names.error());
    return RegKeyInfo{static_cast<uint32_t>(names->size()), 0};
  }
  auto node = ReadNode(*this, key_access::kQueryValue);
  if (!node) return Fail(node.error());
  return RegKeyInfo{static_cast<uint32_t>(Names(*node, "keys").size()),
                    static_cast<uint32_t>(Names(*node, "values").size())};
}

Result<SecurityDescriptor> RegKey::GetSecurity() const {
  if (auto st = Check(*this, rights::kReadControl); !st) return Fail(st.error());
  if (A::IsUsersRoot(*this)) return ParseSddl("O:SYD:P(A;;KR;;;WD)");
  auto hive = SimStore(A::MountOf(*this).file).Load();
  if (!hive) return Fail(hive.error());
  std::vector<std::string> parts = sim::KeyParts(path_);
  if (!path_.empty() && !sim::FindNode(*hive, parts)) return Fail(WinErr(kErrorKeyDeleted));
  return sim::KeyDescriptor(*hive, A::MountOf(*this), parts);
}

Status RegKey::SetSecurity(const SecurityDescriptor& sd) {
  return ChangeNode(*this, rights::kWriteDac, [&](Json& node) -> Status {
    node["sd"] = ToSddl(sd);
    return Ok();
  });
}

}  // namespace brisel::platform
