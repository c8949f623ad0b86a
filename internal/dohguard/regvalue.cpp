#include "internal/dohguard/regvalue.h"

#include <cstdint>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/winerror.h"

namespace brisel::dohguard {

using platform::RegKey;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

std::string listText(const std::vector<std::string>& v) { return "[" + JoinStrings(v, " ") + "]"; }

bool isAbsent(const Error& err) { return platform::IsWinError(err, platform::kErrorFileNotFound); }

std::pair<std::string, bool> readValue(const RegKey& key, const dohtable::Value& v) {
  auto got = key.QueryValue(v.Name);
  if (!got) return {"", false};
  if (v.Kind == dohtable::Kind::DWord) {
    if (got->type == RegType::kDword) return {std::to_string(got->number & 0xffffffffu), true};
    if (got->type == RegType::kQword) return {std::to_string(got->number), true};
    return {"", false};
  }
  if (got->type == RegType::kSz || got->type == RegType::kExpandSz) return {got->text, true};
  return {"", false};
}

namespace {

// A registry number written as text: "value \"x\" is not a number: <why>".
Result<uint64_t> decimal(const std::string& text, uint64_t max) {
  auto n = ParseInt<uint64_t>(text, 0, max);
  if (!n) {
    return Fail(Errorf("value {} is not a number: {}", Quote(text),
                       Is(n.error(), ErrOutOfRange) ? "value out of range" : "invalid syntax"));
  }
  return *n;
}

}  // namespace

Status writeValue(RegKey& key, const std::string& name, const std::string& want, dohtable::Kind kind) {
  if (kind != dohtable::Kind::DWord) return key.SetValue(name, RegValue::Sz(want));
  auto n = decimal(want, UINT32_MAX);
  if (!n) return Fail(n.error());
  return key.SetValue(name, RegValue::Dword(static_cast<uint32_t>(*n)));
}

Result<std::pair<RegKey, bool>> openOrCreate(const std::string& path, std::vector<std::string>* parents_created) {
  auto key = platform::OpenKey(RegRoot::kLocalMachine, path, kWriteAccess);
  if (key) return std::pair{std::move(*key), true};
  if (!isAbsent(key.error())) return Fail(key.error());
  std::vector<std::string> parents = missingLevels(path);
  if (!parents.empty() && parents.back() == path) parents.pop_back();
  bool created = false;
  auto made = platform::CreateKey(RegRoot::kLocalMachine, path, kWriteAccess, &created);
  if (!made) return Fail(made.error());
  if (created && parents_created) *parents_created = std::move(parents);
  // A key that appeared between the two calls is someone else's: it is
  // reported as existing, so it is never deleted later.
  return std::pair{std::move(*made), !created};
}

std::vector<std::string> missingLevels(const std::string& path) {
  std::vector<std::string> out;
  for (size_t at = 0; at != std::string::npos;) {
    at = path.find('\\', at + 1);
    const std::string level = path.substr(0, at);
    auto key = platform::OpenKey(RegRoot::kLocalMachine, level,
                                 platform::key_access::kQueryValue | platform::key_access::kWow64_64Key);
    if (!key) out.push_back(level);
  }
  return out;
}

Result<bool> deleteKeyIfEmpty(const std::string& path) {
  auto key = platform::OpenKey(RegRoot::kLocalMachine, path,
                               platform::key_access::kQueryValue | platform::key_access::kEnumerateSubKeys |
                                   platform::key_access::kWow64_64Key);
  if (!key) {
    if (isAbsent(key.error())) return false;
    return Fail(Wrapf(key.error(), "opening {}", Quote(path)));
  }
  auto info = key->Info();
  key->Close();
  if (!info) return Fail(Wrapf(info.error(), "reading {}", Quote(path)));
  if (info->values > 0 || info->subkeys > 0) return false;
  if (Status st = platform::DeleteKey(RegRoot::kLocalMachine, path); !st) {
    if (isAbsent(st.error())) return true;
    return Fail(Wrapf(st.error(), "removing {}", Quote(path)));
  }
  return true;
}

ValueSnapshot priorOf(const RegKey& key, const dohtable::Value& v) {
  auto got = key.QueryValue(v.Name);
  if (!got) return ValueSnapshot{v.Name, "", v.Kind, false};
  ValueSnapshot rec{v.Name, "", v.Kind, true, std::string(platform::RegTypeName(got->type))};
  switch (got->type) {
    case RegType::kSz:
    case RegType::kExpandSz: rec.Prior = got->text; break;
    case RegType::kDword: rec.Prior = std::to_string(got->number & 0xffffffffu); break;
    case RegType::kQword: rec.Prior = std::to_string(got->number); break;
    case RegType::kMultiSz: rec.PriorList = got->strings; break;
    default: rec.Prior = HexEncode(got->bytes); break;
  }
  return rec;
}


Result<RegValue> priorValue(const ValueSnapshot& v) {
  if (v.Type == "REG_SZ") return RegValue::Sz(v.Prior);
  if (v.Type == "REG_EXPAND_SZ") return RegValue::ExpandSz(v.Prior);
  if (v.Type == "REG_MULTI_SZ") return RegValue::MultiSz(v.PriorList);
  if (v.Type == "REG_DWORD" || v.Type == "REG_QWORD") {
    const bool dword = v.Type == "REG_DWORD";
    auto n = decimal(v.Prior, dword ? 0xffffffffu : UINT64_MAX);
    if (!n) return Fail(n.error());
    return dword ? RegValue::Dword(static_cast<uint32_t>(*n)) : RegValue::Qword(*n);
  }
  if (v.Type == "REG_BINARY" || v.Type == "REG_NONE") {
    std::string bytes;
    if (!HexDecode(v.Prior, &bytes)) return Fail(Errorf("value {} is not hexadecimal", Quote(v.Prior)));
    RegValue out = RegValue::Binary(std::move(bytes));
    if (v.Type == "REG_NONE") out.type = RegType::kNone;
    return out;
  }
  return Fail(Errorf("unknown registry type {}", Quote(v.Type)));
}

}  // namespace brisel::dohguard
